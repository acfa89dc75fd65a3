#pragma once
// Limits shared by the memory-card operations of YKRP readers: card areas
// and the widths of the address, length and count fields of the commands.
#include <cstddef>

#include "util/Bytes.h"

namespace yk::reader::rp {

constexpr int kMaxU16 = 0xFFFF;
constexpr std::size_t kMaxLengthByte = 0xFF;

// address inside the area and address + length not beyond its end.
inline bool inArea(int area, int address, int length) {
    return address >= 0 && address < area && length >= 0 && length <= area - address;
}

inline bool inArea(int area, int address, const Bytes& data) {
    return address >= 0 && address < area && data.size() <= static_cast<std::size_t>(area - address);
}

// Values the 16-bit address and length fields can carry.
inline bool fits16(int value) { return value >= 0 && value <= kMaxU16; }
inline bool fits16(const Bytes& data) { return data.size() <= static_cast<std::size_t>(kMaxU16); }
// Values a one-byte field can carry.
inline bool fitsByte(int value) { return value >= 0 && value <= 0xFF; }

}  // namespace yk::reader::rp
