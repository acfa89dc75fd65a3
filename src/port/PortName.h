#pragma once
#include <string>

namespace yk::reader::readerimpl {

// Port names. A three-letter prefix is either all capitals or all small
// letters ("COM"/"com", "USB"/"usb"), never mixed.

// The name begins with "COM" or "com" (whatever follows).
bool hasComPrefix(const std::string& name);
// The name begins with "USB" or "usb" (whatever follows).
bool hasUsbPrefix(const std::string& name);

// Port-name classes; each returns 0 when the name belongs to the class, else
// the error code the class reports (-8, or -10 for an unsupported baud rate).
// "COMn" (n from 1, no leading 0) with a baud text of a line rate.
int isSerialPortName(const std::string& name, const std::string& parameters);
// "USB" alone or "USBn" (n from 1, no leading 0).
int isUsbPortName(const std::string& name);
// "AndroidUSB" with a non-empty parameter text.
int isAndroidUsbName(const std::string& name, const std::string& parameters);
// The name opens a USB port rather than a serial one.
bool isUsbRoute(const std::string& name, const std::string& parameters);

}  // namespace yk::reader::readerimpl
