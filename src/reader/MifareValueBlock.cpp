/*
 * Builds and checks the 16-byte Mifare Classic value block, in which the value and the address are
 * each stored with copies and bitwise complements.
 */
#include "reader/MifareValueBlock.h"

namespace yk::reader {

namespace {

constexpr std::size_t kBlockSize = 16;

}  // namespace

Bytes mifareValueBlock(std::uint32_t value, std::uint8_t address) {
    Bytes block(kBlockSize);
    for (int i = 0; i < 4; ++i) {
        // For example, value 0x12345678 gives 78 56 34 12, then 87 A9 CB ED, then 78 56 34 12;
        // address 5 gives 05 FA 05 FA.
        const auto b = static_cast<std::uint8_t>(value >> (8 * i));
        block[i] = b;
        block[4 + i] = static_cast<std::uint8_t>(~b);
        block[8 + i] = b;
    }
    block[12] = address;
    block[13] = static_cast<std::uint8_t>(~address);
    block[14] = address;
    block[15] = static_cast<std::uint8_t>(~address);
    return block;
}

bool isMifareValueBlockOf(const Bytes& block, int blockNumber) {
    if (block.size() != kBlockSize) {
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        if (block[i] != block[8 + i] || block[4 + i] != static_cast<std::uint8_t>(~block[i])) {
            return false;
        }
    }
    const std::uint8_t address = block[12];
    const auto complement = static_cast<std::uint8_t>(~address);
    // A blockNumber outside 0..255 never equals a byte value, so it always fails.
    return static_cast<int>(address) == blockNumber && block[14] == address && block[13] == complement &&
           block[15] == complement;
}

}  // namespace yk::reader
