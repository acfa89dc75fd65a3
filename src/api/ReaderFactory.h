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
//
// The parameter text may carry the option "nowait" (answer-driven
// exchange, Protocol::setAnswerDriven): after the baud rate for a serial
// port ("115200,nowait", "115200,ykdp,nowait"), as the text or one of its
// comma-separated fields for a USB port ("nowait"). The environment
// variable YKREADER_NOWAIT=1, read at every call, has the same effect.
int createReader(const std::string& portName, const std::string& portParameters,
                 std::unique_ptr<reader::Reader>& reader);

// What the parameter text of an open asks for beyond the port's own text.
struct OpenOptions {
    std::string portParameters;  // the text without the option fields
    bool answerDriven = false;
};

// Name of the environment variable that turns the answer-driven exchange
// on for every open of the process ("1"; anything else leaves it off).
inline constexpr const char* kNoWaitVariable = "YKREADER_NOWAIT";

// Takes the "nowait" fields out of a parameter text: every comma-separated
// field for a USB port, the fields after the first (the baud rate) for a
// serial port. The other fields stay, in order, and keep their meaning.
// environmentValue is the value of YKREADER_NOWAIT (nullptr when unset).
OpenOptions parseOpenOptions(const std::string& portParameters, bool usbPort,
                             const char* environmentValue);

}  // namespace yk::api
