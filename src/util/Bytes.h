#pragma once
#include <cstdint>
#include <vector>

namespace yk {

// Every request, answer, frame, key and data block is a byte vector.
using Bytes = std::vector<std::uint8_t>;

}  // namespace yk
