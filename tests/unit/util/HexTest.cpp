/*
 * Checks the hex helpers: lenient hexDecode and hexEncode, their checked variants returning counts
 * or error codes, strict hexDecodeStrict, and stripSpaces. Lenient decoding skips every non-digit
 * character, pairs the remaining digits and drops a final unpaired one. Output containers are
 * replaced, not appended to, and the checked and strict forms leave them unchanged on failure.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/ErrorCodes.h"
#include "util/Hex.h"

using yk::Bytes;
using namespace yk::util;

namespace {

struct DecodeCase {
    std::string text;
    Bytes bytes;
};

// Non-digits are skipped before pairing, so "g0h0" keeps only its two zeros and yields one 00
// byte.
TEST(HexDecode, PairsDigitsSkippingEveryOtherCharacter) {
    const DecodeCase cases[] = {
        {"1234", {0x12, 0x34}},
        {"12 34", {0x12, 0x34}},
        {"12:34", {0x12, 0x34}},
        {"1 2 3 4", {0x12, 0x34}},          // a separator inside a pair does not break it
        {"0a:0B", {0x0A, 0x0B}},
        {"abc", {0xAB}},                    // the final unpaired digit is dropped
        {"aBcDeF", {0xAB, 0xCD, 0xEF}},
        {"xyz", {}},
        {"", {}},
        {"g0h0", {0x00}},                   // g and h are no digits
        {"00ff\n7F\t80", {0x00, 0xFF, 0x7F, 0x80}},
    };
    for (const auto& c : cases) {
        Bytes out = {0x55};  // replaced, not appended to
        EXPECT_EQ(hexDecode(c.text, out), static_cast<int>(c.bytes.size())) << c.text;
        EXPECT_EQ(out, c.bytes) << c.text;
        // The value-returning form must give the same bytes as the out-parameter form, which
        // returns the byte count.
        EXPECT_EQ(hexDecode(c.text), c.bytes) << c.text;
    }
}

// Encodes all 256 byte values, two characters each. So byte A9 sits at offset 2 * 0xA9 = 338, and
// FE at 254 * 2 = 508 starts the last four characters.
TEST(HexEncode, UpperCaseHighNibbleFirst) {
    const Bytes all = [] {
        Bytes b;
        for (int i = 0; i < 256; ++i) b.push_back(static_cast<std::uint8_t>(i));
        return b;
    }();
    std::string text = "junk";
    ASSERT_EQ(hexEncode(all, text), 512);
    EXPECT_EQ(text.substr(0, 8), "00010203");
    EXPECT_EQ(text.substr(2 * 0xA9, 2), "A9");
    EXPECT_EQ(text.substr(508), "FEFF");
    EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(hexDecode(text), all);  // round trip over every byte value

    // Empty input returns 0 and clears the string rather than leaving it unchanged.
    EXPECT_EQ(hexEncode(Bytes{}, text), 0);
    EXPECT_EQ(text, "");
    EXPECT_EQ(hexEncode(Bytes{0x0A, 0xFF}), "0AFF");
}

// hexEncodeChecked rejects empty input with PARAMETER. hexDecodeChecked gives DATA_LENGTH for
// empty text but PARAMETER for text that yields no byte, and it still succeeds when a trailing
// unpaired digit is dropped.
TEST(HexChecked, CodesAndOutputOnlyReplacedOnSuccess) {
    std::string text = "keep";
    EXPECT_EQ(hexEncodeChecked(Bytes{}, text), yk::err::PARAMETER);
    EXPECT_EQ(text, "keep");
    EXPECT_EQ(hexEncodeChecked(Bytes{0x01, 0xBC}, text), 4);
    EXPECT_EQ(text, "01BC");

    struct Case {
        std::string text;
        int rc;
        Bytes bytes;
    };
    const Case cases[] = {
        {"", yk::err::DATA_LENGTH, {0x99}},
        {"xyz", yk::err::PARAMETER, {0x99}},
        {"7", yk::err::PARAMETER, {0x99}},  // one digit gives no byte
        {" - ", yk::err::PARAMETER, {0x99}},
        {"12 3", 1, {0x12}},
        {"de:AD:be:EF", 4, {0xDE, 0xAD, 0xBE, 0xEF}},
    };
    for (const auto& c : cases) {
        Bytes out = {0x99};
        EXPECT_EQ(hexDecodeChecked(c.text, out), c.rc) << c.text;
        EXPECT_EQ(out, c.bytes) << c.text;
    }
}

// The strict decoder takes only a nonzero, even run of hex digits with nothing else, and it
// returns a bool instead of a count.
TEST(HexStrict, DigitPairsOnlyAndOutputOnlyReplacedOnSuccess) {
    struct Case {
        std::string text;
        bool ok;
        Bytes bytes;
    };
    const Case cases[] = {
        {"00A4040C", true, {0x00, 0xA4, 0x04, 0x0C}},
        {"ffFe", true, {0xFF, 0xFE}},
        {"", false, {0x99}},
        {"123", false, {0x99}},     // odd count
        {"12 34", false, {0x99}},   // separators are not allowed here
        {"0G", false, {0x99}},
        {std::string("1\0", 2), false, {0x99}},
    };
    for (const auto& c : cases) {
        Bytes out = {0x99};
        EXPECT_EQ(hexDecodeStrict(c.text, out), c.ok) << c.text;
        EXPECT_EQ(out, c.bytes) << c.text;
    }
}

TEST(StripSpaces, RemovesTheSixWhiteSpaceCharacters) {
    // Space, tab, newline, vertical tab, form feed and carriage return each vanish wherever they
    // occur.
    EXPECT_EQ(stripSpaces(" a\tb\nc\vd\fe\rf "), "abcdef");
    EXPECT_EQ(stripSpaces(""), "");
    EXPECT_EQ(stripSpaces(" \t\n\v\f\r"), "");
    // Other bytes, NUL and non-ASCII included, stay.
    const std::string keep("x\0y\xA0_z", 6);
    EXPECT_EQ(stripSpaces(keep), keep);
}

}  // namespace
