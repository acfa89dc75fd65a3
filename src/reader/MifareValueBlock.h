#pragma once
// The Mifare Classic value block, as every reader family writes and checks
// it.
#include <cstdint>

#include "util/Bytes.h"

namespace yk::reader {

// 16 bytes: the value, its bitwise complement and the value again (each 4
// bytes, least significant first), then the block address, its complement,
// the address and its complement once more.
Bytes mifareValueBlock(std::uint32_t value, std::uint8_t address);

// Whether a read block is a value block that names blockNumber as its
// address; false for anything but 16 bytes.
bool isMifareValueBlockOf(const Bytes& block, int blockNumber);

}  // namespace yk::reader
