#pragma once
// pcscd's device names, turned into the library's port name and parameter
// text (what ReaderFactory's createReader takes).
#include <optional>
#include <string>

namespace yk::pcsc {

struct PortAddress {
    std::string portName;
    std::string parameters;
    // A USB reader named by where it sits (bus number and device address,
    // both from 1); 0 when the name does not say. Such a reader is opened
    // as "USBn", n looked up each time it is opened (see
    // usbReaderNumberAt): the numbers shift as other readers come and go.
    int usbBus = 0;
    int usbDevice = 0;
};

constexpr const char* kDefaultBaud = "115200";

// - "usb" and "usb:VID/PID": the first USB reader of the library ("USB");
// - pcscd's hotplug names, "usb:VID/PID:libudev:IFACE:/dev/bus/usb/BBB/DDD"
//   and "usb:VID/PID:libusb-1.0:BUS:ADDR:IFACE": the USB reader at that
//   bus and address (port name "USB" with usbBus and usbDevice set). As
//   pcsc-lite asks of drivers, a tail that is not understood is ignored:
//   such a name means the first reader.
// - a device path with optional fields after colons: a line rate and
//   "ykdp" for a YKDP reader, in either order ("/dev/ttyUSB0",
//   "/dev/ttyUSB0:9600", "/dev/ttyUSB0:115200:ykdp"): the path with the rate
//   (115200 by default) and ",ykdp" for YKDP.
// Anything else (an empty path, a field that is neither, a rate given twice)
// has no address.
std::optional<PortAddress> parseDeviceName(const std::string& name);

// The serial device of an old-style channel number (reader.conf CHANNELID):
// the I/O bases of COM1 to COM4 (0x3F8, 0x2F8, 0x3E8, 0x2E8, with the
// 0x01 or 0x02 prefix pcsc-lite uses) are /dev/ttyS0 to 3.
std::optional<PortAddress> channelAddress(unsigned long channel);

}  // namespace yk::pcsc
