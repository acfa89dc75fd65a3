/*
 * Checks desCipher, desCipherHex and DesKey against published known answers, against libcrypto as
 * an independent oracle, and for their argument checks. desCipher returns 0 on success and
 * otherwise an error code that these tests treat as negative. On failure the caller's output
 * vector is left unchanged. Modes carry the direction in bit 0 and single or triple DES in bit 4,
 * as the oracle test maps them. Keys are 8 bytes for single DES and 16 or 24 bytes for triple DES.
 */
#include <gtest/gtest.h>
#include <openssl/des.h>

#include <random>
#include <string>

#include "util/ErrorCodes.h"
#include "util/Des.h"
#include "util/Hex.h"

using yk::Bytes;
using namespace yk::util;

namespace {

// Lets the tables hold hex text. hexDecode skips non-digits, so the spaces that split blocks or
// keys in a row are ignored.
Bytes hex(const std::string& text) { return hexDecode(text); }

// One table row, whose key, plaintext and ciphertext are hex text that may span several blocks or
// keys.
struct KnownAnswer {
    const char* name;
    int mode;  // encryption mode; the matching decryption is checked too
    const char* key;
    const char* plain;
    const char* cipher;
};

// Published known answers: the FIPS 81 ECB example, entries of the NIST
// SP 800-20 variable-plaintext / variable-key / S-box tables, the worked
// example used in most DES textbooks, and the SP 800-67 TDEA example.
const KnownAnswer kKnownAnswers[] = {
    {"fips81 ecb", kDesEncrypt, "0123456789ABCDEF",
     "4E6F772069732074 68652074696D6520 666F7220616C6C20",
     "3FA40E8A984D4815 6A271787AB8883F9 893D51EC4B563B53"},
    {"sp800-20 vp 1", kDesEncrypt, "0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"sp800-20 vp 2", kDesEncrypt, "0101010101010101", "4000000000000000", "DD7F121CA5015619"},
    {"sp800-20 vp 64", kDesEncrypt, "0101010101010101", "0000000000000001", "166B40B44ABA4BD6"},
    {"sp800-20 vk 1", kDesEncrypt, "8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"sp800-20 vk 2", kDesEncrypt, "4001010101010101", "0000000000000000", "0EEC1487DD8C26D5"},
    {"sp800-20 sbox 1", kDesEncrypt, "7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
    {"textbook", kDesEncrypt, "133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"parity ignored", kDesEncrypt, "0000000000000000", "0000000000000000", "8CA64DE9C1B123A7"},
    {"sp800-67 tdea", kTripleDesEncrypt, "0123456789ABCDEF 23456789ABCDEF01 456789ABCDEF0123",
     "5468652071756663 6B2062726F776E20 666F78206A756D70",
     "A826FD8CE53B855F CCE21C8112256FE6 68D5C05DD9B6B900"},
};

// Each row runs forward, and the produced ciphertext is then fed back with mode - 1. That clears
// bit 0, which selects encryption, so every encryption constant used here must be odd with its
// decryption mode one below it.
TEST(Des, KnownAnswersBothDirections) {
    for (const auto& ka : kKnownAnswers) {
        Bytes out;
        ASSERT_EQ(desCipher(ka.mode, hex(ka.key), hex(ka.plain), out), 0) << ka.name;
        // Comparing hex text instead of bytes makes a mismatch print readably.
        EXPECT_EQ(hexEncode(out), hexEncode(hex(ka.cipher))) << ka.name;
        Bytes back;
        ASSERT_EQ(desCipher(ka.mode - 1, hex(ka.key), out, back), 0) << ka.name;
        EXPECT_EQ(back, hex(ka.plain)) << ka.name;
    }
}

// Bit 0 of each DES key byte is a parity bit that the key schedule drops, so a key of all 01 bytes
// must act exactly like the all-zero key.
TEST(Des, ParityBitsOfTheKeyAreIgnored) {
    Bytes a, b;
    ASSERT_EQ(desCipher(kDesEncrypt, hex("0101010101010101"), hex("0123456789ABCDEF"), a), 0);
    ASSERT_EQ(desCipher(kDesEncrypt, hex("0000000000000000"), hex("0123456789ABCDEF"), b), 0);
    EXPECT_EQ(a, b);
}

// Independent oracle: random keys and data against libcrypto, every mode,
// two- and three-key triple DES.
TEST(Des, MatchesLibcryptoOnRandomKeysAndData) {
    // The fixed seed makes all 200 iterations reproducible, so the iteration number in a failure
    // message can be rerun.
    std::mt19937 rng(20240611);
    auto randomBytes = [&rng](std::size_t n) {
        Bytes b(n);
        for (auto& x : b) x = static_cast<std::uint8_t>(rng());
        return b;
    };
    for (int iter = 0; iter < 200; ++iter) {
        // Data lengths cycle through 8, 16, 24, 32 and 40 bytes, that is one to five blocks.
        const Bytes data = randomBytes(8 * (1 + iter % 5));
        // Odd iterations draw a 24-byte key and even ones a 16-byte key, so both triple DES key
        // sizes are covered.
        const Bytes key = randomBytes(iter % 2 ? 24 : 16);
        DES_key_schedule ks[3];
        for (int i = 0; i < 3; ++i) {
            DES_cblock kb;
            // For a 16-byte key the third schedule reuses the first key, giving the K1-K2-K1 form
            // of two-key triple DES. For example, i = 2 with 16 bytes takes src 0, which is bytes
            // 0 to 7.
            const int src = (i == 2 && key.size() == 16) ? 0 : i;
            std::copy_n(key.begin() + 8 * src, 8, kb);
            // The unchecked setter accepts keys without valid parity, which random bytes usually
            // lack.
            DES_set_key_unchecked(&kb, &ks[i]);
        }
        // Covers single decrypt, single encrypt, triple decrypt and triple encrypt.
        for (int mode : {0x00, 0x01, 0x10, 0x11}) {
            const bool triple = mode & 0x10;
            const int enc = (mode & 1) ? DES_ENCRYPT : DES_DECRYPT;
            Bytes want(data.size());
            // libcrypto ciphers one 8-byte block per call, so the expected result is built block
            // by block, ECB style.
            for (std::size_t off = 0; off < data.size(); off += 8) {
                DES_cblock in, out;
                std::copy_n(data.begin() + off, 8, in);
                if (triple) {
                    DES_ecb3_encrypt(&in, &out, &ks[0], &ks[1], &ks[2], enc);
                } else {
                    DES_ecb_encrypt(&in, &out, &ks[0], enc);
                }
                std::copy_n(out, 8, want.begin() + off);
            }
            // Single DES gets only the first 8 key bytes, because desCipher rejects longer keys in
            // single modes.
            const Bytes k = triple ? key : Bytes(key.begin(), key.begin() + 8);
            Bytes got;
            ASSERT_EQ(desCipher(mode, k, data, got), 0);
            ASSERT_EQ(got, want) << "mode " << mode << " iteration " << iter;
        }
    }
}

// DesKey takes a raw pointer to 8 key bytes and ciphers one block at a time. The expected block is
// the first ciphertext block of the FIPS 81 row, so both interfaces must agree.
TEST(Des, DesKeyBlockInterfaceMatchesCipher) {
    const Bytes key = hex("0123456789ABCDEF");
    const DesKey k(key.data());
    const Bytes plain = hex("4E6F772069732074");
    std::uint8_t c[8];
    std::uint8_t p[8];
    k.encryptBlock(plain.data(), c);
    EXPECT_EQ(hexEncode(Bytes(c, c + 8)), "3FA40E8A984D4815");
    k.decryptBlock(c, p);
    EXPECT_EQ(Bytes(p, p + 8), plain);
}

// With equal halves the encrypt-decrypt-encrypt chain cancels down to a single DES pass, so
// two-key triple DES must match single DES.
TEST(Des, TwoKeyWithEqualHalvesIsSingleDes) {
    const Bytes k8 = hex("0123456789ABCDEF");
    Bytes k16 = k8;
    k16.insert(k16.end(), k8.begin(), k8.end());
    const Bytes data = hex("4E6F772069732074 68652074696D6520");
    Bytes single, triple;
    ASSERT_EQ(desCipher(kDesEncrypt, k8, data, single), 0);
    ASSERT_EQ(desCipher(kTripleDesEncrypt, k16, data, triple), 0);
    EXPECT_EQ(single, triple);
    // Three equal 8-byte parts collapse the same way, so triple decryption must undo the single
    // encryption.
    Bytes k24 = k16;
    k24.insert(k24.end(), k8.begin(), k8.end());
    ASSERT_EQ(desCipher(kTripleDesDecrypt, k24, single, triple), 0);
    EXPECT_EQ(triple, data);
}

// The result goes into the caller's vector whatever it held before, and the
// data or key vector itself may be the output. Five blocks run both the
// several-blocks-at-once loop and the block-by-block rest.
TEST(Des, OutputVectorReusedOrSameAsAnInput) {
    const Bytes data = hex("4E6F772069732074 68652074696D6520 666F7220616C6C20 0011223344556677 8899AABBCCDDEEFF");
    const struct {
        int mode;
        const char* key;
    } cases[] = {
        {kDesEncrypt, "0123456789ABCDEF"},
        {kDesDecrypt, "133457799BBCDFF1"},
        {kTripleDesEncrypt, "0123456789ABCDEF 23456789ABCDEF01"},
        {kTripleDesDecrypt, "0123456789ABCDEF 23456789ABCDEF01 456789ABCDEF0123"},
    };
    for (const auto& c : cases) {
        const Bytes key = hex(c.key);
        Bytes want;
        ASSERT_EQ(desCipher(c.mode, key, data, want), 0) << c.key;
        // longer starts with more bytes than the result, and roomy with fewer bytes but enough
        // capacity. Both must end equal to want, so the result must replace the old contents
        // rather than append to them or keep a tail.
        Bytes longer(64, 0xAA);
        Bytes roomy(3, 0xAA);
        roomy.reserve(128);
        Bytes inPlace = data;
        Bytes keyAsOut = key;
        EXPECT_EQ(desCipher(c.mode, key, data, longer), 0);
        EXPECT_EQ(desCipher(c.mode, key, data, roomy), 0);
        // The same vector is input and output, so the result must come out right even though
        // writing it overwrites the data being read.
        EXPECT_EQ(desCipher(c.mode, key, inPlace, inPlace), 0);
        // The key vector is the output here, so the key must still yield the right result although
        // its vector is overwritten.
        EXPECT_EQ(desCipher(c.mode, keyAsOut, data, keyAsOut), 0);
        EXPECT_EQ(longer, want) << c.key << ": longer output vector";
        EXPECT_EQ(roomy, want) << c.key << ": shorter output vector with room";
        EXPECT_EQ(inPlace, want) << c.key << ": data vector as output";
        EXPECT_EQ(keyAsOut, want) << c.key << ": key vector as output";
    }
}

// The cases pin down the order of checks. Empty key or data, or data that is not a multiple of 8
// bytes, gives DATA_LENGTH even when the mode is also bad. Next an unknown mode gives PARAMETER,
// and then a key length wrong for the mode gives DATA_LENGTH.
TEST(Des, ChecksInOrder) {
    const Bytes k8(8, 0x11), k16(16, 0x22), k24(24, 0x33), k12(12, 0x44), d16(16, 0x55);
    struct Case {
        const char* what;
        int mode;
        Bytes key;
        Bytes data;
        int rc;
    };
    // 0x101 succeeds as mode 1, so only the low 8 bits of the mode are looked at.
    const Case cases[] = {
        {"empty key", 1, {}, d16, yk::err::DATA_LENGTH},
        {"empty data", 1, k8, {}, yk::err::DATA_LENGTH},
        {"empty key before bad mode", 2, {}, d16, yk::err::DATA_LENGTH},
        {"12 data bytes", 1, k8, Bytes(12, 1), yk::err::DATA_LENGTH},
        {"12 data bytes before bad mode", 2, k8, Bytes(12, 1), yk::err::DATA_LENGTH},
        {"mode 2", 2, k8, d16, yk::err::PARAMETER},
        {"mode 0x12", 0x12, k16, d16, yk::err::PARAMETER},
        {"mode 1 with 16-byte key", 1, k16, d16, yk::err::DATA_LENGTH},
        {"mode 0 with 24-byte key", 0, k24, d16, yk::err::DATA_LENGTH},
        {"mode 17 with 8-byte key", 0x11, k8, d16, yk::err::DATA_LENGTH},
        {"mode 16 with 12-byte key", 0x10, k12, d16, yk::err::DATA_LENGTH},
        {"mode uses low 8 bits", 0x101, k8, d16, 0},
        {"mode 16 with 24-byte key", 0x10, k24, d16, 0},
    };
    for (const auto& c : cases) {
        // A one-byte sentinel shows whether a failing call touched the output.
        Bytes out = {0xEE};
        EXPECT_EQ(desCipher(c.mode, c.key, c.data, out), c.rc) << c.what;
        if (c.rc < 0) {
            EXPECT_EQ(out, Bytes{0xEE}) << c.what;  // untouched on failure
        } else {
            // On success the output holds exactly one result byte per data byte.
            EXPECT_EQ(out.size(), c.data.size()) << c.what;
        }
    }
}

// desCipherHex returns the number of hex characters written, 16 for one block. It accepts colon
// separators, but they count toward the text length, which must be even: the key below has a
// trailing colon and works, while the same text without it fails.
TEST(Des, HexVariant) {
    std::string out = "keep";
    EXPECT_EQ(desCipherHex(1, "01:23:45:67:89:ab:cd:ef:", "4E6F772069732074", out), 16);
    EXPECT_EQ(out, "3FA40E8A984D4815");
    struct Case {
        const char* key;
        const char* data;
        int mode;
        int rc;
    };
    const Case cases[] = {
        {"0123456789ABCDEF", "4E6F77206973207", 1, yk::err::DATA_LENGTH},   // odd data text
        {"0123456789ABCDE", "4E6F772069732074", 1, yk::err::DATA_LENGTH},   // odd key text
        {"01:23:45:67:89:AB:CD:EF", "4E6F772069732074", 1, yk::err::DATA_LENGTH},  // separators count
        {"0123456789ABCDEF", "", 1, yk::err::DATA_LENGTH},
        {"zz", "4E6F772069732074", 1, yk::err::DATA_LENGTH},                // no key byte
        {"0123456789ABCDEF", "4E6F7720697320", 1, yk::err::DATA_LENGTH},   // 7 bytes
        {"0123456789ABCDEF", "4E6F772069732074", 5, yk::err::PARAMETER},
    };
    for (const auto& c : cases) {
        std::string o = "keep";
        EXPECT_EQ(desCipherHex(c.mode, c.key, c.data, o), c.rc) << c.key << " / " << c.data;
        // Every failure leaves the output string as it was.
        EXPECT_EQ(o, "keep");
    }
}

}  // namespace
