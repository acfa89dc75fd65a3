#pragma once
#include <cstdint>

namespace yk::reader::readerimpl::handles {

// The handles of the open ports of this process, so that no two open ports
// ever report the same handle (a handle must name one reader). A USB port's
// handle is a 16-bit value taken from its device handle's address; a serial
// port's handle is its file descriptor. Every port holds its value from its
// open to its close (or destruction). Thread-safe.

// Largest USB handle: 0xFFFF is never handed out, since a caller keeping
// the handle in 16 signed bits would read it as -1, "no handle".
constexpr std::uint16_t kLargestUsbHandle = 0xFFFE;

// Holds and returns the first value from `wanted` on that no open port
// holds, going on from kLargestUsbHandle to 0; -1 when every value from 0
// to kLargestUsbHandle is held.
std::int64_t claimUsb(std::uint16_t wanted);

// Holds a freshly opened descriptor as its port's handle. When an open port
// already holds that value, the descriptor is moved (duplicated, close on
// exec) to the lowest number that no port holds and the original is closed.
// Returns the descriptor to use from now on; -1 when it could not be moved
// (it is then closed, with errno telling why).
int claimDescriptor(int fd);

// Holds exactly `value`; false when an open port holds it already.
bool claim(std::int64_t value);
// Gives a value back; values not held are ignored.
void release(std::int64_t value);
bool held(std::int64_t value);

}  // namespace yk::reader::readerimpl::handles
