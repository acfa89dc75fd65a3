/*
 * Classifies port names and their parameter text into the serial, USB and AndroidUSB classes. The
 * prefix tests take the first three characters in one case only, so "CoM1" matches neither
 * spelling. hasPrefixAndNumber adds the rule on what follows the prefix. isSerialPortName also
 * reads the parameter text as a decimal baud rate.
 */
#include "port/PortName.h"

#include <cstdlib>

#include "port/BaudRates.h"
#include "util/ErrorCodes.h"

namespace yk::reader::readerimpl {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool hasPrefix(const std::string& name, const char* upper, const char* lower) {
    // A name shorter than three characters compares unequal to both spellings, so "CO" is rejected
    // without reading past its end.
    return name.compare(0, 3, upper) == 0 || name.compare(0, 3, lower) == 0;
}

// The prefix followed by nothing, or by a digit 1-9 and further digits.
bool hasPrefixAndNumber(const std::string& name, const char* upper, const char* lower,
                        bool numberRequired) {
    if (!hasPrefix(name, upper, lower)) {
        return false;
    }
    if (name.size() == 3) {
        return !numberRequired;
    }
    // A leading zero is refused: "COM01" fails here, while "COM10" passes.
    if (name[3] < '1' || name[3] > '9') {
        return false;
    }
    for (std::size_t i = 4; i < name.size(); ++i) {
        if (!isDigit(name[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool hasComPrefix(const std::string& name) { return hasPrefix(name, "COM", "com"); }

bool hasUsbPrefix(const std::string& name) { return hasPrefix(name, "USB", "usb"); }

int isSerialPortName(const std::string& name, const std::string& parameters) {
    // Baud text must be at least four characters, so "300" is reported as a parameter error, not a
    // baud error.
    if (name.size() <= 3 || parameters.size() <= 3 ||
        !hasPrefixAndNumber(name, "COM", "com", true)) {
        return err::PARAMETER;
    }
    // strtol stops at the first non-digit, so "9600,8,N,1" is checked as 9600; text with no
    // leading digits gives 0.
    return isLineBaudRate(std::strtol(parameters.c_str(), nullptr, 10)) ? 0 : err::BAUD_RATE;
}

int isUsbPortName(const std::string& name) {
    // Unlike the serial check, the bare "USB" passes because no number is required.
    if (name.size() < 3 || !hasPrefixAndNumber(name, "USB", "usb", false)) {
        return err::PARAMETER;
    }
    return 0;
}

int isAndroidUsbName(const std::string& name, const std::string& parameters) {
    return name == "AndroidUSB" && !parameters.empty() ? 0 : err::PARAMETER;
}

bool isUsbRoute(const std::string& name, const std::string& parameters) {
    return isUsbPortName(name) == 0 || isAndroidUsbName(name, parameters) == 0;
}

}  // namespace yk::reader::readerimpl
