/*
 * Tests the exported C utility functions: hex text to bytes and back, the DES entry points and the
 * MAC calls. Each output buffer starts as 32 bytes of kFill. Each test can then check both what
 * was written and that nothing was written past it or on failure. The table-driven cases pair an
 * input with an expected return code and expected bytes. The byte just after the expected bytes
 * must still be kFill.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <cstring>
#include <string>

#include "util/ErrorCodes.h"
#include "util/Hex.h"
#include "ykReader.h"

using yk::Bytes;

namespace {

// Marker byte for unwritten buffer space; a changed kFill byte shows a write past the result or a
// write on failure.
constexpr unsigned char kFill = 0xCC;

std::array<unsigned char, 32> filled() {
    std::array<unsigned char, 32> b;
    b.fill(kFill);
    return b;
}

// Reads up to the first NUL, so the function under test must have written one inside the 32 bytes.
std::string asText(const std::array<unsigned char, 32>& b) {
    return std::string(reinterpret_cast<const char*>(b.data()));
}

TEST(UtilityExports, BinToHexAndHexAsc) {
    const unsigned char data[] = {0x0A, 0xFF, 0x10};
    // BinToHex and hex_asc share a signature and are held to the same rules: two uppercase digits
    // per byte, a NUL after them, and the digit count (3 bytes give 6) as the return value.
    for (auto fn : {&BinToHex, &hex_asc}) {
        auto out = filled();
        EXPECT_EQ(fn(data, reinterpret_cast<char*>(out.data()), 3), 6);
        EXPECT_EQ(asText(out), "0AFF10");
        EXPECT_EQ(out[7], kFill);  // nothing past the NUL

        out = filled();
        // A zero or negative length and a null input are each rejected with PARAMETER before
        // anything is written.
        EXPECT_EQ(fn(data, reinterpret_cast<char*>(out.data()), 0), yk::err::PARAMETER);
        EXPECT_EQ(out, filled());  // nothing written
        EXPECT_EQ(fn(data, reinterpret_cast<char*>(out.data()), -4), yk::err::PARAMETER);
        EXPECT_EQ(fn(nullptr, reinterpret_cast<char*>(out.data()), 2), yk::err::PARAMETER);
        EXPECT_EQ(out, filled());
    }
}

TEST(UtilityExports, HexToBin) {
    struct Case {
        const char* text;
        int length;
        int rc;
        Bytes bytes;
    };
    // HexToBin returns the number of bytes decoded. It skips separators such as ':' and accepts
    // either case. It drops an odd last digit ("abc" gives one byte). A length of 0 means the
    // whole text. Text with no hex digit gives PARAMETER, and empty text gives DATA_LENGTH.
    const Case cases[] = {
        {"0a:0B", 0, 2, {0x0A, 0x0B}},
        {"abc", 0, 1, {0xAB}},
        {"xyz", 0, yk::err::PARAMETER, {}},
        {"", 0, yk::err::DATA_LENGTH, {}},
        {"123456", 4, 2, {0x12, 0x34}},   // only the first length characters
        {"12", 40, 1, {0x12}},            // a length past the text stops at its NUL
        {"12", -1, yk::err::PARAMETER, {}},
    };
    for (const auto& c : cases) {
        auto out = filled();
        EXPECT_EQ(HexToBin(c.text, out.data(), c.length), c.rc) << c.text;
        EXPECT_EQ(Bytes(out.begin(), out.begin() + c.bytes.size()), c.bytes) << c.text;
        EXPECT_EQ(out[c.bytes.size()], kFill) << c.text;
    }
}

TEST(UtilityExports, AscHex) {
    struct Case {
        const char* text;
        int count;
        int rc;
        Bytes bytes;
    };
    // asc_hex decodes count bytes from the first 2*count characters, skipping non-digits and
    // dropping an unpaired last digit. It returns -1 when the text is shorter than 2*count
    // characters: "1234" with count 3 asks for six characters.
    const Case cases[] = {
        {"1234", 3, -1, {}},
        {"123456", 2, 2, {0x12, 0x34}},
        {"1234", 0, yk::err::DATA_LENGTH, {}},
        {"zzzz", 2, yk::err::PARAMETER, {}},
        {"12 345", 2, 1, {0x12}},  // the first four characters hold three digits
        {"abcd", -1, yk::err::PARAMETER, {}},
    };
    for (const auto& c : cases) {
        auto out = filled();
        EXPECT_EQ(asc_hex(c.text, out.data(), c.count), c.rc) << c.text << " " << c.count;
        EXPECT_EQ(Bytes(out.begin(), out.begin() + c.bytes.size()), c.bytes) << c.text;
        EXPECT_EQ(out[c.bytes.size()], kFill) << c.text;
    }
}

TEST(UtilityExports, ExtAscToHexAndHexToAsc) {
    struct Case {
        const char* text;
        int length;
        int rc;
        Bytes bytes;
    };
    // yk_ext_ascToHex returns 0 on success, not a count. The length is checked (even, not
    // negative) but does not bound the decode: the whole text up to its NUL is read, so "123456"
    // with length 2 yields three bytes.
    const Case cases[] = {
        {"1234", 3, yk::err::PARAMETER, {}},
        {"12 34", 4, 0, {0x12, 0x34}},     // the length only has to be even
        {"123456", 2, 0, {0x12, 0x34, 0x56}},
        {"1234", -1, yk::err::PARAMETER, {}},
        // No hex digit: nothing decoded, nothing written, and no copy from
        // an empty sequence (the sanitizer build watches for one).
        {"xyz!", 4, 0, {}},
        {"", 0, 0, {}},
    };
    for (const auto& c : cases) {
        auto out = filled();
        EXPECT_EQ(yk_ext_ascToHex(c.text, c.length, out.data()), c.rc) << c.text;
        EXPECT_EQ(Bytes(out.begin(), out.begin() + c.bytes.size()), c.bytes) << c.text;
        EXPECT_EQ(out[c.bytes.size()], kFill) << c.text;
    }
    auto out = filled();
    EXPECT_EQ(yk_ext_ascToHex(nullptr, 4, out.data()), yk::err::PARAMETER);
    EXPECT_EQ(out, filled());

    // yk_ext_hexToAsc writes two uppercase digits per byte and a NUL and returns 0; with length 0
    // it writes only the NUL.
    const unsigned char data[] = {0x0A, 0xFF};
    EXPECT_EQ(yk_ext_hexToAsc(data, 2, reinterpret_cast<char*>(out.data())), 0);
    EXPECT_EQ(asText(out), "0AFF");
    out = filled();
    EXPECT_EQ(yk_ext_hexToAsc(data, 0, reinterpret_cast<char*>(out.data())), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], kFill);
}

const unsigned char kKey[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
const Bytes kPlain = yk::util::hexDecode("4EF5002BC94295D4 68652074696D6520");
const Bytes kCipher = yk::util::hexDecode("3FA40E8A984D4815 6A271787AB8883F9");

// Each entry point must turn the 16-byte (two-block) example into the expected 16 bytes in its
// direction; ykEntrdes takes mode 1 to encrypt and mode 0 to decrypt.
TEST(UtilityExports, DesFunctionsAgreeOnTheFips81Example) {
    using Fn = std::function<int(const unsigned char*, unsigned char*)>;
    struct Case {
        const char* name;
        Fn run;
        const Bytes& in;
        const Bytes& want;
    };
    const Case cases[] = {
        {"ykEntrdes 1", [](auto in, auto out) { return ykEntrdes(1, kKey, 8, in, 16, out); }, kPlain, kCipher},
        {"ykEntrdes 0", [](auto in, auto out) { return ykEntrdes(0, kKey, 8, in, 16, out); }, kCipher, kPlain},
        {"DES_Encrypt", [](auto in, auto out) { return DES_Encrypt(kKey, 8, in, 16, out); }, kPlain, kCipher},
        {"DES_Decrypt", [](auto in, auto out) { return DES_Decrypt(kKey, 8, in, 16, out); }, kCipher, kPlain},
        {"ic_encrypt", [](auto in, auto out) { return ic_encrypt(kKey, in, 16, out); }, kPlain, kCipher},
        {"ic_decrypt", [](auto in, auto out) { return ic_decrypt(kKey, in, 16, out); }, kCipher, kPlain},
    };
    for (const auto& c : cases) {
        auto out = filled();
        EXPECT_EQ(c.run(c.in.data(), out.data()), 0) << c.name;
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), c.want) << c.name;
        EXPECT_EQ(out[16], kFill) << c.name;  // exactly as many bytes as the data
    }
}

// Every call runs while the table is built, all into the same buffer, so the single check at the
// end shows that none of the rejected calls wrote anything.
TEST(UtilityExports, DesFunctionsFailWithoutWriting) {
    const unsigned char key16[16] = {};
    struct Case {
        const char* name;
        int rc;
        int got;
    };
    auto out = filled();
    unsigned char* o = out.data();
    const unsigned char* d = kPlain.data();
    // The mode fixes the key length: mode 1 needs 8 bytes and mode 0x11 more than 8. The data
    // length must be a positive multiple of 8, so 12 and -8 both give DATA_LENGTH.
    const Case cases[] = {
        {"mode 2", yk::err::PARAMETER, ykEntrdes(2, kKey, 8, d, 16, o)},
        {"mode 1, 16-byte key", yk::err::DATA_LENGTH, ykEntrdes(1, key16, 16, d, 16, o)},
        {"mode 17, 8-byte key", yk::err::DATA_LENGTH, ykEntrdes(0x11, kKey, 8, d, 16, o)},
        {"12 bytes", yk::err::DATA_LENGTH, ykEntrdes(1, kKey, 8, d, 12, o)},
        {"negative length", yk::err::DATA_LENGTH, ykEntrdes(1, kKey, 8, d, -8, o)},
        {"null key", yk::err::PARAMETER, ykEntrdes(1, nullptr, 8, d, 16, o)},
        {"DES_Encrypt 16-byte key", yk::err::DATA_LENGTH, DES_Encrypt(key16, 16, d, 16, o)},
        {"ic_decrypt 7 bytes", yk::err::DATA_LENGTH, ic_decrypt(kKey, d, 7, o)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.rc) << c.name;
    EXPECT_EQ(out, filled());
}

// ykEntrdes_HEX takes key and data as hex text, in either case, and writes the result as uppercase
// hex with a NUL. It returns the number of hex characters written, 16 for one 8-byte block.
TEST(UtilityExports, EntrdesHex) {
    char out[64];
    std::memset(out, 'Q', sizeof out);
    EXPECT_EQ(ykEntrdes_HEX(1, "0123456789abcdef", "4EF5002BC94295D4", out), 16);
    EXPECT_STREQ(out, "3FA40E8A984D4815");

    std::memset(out, 'Q', sizeof out);
    EXPECT_EQ(ykEntrdes_HEX(1, "0123456789ABCDEF", "4E6F77206973207", out), yk::err::DATA_LENGTH);
    EXPECT_EQ(out[0], 'Q');
    EXPECT_EQ(ykEntrdes_HEX(1, nullptr, "4EF5002BC94295D4", out), yk::err::PARAMETER);

    // Three-key triple DES of the TDEA example, first block.
    EXPECT_EQ(ykEntrdes_HEX(0x11, "0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123",
                            "5468652071756663", out),
              16);
    EXPECT_STREQ(out, "A826FD8CE53B855F");
}

// ykCalMac and ykCalMac_HEX return 0 yet leave every argument unchanged, inputs and MAC output
// alike.
TEST(UtilityExports, MacFunctionsTouchNothing) {
    auto key = filled(), data = filled(), mac = filled();
    EXPECT_EQ(ykCalMac(1, key.data(), 8, data.data(), 16, mac.data()), 0);
    char k[] = "0123", d[] = "4567", m[] = "89AB";
    EXPECT_EQ(ykCalMac_HEX(1, k, d, m), 0);
    EXPECT_EQ(key, filled());
    EXPECT_EQ(data, filled());
    EXPECT_EQ(mac, filled());
    EXPECT_STREQ(k, "0123");
    EXPECT_STREQ(d, "4567");
    EXPECT_STREQ(m, "89AB");
}

}  // namespace
