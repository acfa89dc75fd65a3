#pragma once
// The public records of a resident health card as one text of fields
// separated by "|".
#include <cstdint>
#include <string>

namespace yk::apps {

// Reads the card in slot 1. text receives the fields written so far, also
// when a later step fails; the result is the text length or a negative
// code.
int readHealthCard(std::int64_t handle, std::string& text);

// Largest text: six raw and three hex fields of records of up to 254 data
// bytes, the 32 hex digits of the answer to reset and ten separators.
constexpr std::size_t kHealthTextMax = 6 * 254 + 3 * 2 * 254 + 32 + 10;

}  // namespace yk::apps
