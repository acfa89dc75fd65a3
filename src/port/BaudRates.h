#pragma once
#include <termios.h>

#include <cstddef>

namespace yk::reader::readerimpl {

// The serial line rates of the readers. Every rate here is a valid line
// speed and a valid baud text of a "COMn" port name. The reader's own
// baud-rate command refuses 19200 although the line runs at it, so that
// column differs on purpose.
struct BaudRate {
    long rate;
    speed_t speed;
    bool deviceSettable;
};

inline constexpr BaudRate kBaudRates[] = {
    {1200, B1200, true},   {2400, B2400, true},   {4800, B4800, true},
    {9600, B9600, true},   {19200, B19200, false}, {38400, B38400, true},
    {57600, B57600, true}, {115200, B115200, true},
};

// The table entry of a rate, or null.
inline const BaudRate* findBaudRate(long rate) {
    for (const BaudRate& entry : kBaudRates) {
        if (entry.rate == rate) {
            return &entry;
        }
    }
    return nullptr;
}

// A rate the serial line and a "COMn" name accept.
inline bool isLineBaudRate(long rate) { return findBaudRate(rate) != nullptr; }

// A rate the reader's baud-rate command accepts.
inline bool isDeviceBaudRate(long rate) {
    const BaudRate* entry = findBaudRate(rate);
    return entry != nullptr && entry->deviceSettable;
}

}  // namespace yk::reader::readerimpl
