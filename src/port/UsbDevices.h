#pragma once
#include <string>
#include <vector>

namespace yk::reader::readerimpl {

// Serial numbers of the attached USB readers (accepted vendor/product pair
// and maker), in device-list order; independent of any open port.
std::vector<std::wstring> usbReaderSerialNumbers();

// The n of the port name "USBn" that reaches the reader at this bus number
// and device address right now, from 1; 0 when no reader is there. The
// numbers move when a reader ahead in the device list comes or goes, so
// the result is for opening at once.
int usbReaderNumberAt(int bus, int address);

}  // namespace yk::reader::readerimpl
