#include "DeviceName.h"

#include <vector>

namespace yk::pcsc {

namespace {

std::vector<std::string> splitColons(const std::string& text) {
    std::vector<std::string> fields;
    std::string::size_type from = 0;
    for (;;) {
        const auto colon = text.find(':', from);
        fields.push_back(text.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
        if (colon == std::string::npos) {
            return fields;
        }
        from = colon + 1;
    }
}

bool allDigits(const std::string& text) {
    if (text.empty() || text.size() > 7) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<PortAddress> parseDeviceName(const std::string& name) {
    if (name == "usb" || name.rfind("usb:", 0) == 0) {
        return PortAddress{"USB", ""};
    }
    const std::vector<std::string> fields = splitColons(name);
    if (fields[0].empty()) {
        return std::nullopt;
    }
    std::string baud;
    bool ykdp = false;
    for (std::size_t i = 1; i < fields.size(); ++i) {
        if (allDigits(fields[i]) && baud.empty()) {
            baud = fields[i];
        } else if (fields[i] == "ykdp" && !ykdp) {
            ykdp = true;
        } else {
            return std::nullopt;
        }
    }
    if (baud.empty()) {
        baud = kDefaultBaud;
    }
    return PortAddress{fields[0], ykdp ? baud + ",ykdp" : baud};
}

std::optional<PortAddress> channelAddress(unsigned long channel) {
    static const struct {
        unsigned long base;
        const char* device;
    } kPorts[] = {{0x3F8, "/dev/ttyS0"}, {0x2F8, "/dev/ttyS1"}, {0x3E8, "/dev/ttyS2"}, {0x2E8, "/dev/ttyS3"}};
    const unsigned long prefix = channel >> 16;
    if (prefix != 0x00 && prefix != 0x01 && prefix != 0x02) {
        return std::nullopt;
    }
    for (const auto& port : kPorts) {
        if ((channel & 0xFFFF) == port.base) {
            return PortAddress{port.device, kDefaultBaud};
        }
    }
    return std::nullopt;
}

}  // namespace yk::pcsc
