#include "port/ReaderUsb.h"

#include <climits>
#include <cstdlib>

#include "port/PortHandles.h"

namespace yk::reader::readerimpl {

namespace {

// Decimal value of the digits after the first three characters of a port
// name, as atoi reads it (0 when there are none), clamped to int.
int indexFromPortName(const std::string& name) {
    if (name.size() <= 3) {
        return 0;
    }
    const long value = std::strtol(name.c_str() + 3, nullptr, 10);
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

constexpr int kUsbTimeoutMs = 5500;

}  // namespace

ReaderUsb::ReaderUsb() : ReaderUsb("USB1", "") {}

ReaderUsb::ReaderUsb(std::string portName, std::string portParameters)
    : ReaderBase(std::move(portName), std::move(portParameters)) {
    timeoutMs_ = kUsbTimeoutMs;
    setPortKind(1);
    usbIndex_ = indexFromPortName(portName_);
}

ReaderUsb::~ReaderUsb() {
    dropHandle();
}

bool ReaderUsb::takeHandle(const void* deviceHandle) {
    dropHandle();
    const auto lowBits = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(deviceHandle) & 0xFFFF);
    const std::int64_t value = handles::claimUsb(lowBits);
    handle_.store(value);
    return value != -1;
}

void ReaderUsb::dropHandle() {
    const std::int64_t value = handle_.exchange(-1);
    if (value != -1) {
        handles::release(value);
    }
}

}  // namespace yk::reader::readerimpl
