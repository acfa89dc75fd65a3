#include "util/Des.h"

#include <cstddef>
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

// PC-1 never picks a parity bit (the last bit of each key byte): the key
// schedule indexes its tables by the seven other bits.
constexpr bool pc1SkipsParityBits() {
    for (int i = 0; i < 56; ++i) {
        if (kPC1[i] % 8 == 0) return false;
    }
    return true;
}
static_assert(pc1SkipsParityBits(), "PC-1 table damaged");

// Working representation.
//
// A block is two 32-bit halves. Inside the rounds both halves are held
// rotated right by one bit: the expansion E then reads S-boxes 1, 3, 5, 7
// as the disjoint 6-bit fields at bits 26, 18, 10, 2 of the half, and
// S-boxes 8, 2, 4, 6 as the same fields of the half rotated right by four
// more. A round key is two words laid out to match: the "even" word holds
// the subkey groups of S-boxes 1, 3, 5, 7 at bits 26, 18, 10, 2, the "odd"
// word those of S-boxes 8, 2, 4, 6. A key schedule is sixteen such pairs,
// round 1 first; decryption walks it backwards.

using Schedule = std::uint32_t[32];

// Bit offset of subkey group g (S-box g + 1) in its round-key word: even
// groups in the even word, odd groups in the odd one.
constexpr int kGroupShift[8] = {26, 18, 18, 10, 10, 2, 2, 26};

struct Tables {
    // Per S-box, S then P of each 6-bit input, rotated right by one.
    std::uint32_t sp[8][64];
    // PC-1 per key byte, indexed by the byte without its parity bit:
    // C in bits 32..59, D in bits 0..27.
    std::uint64_t pc1[8][128];
    // PC-2 per 7-bit quarter of C (resp. D), most significant quarter
    // first: the round key with the even word in the high half.
    std::uint64_t pc2c[4][128];
    std::uint64_t pc2d[4][128];
};

constexpr Tables buildTables() {
    Tables t{};
    for (int box = 0; box < 8; ++box) {
        for (int in = 0; in < 64; ++in) {
            const int row = ((in >> 4) & 2) | (in & 1);
            const int col = (in >> 1) & 0xF;
            const std::uint32_t pre = std::uint32_t{kS[box][row * 16 + col]} << (28 - 4 * box);
            std::uint32_t out = 0;
            for (int i = 0; i < 32; ++i) {
                if ((pre >> (32 - kP[i])) & 1) out |= std::uint32_t{1} << (31 - i);
            }
            t.sp[box][in] = (out >> 1) | (out << 31);
        }
    }

    for (int byte = 0; byte < 8; ++byte) {
        for (int v = 0; v < 128; ++v) {
            const int value = v << 1;
            std::uint64_t cd = 0;
            for (int i = 0; i < 56; ++i) {
                const int src = kPC1[i] - 1;
                if (src / 8 == byte && ((value >> (7 - src % 8)) & 1)) {
                    cd |= std::uint64_t{1} << (i < 28 ? 32 + 27 - i : 55 - i);
                }
            }
            t.pc1[byte][v] = cd;
        }
    }

    // PC-2 output bit j (0..47) is bit 5 - j % 6 of group j / 6; outputs
    // 0..23 come from C, 24..47 from D.
    for (int quarter = 0; quarter < 4; ++quarter) {
        for (int v = 0; v < 128; ++v) {
            for (int j = 0; j < 48; ++j) {
                const int src = (j < 24 ? kPC2[j] : kPC2[j] - 28) - 1;  // 0 = MSB of C or D
                if (src / 7 != quarter || !((v >> (6 - src % 7)) & 1)) continue;
                const int g = j / 6;
                const int bit = kGroupShift[g] + 5 - j % 6 + (g % 2 ? 0 : 32);
                (j < 24 ? t.pc2c : t.pc2d)[quarter][v] |= std::uint64_t{1} << bit;
            }
        }
    }
    return t;
}

constexpr Tables kTables = buildTables();

// Exchanges the bits of b selected by mask with those of a n places higher.
constexpr void deltaSwap(std::uint32_t& a, std::uint32_t& b, int n, std::uint32_t mask) {
    const std::uint32_t t = ((a >> n) ^ b) & mask;
    b ^= t;
    a ^= t << n;
}

// IP on the halves of a block (l from its first four bytes), as five bit
// exchanges; FP undoes them in reverse order.
constexpr void initialPermutation(std::uint32_t& l, std::uint32_t& r) {
    deltaSwap(l, r, 4, 0x0F0F0F0Fu);
    deltaSwap(l, r, 16, 0x0000FFFFu);
    deltaSwap(r, l, 2, 0x33333333u);
    deltaSwap(r, l, 8, 0x00FF00FFu);
    deltaSwap(l, r, 1, 0x55555555u);
}

constexpr void finalPermutation(std::uint32_t& l, std::uint32_t& r) {
    deltaSwap(l, r, 1, 0x55555555u);
    deltaSwap(r, l, 8, 0x00FF00FFu);
    deltaSwap(r, l, 2, 0x33333333u);
    deltaSwap(l, r, 16, 0x0000FFFFu);
    deltaSwap(l, r, 4, 0x0F0F0F0Fu);
}

// The exchanges against the IP table, bit by bit, and FP as its inverse.
constexpr bool permutationsMatchTable() {
    for (int bit = 0; bit < 64; ++bit) {
        const std::uint64_t x = std::uint64_t{1} << bit;
        std::uint64_t want = 0;
        for (int i = 0; i < 64; ++i) {
            if ((x >> (64 - kIP[i])) & 1) want |= std::uint64_t{1} << (63 - i);
        }
        std::uint32_t l = static_cast<std::uint32_t>(x >> 32);
        std::uint32_t r = static_cast<std::uint32_t>(x);
        initialPermutation(l, r);
        if (((std::uint64_t{l} << 32) | r) != want) return false;
        finalPermutation(l, r);
        if (((std::uint64_t{l} << 32) | r) != x) return false;
    }
    return true;
}
static_assert(permutationsMatchTable(), "IP / FP exchanges wrong");

inline std::uint32_t rotl28(std::uint32_t x, int s) { return ((x << s) | (x >> (28 - s))) & 0x0FFFFFFFu; }

void makeSchedule(const std::uint8_t key[8], Schedule& ks) {
    const auto& t = kTables;
    std::uint64_t cd = 0;
    for (int i = 0; i < 8; ++i) cd |= t.pc1[i][key[i] >> 1];
    std::uint32_t c = static_cast<std::uint32_t>(cd >> 32);
    std::uint32_t d = static_cast<std::uint32_t>(cd);
    for (int round = 0; round < 16; ++round) {
        c = rotl28(c, kShifts[round]);
        d = rotl28(d, kShifts[round]);
        const std::uint64_t k = t.pc2c[0][c >> 21] | t.pc2c[1][(c >> 14) & 0x7F] |
                                t.pc2c[2][(c >> 7) & 0x7F] | t.pc2c[3][c & 0x7F] |
                                t.pc2d[0][d >> 21] | t.pc2d[1][(d >> 14) & 0x7F] |
                                t.pc2d[2][(d >> 7) & 0x7F] | t.pc2d[3][d & 0x7F];
        ks[2 * round] = static_cast<std::uint32_t>(k >> 32);
        ks[2 * round + 1] = static_cast<std::uint32_t>(k);
    }
}

// Round function on a half held rotated, with round key k[0] (even word),
// k[1] (odd word); the result is rotated likewise.
inline std::uint32_t feistel(std::uint32_t r, const std::uint32_t* k) {
    const auto& sp = kTables.sp;
    const std::uint32_t u = r ^ k[0];
    const std::uint32_t v = ((r >> 4) | (r << 28)) ^ k[1];
    return sp[0][u >> 26] | sp[2][(u >> 18) & 0x3F] | sp[4][(u >> 10) & 0x3F] |
           sp[6][(u >> 2) & 0x3F] | sp[7][v >> 26] | sp[1][(v >> 18) & 0x3F] |
           sp[3][(v >> 10) & 0x3F] | sp[5][(v >> 2) & 0x3F];
}

// Sixteen rounds on each of a few independent blocks side by side (the
// lanes J): a round's table look-ups wait for the previous round's result,
// so a lone block leaves the processor mostly idle. The halves are not
// exchanged after the last round: the result is (L16, R16) in (l, r).
template <bool kBackwards, std::size_t... J>
inline void rounds(const Schedule& ks, std::uint32_t (&l)[sizeof...(J)], std::uint32_t (&r)[sizeof...(J)],
                   std::index_sequence<J...>) {
    for (int i = 0; i < 16; i += 2) {
        const std::uint32_t* ka = ks + 2 * (kBackwards ? 15 - i : i);
        const std::uint32_t* kb = ks + 2 * (kBackwards ? 14 - i : i + 1);
        ((l[J] ^= feistel(r[J], ka)), ...);
        ((r[J] ^= feistel(l[J], kb)), ...);
    }
}

inline std::uint32_t load32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

inline void store32(std::uint8_t* p, std::uint32_t x) {
    p[0] = static_cast<std::uint8_t>(x >> 24);
    p[1] = static_cast<std::uint8_t>(x >> 16);
    p[2] = static_cast<std::uint8_t>(x >> 8);
    p[3] = static_cast<std::uint8_t>(x);
}

inline void enterBlock(const std::uint8_t* in, std::uint32_t& l, std::uint32_t& r) {
    l = load32(in);
    r = load32(in + 4);
    initialPermutation(l, r);
    l = (l >> 1) | (l << 31);
    r = (r >> 1) | (r << 31);
}

// Output of the last stage, (L16, R16) in (l, r): FP of R16 L16.
inline void leaveBlock(std::uint32_t l, std::uint32_t r, std::uint8_t* out) {
    l = (l << 1) | (l >> 31);
    r = (r << 1) | (r >> 31);
    finalPermutation(r, l);
    store32(out, r);
    store32(out + 4, l);
}

// Blocks taken side by side in the loops below (of one to four, four ran
// fastest on x86-64); the rest go one at a time.
constexpr std::size_t kLanes = 4;

// Consecutive blocks, one per lane; all are read before any is written, so
// in and out may be the same buffer.
template <bool kDecrypt, std::size_t... J>
inline void singleLanes(const Schedule& ks, const std::uint8_t* in, std::uint8_t* out,
                        std::index_sequence<J...> lanes) {
    std::uint32_t l[sizeof...(J)];
    std::uint32_t r[sizeof...(J)];
    (enterBlock(in + 8 * J, l[J], r[J]), ...);
    rounds<kDecrypt>(ks, l, r, lanes);
    (leaveBlock(l[J], r[J], out + 8 * J), ...);
}

// Triple DES, EDE: E(k1) D(k2) E(k3) to encrypt, D(k3) E(k2) D(k1) to
// decrypt. One IP and one FP per block: FP of a stage followed by IP of the
// next leaves only the exchange of the halves, done by swapping the roles
// of l and r for the middle stage.
template <bool kDecrypt, std::size_t... J>
inline void tripleLanes(const Schedule& k1, const Schedule& k2, const Schedule& k3,
                        const std::uint8_t* in, std::uint8_t* out, std::index_sequence<J...> lanes) {
    std::uint32_t l[sizeof...(J)];
    std::uint32_t r[sizeof...(J)];
    (enterBlock(in + 8 * J, l[J], r[J]), ...);
    rounds<kDecrypt>(kDecrypt ? k3 : k1, l, r, lanes);
    rounds<!kDecrypt>(k2, r, l, lanes);
    rounds<kDecrypt>(kDecrypt ? k1 : k3, l, r, lanes);
    (leaveBlock(l[J], r[J], out + 8 * J), ...);
}

// ECB over n bytes (whole blocks).
template <bool kDecrypt>
void singleBlocks(const Schedule& ks, const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
    std::size_t off = 0;
    for (; n - off >= 8 * kLanes; off += 8 * kLanes) {
        singleLanes<kDecrypt>(ks, in + off, out + off, std::make_index_sequence<kLanes>{});
    }
    for (; off < n; off += 8) singleLanes<kDecrypt>(ks, in + off, out + off, std::index_sequence<0>{});
}

template <bool kDecrypt>
void tripleBlocks(const Schedule& k1, const Schedule& k2, const Schedule& k3, const std::uint8_t* in,
                  std::uint8_t* out, std::size_t n) {
    std::size_t off = 0;
    for (; n - off >= 8 * kLanes; off += 8 * kLanes) {
        tripleLanes<kDecrypt>(k1, k2, k3, in + off, out + off, std::make_index_sequence<kLanes>{});
    }
    for (; off < n; off += 8) {
        tripleLanes<kDecrypt>(k1, k2, k3, in + off, out + off, std::index_sequence<0>{});
    }
}

// Makes out as long as data for the result. Storage out already has is kept
// (nothing can fail then); otherwise a fresh buffer replaces it, so a
// failed allocation leaves out as it was. When out is the input itself the
// blocks are processed in place.
void sizeOutput(Bytes& out, const Bytes& data) {
    if (&out == &data) return;
    if (out.capacity() >= data.size()) {
        out.resize(data.size());
    } else {
        Bytes fresh(data.size());
        out.swap(fresh);
    }
}

bool isSingleMode(int mode) { return mode == kDesDecrypt || mode == kDesEncrypt; }
bool isTripleMode(int mode) { return mode == kTripleDesDecrypt || mode == kTripleDesEncrypt; }

}  // namespace

DesKey::DesKey(const std::uint8_t key[8]) : schedule_{} { makeSchedule(key, schedule_); }

void DesKey::encryptBlock(const std::uint8_t in[8], std::uint8_t out[8]) const {
    singleLanes<false>(schedule_, in, out, std::index_sequence<0>{});
}

void DesKey::decryptBlock(const std::uint8_t in[8], std::uint8_t out[8]) const {
    singleLanes<true>(schedule_, in, out, std::index_sequence<0>{});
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

    // One schedule per distinct key: a 16-byte key uses K1 again as K3.
    // The schedules are taken before out is touched (out may be the key),
    // and are plain computation: the cipher itself has no failure path.
    Schedule k1;
    Schedule k2;
    Schedule k3;
    makeSchedule(key.data(), k1);
    const bool triple = isTripleMode(m);
    if (triple) {
        makeSchedule(key.data() + 8, k2);
        if (key.size() == 24) makeSchedule(key.data() + 16, k3);
    }
    const Schedule& third = key.size() == 24 ? k3 : k1;

    sizeOutput(out, data);
    const std::uint8_t* src = data.data();
    std::uint8_t* dst = out.data();
    const std::size_t n = data.size();
    if (!triple) {
        if (m == kDesEncrypt) {
            singleBlocks<false>(k1, src, dst, n);
        } else {
            singleBlocks<true>(k1, src, dst, n);
        }
    } else if (m == kTripleDesEncrypt) {
        tripleBlocks<false>(k1, k2, third, src, dst, n);
    } else {
        tripleBlocks<true>(k1, k2, third, src, dst, n);
    }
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
