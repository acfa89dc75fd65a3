/*
 * Converts between bytes and hex text at three strictnesses. The lenient decoder pairs any hex
 * digits it finds and skips every other character. The checked wrappers turn empty results into
 * library error codes. The strict decoder accepts only whole digit pairs. Encoding gives
 * upper-case digits with nothing between bytes, and both decoders share digitValue. stripSpaces is
 * separate, for callers that want whitespace removed before anything else.
 */
#include "util/Hex.h"

#include <utility>

#include "util/ErrorCodes.h"

namespace yk::util {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// Value of a hex digit in either case, or -1 for any other character.
int digitValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

int hexEncode(const Bytes& bytes, std::string& text) {
    text.clear();
    text.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // Each nibble indexes the table, so 0x3C becomes '3' then 'C', and 0x0F becomes "0F". The
        // output always has exactly two characters per byte.
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0F]);
    }
    return static_cast<int>(text.size());
}

std::string hexEncode(const Bytes& bytes) {
    std::string text;
    hexEncode(bytes, text);
    return text;
}

int hexDecode(const std::string& text, Bytes& bytes) {
    bytes.clear();
    bytes.reserve(text.size() / 2);
    int high = -1;  // first digit of the pair in progress, -1 when none
    for (char ch : text) {
        const int v = digitValue(static_cast<unsigned char>(ch));
        // "1A-2B" gives 0x1A 0x2B, and "1 A" still gives 0x1A. In "ABC" the C stays in high when
        // the loop ends, so only 0xAB is produced.
        if (v < 0) continue;  // separators do not break a pair
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<std::uint8_t>((high << 4) | v));
            high = -1;
        }
    }
    return static_cast<int>(bytes.size());
}

Bytes hexDecode(const std::string& text) {
    Bytes bytes;
    hexDecode(text, bytes);
    return bytes;
}

int hexEncodeChecked(const Bytes& bytes, std::string& text) {
    std::string encoded;
    // Only an empty input encodes to an empty text, so this returns -8 exactly when bytes is
    // empty, and text keeps its earlier contents.
    if (hexEncode(bytes, encoded) == 0) return yk::err::PARAMETER;
    text = std::move(encoded);
    return static_cast<int>(text.size());
}

int hexDecodeChecked(const std::string& text, Bytes& bytes) {
    if (text.empty()) return yk::err::DATA_LENGTH;
    Bytes decoded;
    // Text with no complete digit pair, such as "zz" or "A", ends here with -8, while empty text
    // got -12 above. In both failures bytes keeps its old contents.
    if (hexDecode(text, decoded) == 0) return yk::err::PARAMETER;
    bytes = std::move(decoded);
    return static_cast<int>(bytes.size());
}

bool hexDecodeStrict(const std::string& text, Bytes& bytes) {
    if (text.empty() || text.size() % 2 != 0) return false;
    Bytes decoded;
    decoded.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digitValue(static_cast<unsigned char>(text[i]));
        const int low = digitValue(static_cast<unsigned char>(text[i + 1]));
        // This returns before the assignment below, so on input like "0G" or "12 3" the caller's
        // bytes stay as they were.
        if (high < 0 || low < 0) return false;
        decoded.push_back(static_cast<std::uint8_t>((high << 4) | low));
    }
    bytes = std::move(decoded);
    return true;
}

std::string stripSpaces(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        switch (ch) {
            case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
                break;
            default:
                out.push_back(ch);
        }
    }
    return out;
}

}  // namespace yk::util
