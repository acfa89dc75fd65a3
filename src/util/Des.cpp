#include "util/Des.h"

#include <array>
#include <utility>

#include "util/ErrorCodes.h"
#include "util/Hex.h"

namespace yk::util {

namespace {

// The DES tables, bit positions numbered from 1 at the most significant bit.

constexpr std::uint8_t kIP[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7,
};

constexpr std::uint8_t kP[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25,
};

constexpr std::uint8_t kPC1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4,
};

constexpr std::uint8_t kPC2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
    23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32,
};

constexpr std::uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// S-boxes: four rows of sixteen; the row is the outer two input bits, the
// column the inner four.
constexpr std::uint8_t kS[8][64] = {
    {14, 4,  13, 1,  2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0,  7,
     0,  15, 7,  4,  14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3,  8,
     4,  1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5,  0,
     15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7,  2,  13, 12, 0,  5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0,  1,  10, 6,  9,  11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8,  12, 6,  9,  3,  2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3,  4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2,  8,  5,  11, 12, 4,  15,
     13, 8,  11, 5,  6,  15, 0,  3,  4,  7,  2,  12, 1,  10, 14, 9,
     10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14, 5,  2,  8,  4,
     3,  15, 0,  6,  10, 1,  13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0,  14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9,  8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3,  0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7,  12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,
     13, 0,  11, 7,  4,  9,  1,  10, 14, 3,  5,  12, 2,  15, 8,  6,
     1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,  0,  5,  9,  2,
     6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8,  10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// Every S-box row is a permutation of 0..15: guards the table above
// against a mistyped entry.
constexpr bool sBoxRowsArePermutations() {
    for (int box = 0; box < 8; ++box) {
        for (int row = 0; row < 4; ++row) {
            unsigned seen = 0;
            for (int col = 0; col < 16; ++col) seen |= 1u << kS[box][row * 16 + col];
            if (seen != 0xFFFFu) return false;
        }
    }
    return true;
}
static_assert(sBoxRowsArePermutations(), "S-box table damaged");

// A permutation of 64 bits split into eight byte-indexed tables: the result
// is the OR of the eight entries picked by the input bytes.
using BytePermutation = std::array<std::array<std::uint64_t, 256>, 8>;

// Per S-box: the 32-bit round-function contribution (S-box then P) of each
// 6-bit input.
using SpTable = std::array<std::array<std::uint32_t, 64>, 8>;

struct Tables {
    BytePermutation ip{};
    BytePermutation fp{};
    SpTable sp{};
};

constexpr Tables buildTables() {
    Tables t{};
    // The final permutation is the inverse of the initial one.
    std::uint8_t fpMap[64] = {};
    for (int i = 0; i < 64; ++i) fpMap[kIP[i] - 1] = static_cast<std::uint8_t>(i + 1);

    for (int byte = 0; byte < 8; ++byte) {
        for (int value = 0; value < 256; ++value) {
            std::uint64_t ipOut = 0;
            std::uint64_t fpOut = 0;
            for (int i = 0; i < 64; ++i) {
                const int ipSrc = kIP[i] - 1;
                if (ipSrc / 8 == byte && ((value >> (7 - ipSrc % 8)) & 1)) {
                    ipOut |= std::uint64_t{1} << (63 - i);
                }
                const int fpSrc = fpMap[i] - 1;
                if (fpSrc / 8 == byte && ((value >> (7 - fpSrc % 8)) & 1)) {
                    fpOut |= std::uint64_t{1} << (63 - i);
                }
            }
            t.ip[byte][value] = ipOut;
            t.fp[byte][value] = fpOut;
        }
    }

    for (int box = 0; box < 8; ++box) {
        for (int in = 0; in < 64; ++in) {
            const int row = ((in >> 4) & 2) | (in & 1);
            const int col = (in >> 1) & 0xF;
            const std::uint32_t pre = std::uint32_t{kS[box][row * 16 + col]} << (28 - 4 * box);
            std::uint32_t out = 0;
            for (int i = 0; i < 32; ++i) {
                if ((pre >> (32 - kP[i])) & 1) out |= std::uint32_t{1} << (31 - i);
            }
            t.sp[box][in] = out;
        }
    }
    return t;
}

constexpr Tables kTables = buildTables();

std::uint64_t permute(const BytePermutation& table, std::uint64_t x) {
    return table[0][(x >> 56) & 0xFF] | table[1][(x >> 48) & 0xFF] |
           table[2][(x >> 40) & 0xFF] | table[3][(x >> 32) & 0xFF] |
           table[4][(x >> 24) & 0xFF] | table[5][(x >> 16) & 0xFF] |
           table[6][(x >> 8) & 0xFF] | table[7][x & 0xFF];
}

std::uint64_t loadBlock(const std::uint8_t in[8]) {
    std::uint64_t x = 0;
    for (int i = 0; i < 8; ++i) x = (x << 8) | in[i];
    return x;
}

void storeBlock(std::uint64_t x, std::uint8_t out[8]) {
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<std::uint8_t>(x);
        x >>= 8;
    }
}

// Round function. The expansion E is read as eight overlapping 6-bit
// windows of R rotated right by one; rk holds the eight 6-bit subkey
// groups one per byte, group 0 in the lowest byte.
inline std::uint32_t feistel(std::uint32_t r, std::uint64_t rk) {
    const std::uint32_t a = (r >> 1) | (r << 31);
    const auto& sp = kTables.sp;
    const auto k = [rk](int box) { return static_cast<std::uint32_t>(rk >> (8 * box)); };
    return sp[0][((a >> 26) ^ k(0)) & 0x3F] | sp[1][((a >> 22) ^ k(1)) & 0x3F] |
           sp[2][((a >> 18) ^ k(2)) & 0x3F] | sp[3][((a >> 14) ^ k(3)) & 0x3F] |
           sp[4][((a >> 10) ^ k(4)) & 0x3F] | sp[5][((a >> 6) ^ k(5)) & 0x3F] |
           sp[6][((a >> 2) ^ k(6)) & 0x3F] | sp[7][(((a << 2) | (a >> 30)) ^ k(7)) & 0x3F];
}

// Sixteen rounds over one block; the round keys are taken in reverse order
// for decryption.
std::uint64_t crypt(const std::uint64_t (&roundKeys)[16], std::uint64_t block, bool decrypt) {
    const std::uint64_t x = permute(kTables.ip, block);
    std::uint32_t l = static_cast<std::uint32_t>(x >> 32);
    std::uint32_t r = static_cast<std::uint32_t>(x);
    for (int i = 0; i < 16; i += 2) {
        l ^= feistel(r, roundKeys[decrypt ? 15 - i : i]);
        r ^= feistel(l, roundKeys[decrypt ? 14 - i : i + 1]);
    }
    // The halves are swapped after the last round.
    return permute(kTables.fp, (std::uint64_t{r} << 32) | l);
}

bool isSingleMode(int mode) { return mode == kDesDecrypt || mode == kDesEncrypt; }
bool isTripleMode(int mode) { return mode == kTripleDesDecrypt || mode == kTripleDesEncrypt; }

}  // namespace

DesKey::DesKey(const std::uint8_t key[8]) : roundKeys_{} {
    const std::uint64_t k = loadBlock(key);
    // PC-1 drops the parity bits and yields the two 28-bit registers C and D.
    std::uint64_t cd = 0;
    for (int i = 0; i < 56; ++i) cd = (cd << 1) | ((k >> (64 - kPC1[i])) & 1);
    std::uint32_t c = static_cast<std::uint32_t>(cd >> 28) & 0x0FFFFFFF;
    std::uint32_t d = static_cast<std::uint32_t>(cd) & 0x0FFFFFFF;

    for (int round = 0; round < 16; ++round) {
        const int s = kShifts[round];
        c = ((c << s) | (c >> (28 - s))) & 0x0FFFFFFF;
        d = ((d << s) | (d >> (28 - s))) & 0x0FFFFFFF;
        const std::uint64_t joined = (std::uint64_t{c} << 28) | d;
        std::uint64_t packed = 0;
        for (int i = 0; i < 48; ++i) {
            const std::uint64_t bit = (joined >> (56 - kPC2[i])) & 1;
            packed |= bit << (8 * (i / 6) + (5 - i % 6));
        }
        roundKeys_[round] = packed;
    }
}

void DesKey::encryptBlock(const std::uint8_t in[8], std::uint8_t out[8]) const {
    storeBlock(crypt(roundKeys_, loadBlock(in), false), out);
}

void DesKey::decryptBlock(const std::uint8_t in[8], std::uint8_t out[8]) const {
    storeBlock(crypt(roundKeys_, loadBlock(in), true), out);
}

int desCipher(int mode, const Bytes& key, const Bytes& data, Bytes& out) {
    if (key.empty() || data.empty()) return yk::err::DATA_LENGTH;
    if (data.size() % 8 != 0) return yk::err::DATA_LENGTH;
    const int m = mode & 0xFF;
    if (isSingleMode(m)) {
        if (key.size() != 8) return yk::err::DATA_LENGTH;
    } else if (isTripleMode(m)) {
        if (key.size() != 16 && key.size() != 24) return yk::err::DATA_LENGTH;
    } else {
        return yk::err::PARAMETER;
    }

    // K1, K2 and K3; a 16-byte key reuses K1 as K3. The schedules are plain
    // computation and cannot fail, so the cipher itself has no failure path.
    const DesKey k1(key.data());
    Bytes result(data.size());
    const std::uint8_t* src = data.data();
    std::uint8_t* dst = result.data();

    if (isSingleMode(m)) {
        for (std::size_t off = 0; off < data.size(); off += 8) {
            if (m == kDesEncrypt) {
                k1.encryptBlock(src + off, dst + off);
            } else {
                k1.decryptBlock(src + off, dst + off);
            }
        }
    } else {
        const DesKey k2(key.data() + 8);
        const DesKey k3(key.size() == 24 ? key.data() + 16 : key.data());
        std::uint8_t a[8];
        std::uint8_t b[8];
        for (std::size_t off = 0; off < data.size(); off += 8) {
            if (m == kTripleDesEncrypt) {
                k1.encryptBlock(src + off, a);
                k2.decryptBlock(a, b);
                k3.encryptBlock(b, dst + off);
            } else {
                k3.decryptBlock(src + off, a);
                k2.encryptBlock(a, b);
                k1.decryptBlock(b, dst + off);
            }
        }
    }
    out = std::move(result);
    return yk::err::OK;
}

int desCipherHex(int mode, const std::string& keyHex, const std::string& dataHex,
                 std::string& outHex) {
    if (keyHex.size() % 2 != 0 || dataHex.size() % 2 != 0) return yk::err::DATA_LENGTH;
    // A text that yields no byte leaves its vector empty, which the cipher
    // rejects with a length error.
    Bytes key;
    Bytes data;
    hexDecodeChecked(keyHex, key);
    hexDecodeChecked(dataHex, data);
    Bytes out;
    const int rc = desCipher(mode, key, data, out);
    if (rc < 0) return rc;
    return hexEncodeChecked(out, outHex);
}

}  // namespace yk::util
