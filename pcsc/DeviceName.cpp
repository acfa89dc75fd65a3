/*
 * Turns pcscd's device names and old channel numbers into PortAddress values. parseDeviceName
 * splits a name at its colons with splitColons and then takes one of two branches. In the USB
 * branch, usbLocation reads the bus and address from the hotplug fields through usbNumber. In the
 * device-path branch, allDigits picks out the line rate. channelAddress looks the low 16 bits of a
 * channel up among four serial I/O bases.
 */
#include "DeviceName.h"

#include <vector>

namespace yk::pcsc {

namespace {

// Empty fields are kept and the result is never empty: "a::b" gives "a", "", "b", and "" gives one
// empty field, so parseDeviceName can read fields[0] without a check.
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
    // A rate of one to seven decimal digits: "9600" passes, while "" and "96k" do not.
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

// A bus number or device address: 1 to 3 decimal digits ("007"), 1 to 255;
// 0 otherwise.
int usbNumber(const std::string& text) {
    if (text.empty() || text.size() > 3) {
        return 0;
    }
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return 0;
        }
        value = value * 10 + (c - '0');
    }
    // 0 also means "none": "000" and "256" both give 0, which usbLocation then refuses.
    return value <= 255 ? value : 0;
}

// Bus and address from the fields after "usb:VID/PID" of a hotplug name;
// false when there are none to read.
bool usbLocation(const std::vector<std::string>& fields, int& bus, int& device) {
    if (fields.size() == 6 && fields[2] == "libusb-1.0") {
        bus = usbNumber(fields[3]);
        device = usbNumber(fields[4]);
    } else if (fields.size() == 5 && fields[2] == "libudev") {
        // The device node: /dev/bus/usb/BBB/DDD.
        static const std::string kNodes = "/dev/bus/usb/";
        const std::string& node = fields[4];
        // For "/dev/bus/usb/001/004", the first slash after the prefix splits "001" from "004",
        // which gives bus 1 and device 4.
        const auto slash = node.find('/', kNodes.size());
        if (node.rfind(kNodes, 0) != 0 || slash == std::string::npos) {
            return false;
        }
        bus = usbNumber(node.substr(kNodes.size(), slash - kNodes.size()));
        device = usbNumber(node.substr(slash + 1));
    } else {
        return false;
    }
    return bus > 0 && device > 0;
}

}  // namespace

std::optional<PortAddress> parseDeviceName(const std::string& name) {
    const std::vector<std::string> fields = splitColons(name);
    if (fields[0] == "usb") {
        PortAddress address{"USB", ""};
        // usbLocation may have written one number before failing, so both are reset to 0, the
        // address of the first reader.
        if (!usbLocation(fields, address.usbBus, address.usbDevice)) {
            address.usbBus = 0;
            address.usbDevice = 0;
        }
        return address;
    }
    if (fields[0].empty()) {
        return std::nullopt;
    }
    std::string baud;
    bool ykdp = false;
    for (std::size_t i = 1; i < fields.size(); ++i) {
        // Each kind is taken at most once. In "/dev/x:9600:9600" the second rate is neither a new
        // rate nor "ykdp", so the name is refused; an empty field fails both tests too.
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
    // 0x0103F8 has prefix 1 and base 0x3F8, which is /dev/ttyS0; prefix 0, a bare base, is
    // accepted as well.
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
