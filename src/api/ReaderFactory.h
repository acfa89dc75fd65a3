#pragma once
#include <memory>
#include <string>

#include "reader/Reader.h"

namespace yk::api {

// Builds the reader for a port name: a USB port for "USB", "USBn" and
// "AndroidUSB" (with parameters), a serial port for everything else; opens
// it and probes the device. On success the result is 0 (or the
// non-negative result of Open) and reader holds the new reader; on failure
// the result is negative and nothing is left behind.
int createReader(const std::string& portName, const std::string& portParameters,
                 std::unique_ptr<reader::Reader>& reader);

}  // namespace yk::api
