#pragma once
// Hexadecimal text arguments of the card operations (APDUs and Mifare keys).
// Unlike the lenient decoder of util/Hex.h, these texts must consist of
// digit pairs only: anything else is a caller error and nothing is sent.
#include <string>

#include "util/Bytes.h"

namespace yk::reader::rp {

// Decodes text made of an even, non-zero number of hex digits (either case);
// false for an empty text, an odd count or any other character (bytes is
// left alone then).
inline bool decodeStrictHex(const std::string& text, Bytes& bytes) {
    if (text.empty() || text.size() % 2 != 0) {
        return false;
    }
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Bytes decoded;
    decoded.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = value(text[i]);
        const int low = value(text[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        decoded.push_back(static_cast<std::uint8_t>((high << 4) | low));
    }
    bytes = std::move(decoded);
    return true;
}

}  // namespace yk::reader::rp
