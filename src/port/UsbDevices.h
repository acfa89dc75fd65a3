#pragma once
#include <string>
#include <vector>

namespace yk::reader::readerimpl {

// Serial numbers of the attached USB readers (accepted vendor/product pair
// and maker), in device-list order; independent of any open port.
std::vector<std::wstring> usbReaderSerialNumbers();

}  // namespace yk::reader::readerimpl
