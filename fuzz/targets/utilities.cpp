// The utility exports over arbitrary caller text and bytes: hex decoding
// and encoding, DES and triple DES, the error messages, sector numbers and
// the MAC entry points. No device is involved; an input is
//
//   operation | 4 parameter bytes | text (or bytes)
//
// and the text ends at its first NUL, as a C string does.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "common/Harness.h"
#include "api/OutputLimits.h"
#include "common/Outputs.h"
#include "ykReader.h"

namespace yk::fuzz {

namespace {

// Parsed once per input by runUtilities and handed by reference to one operation.
struct Input {
    std::uint8_t p[4] = {};
    Bytes rest;         // the bytes after the parameters
    std::string text;   // the same up to the first NUL

    // The four parameter bytes are read big-endian: {0xFF, 0xFF, 0xFF, 0xCC} gives 0xFFFFFFCC,
    // which is −52 as an int32_t.
    std::int32_t word() const {
        return static_cast<std::int32_t>((static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
    }
    // Key bytes (keyLength of them, from the rest, zero-filled) and the data after them.
    void split(std::size_t keyLength, Bytes& key, Bytes& data) const {
        // A short rest gives a zero-padded key. With keyLength 8 and 5 bytes left, the key is
        // those 5 bytes and 3 zeros, and the data is empty. A keyLength of 0 leaves all the bytes
        // as data.
        const std::size_t fromRest = std::min(keyLength, rest.size());
        key.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(fromRest));
        key.resize(keyLength, 0);
        data.assign(rest.begin() + static_cast<std::ptrdiff_t>(fromRest), rest.end());
    }
};

// The DES modes, and one that is none of them.
int desMode(const Input& in) {
    // p[0] from 0 to 3 maps to a table mode, and any other value is passed through as it is. For
    // example, 7 stays 7.
    static const int kModes[] = {0x00, 0x01, 0x10, 0x11};
    return in.p[0] < 4 ? kModes[in.p[0]] : in.p[0];
}

void hexToBin(const Input& in) {
    // Length 0: the whole text; else at most that many characters of it.
    const int length = in.p[0];
    // The room is half of the characters taken. The text "0123456789ABCDEF" with length 0 gives 8
    // bytes, and "01 23-45:67" with length 5 gives 2.
    const std::size_t take = length == 0 ? in.text.size() : std::min<std::size_t>(length, in.text.size());
    OutBuffer out(take / 2);
    // The raw length, not take, is passed on, so 0 still means the whole text to the export.
    const int rc = HexToBin(in.text.c_str(), out.bytes(), length);
    checkBytesCount(out, "HexToBin", rc);
}

void ascHex(const Input& in) {
    // The room is p[0] bytes whatever the text's length. The seed "A1B" with 2 asks for more than
    // two whole pairs' worth of text.
    const int count = in.p[0];
    OutBuffer out(static_cast<std::size_t>(count));
    const int rc = asc_hex(in.text.c_str(), out.bytes(), count);
    checkBytesCount(out, "asc_hex", rc);
}

void extAscToHex(const Input& in) {
    // The room is text.size() / 2 rounded down: "0a1B 2c", 7 characters, gives 3 bytes.
    OutBuffer out(in.text.size() / 2);
    const int rc = yk_ext_ascToHex(in.text.c_str(), in.p[0], out.bytes());
    checkBytesStatus(out, "yk_ext_ascToHex", rc);
}

// Hex text of `count` bytes: 2 x count characters and the NUL.
template <typename Fn>
void encodeHex(const char* function, const Input& in, Fn&& fn) {
    // The count is capped at the bytes present, so the encoder never reads past rest. Three bytes
    // give a room of 7 characters.
    const int count = static_cast<int>(std::min<std::size_t>(in.p[0], in.rest.size()));
    OutBuffer out(2 * static_cast<std::size_t>(count) + 1);
    const int rc = fn(in.rest.data(), count, out.text());
    checkBytesStatus(out, function, rc);
    // The NUL at index 2 × count is checked only on success. A failing call may leave the text
    // unended.
    if (rc >= 0) {
        if (out.bytes()[2 * count] != '\0') {
            outputFault(function, "did not end its text after 2 x count characters", 2 * count, out.room(), rc);
        }
    }
}

// The argument order differs from the other two encoders. Each lambda reorders them to the common
// (data, count, text) shape.
void extHexToAsc(const Input& in) {
    encodeHex("yk_ext_hexToAsc", in,
              [](const unsigned char* d, int n, char* t) { return yk_ext_hexToAsc(d, n, t); });
}

void binToHex(const Input& in) {
    encodeHex("BinToHex", in, [](const unsigned char* d, int n, char* t) { return BinToHex(d, t, n); });
}

void hexAsc(const Input& in) {
    encodeHex("hex_asc", in, [](const unsigned char* d, int n, char* t) { return hex_asc(d, t, n); });
}

void entrdes(const Input& in) {
    Bytes key;
    Bytes data;
    // The key length is p[1] % 25, so 0 to 24 bytes: 24 stays 24 and 25 becomes 0.
    in.split(in.p[1] % 25, key, data);
    // The output room equals the data length.
    OutBuffer out(data.size());
    const int rc = ykEntrdes(static_cast<unsigned char>(desMode(in)), key.data(), static_cast<int>(key.size()),
                             data.data(), static_cast<int>(data.size()), out.bytes());
    checkBytesStatus(out, "ykEntrdes", rc);
}

void entrdesHex(const Input& in) {
    // The first p[1] % 49 characters are the key, the rest the data.
    const std::size_t keyLength = std::min<std::size_t>(in.p[1] % 49, in.text.size());
    const std::string key = in.text.substr(0, keyLength);
    const std::string data = in.text.substr(keyLength);
    OutBuffer out(data.size() + 1);
    const int rc = ykEntrdes_HEX(static_cast<unsigned char>(desMode(in)), key.c_str(), data.c_str(), out.text());
    checkText(out, "ykEntrdes_HEX", rc);
}

void desLegacy(const Input& in) {
    Bytes key;
    Bytes data;
    in.split(in.p[1] % 25, key, data);
    OutBuffer out(data.size());
    // The low bit of p[0] chooses the direction, so 1 encrypts and 0 decrypts.
    const bool encrypt = in.p[0] & 1;
    const auto keyLength = static_cast<unsigned short>(key.size());
    const int rc = encrypt ? DES_Encrypt(key.data(), keyLength, data.data(), static_cast<int>(data.size()), out.bytes())
                           : DES_Decrypt(key.data(), keyLength, data.data(), static_cast<int>(data.size()), out.bytes());
    checkBytesStatus(out, encrypt ? "DES_Encrypt" : "DES_Decrypt", rc);
}

void icCipher(const Input& in) {
    Bytes key;
    Bytes data;
    // The key is always 8 bytes, zero-filled when rest is shorter, and every byte after the key is
    // data.
    in.split(8, key, data);
    OutBuffer out(data.size());
    const bool encrypt = in.p[0] & 1;
    const auto length = static_cast<unsigned short>(data.size());
    const int rc = encrypt ? ic_encrypt(key.data(), data.data(), length, out.bytes())
                           : ic_decrypt(key.data(), data.data(), length, out.bytes());
    checkBytesStatus(out, encrypt ? "ic_encrypt" : "ic_decrypt", rc);
}

void errorText(const Input& in) {
    OutBuffer out(yk::api::limit::kErrorText);
    // The second argument is the first rest byte, or 0 when nothing follows the parameters.
    getErrDescription(in.word(), in.rest.empty() ? 0 : in.rest[0], out.text());
    checkRoom(out, "getErrDescription", 0);
    // The NUL is searched for only within the room, so a missing one is caught without reading
    // past the buffer.
    const std::size_t length = strnlen(out.text(), out.room());
    if (length == out.room()) {
        outputFault("getErrDescription", "left its text without a NUL", length, out.room(), in.word());
    }
    // Bytes after the NUL and its one following position must keep their initial state.
    expectUntouchedFrom(out, length + 1, "getErrDescription", "wrote past the end of its text", in.word());
}

void blockOfSector(const Input& in) {
    const int block = ykMifareBlockAbs(in.word());
    // Only the upper bound is checked, and negative results are not flagged.
    if (block >= 256) {
        outputFault("ykMifareBlockAbs", "returned a block beyond a 4K card", 0, 0, block);
    }
}

// The MAC entry points compute nothing and write nothing.
void mac(const Input& in) {
    Bytes key;
    Bytes data;
    in.split(in.p[1] % 25, key, data);
    OutBuffer out(8);
    // The low bit of p[2] picks the hex variant, which gets the whole text as both key and data.
    const int rc = in.p[2] & 1 ? ykCalMac_HEX(in.p[0], in.text.c_str(), in.text.c_str(), out.text())
                               : ykCalMac(in.p[0], key.data(), static_cast<int>(key.size()), data.data(),
                                          static_cast<int>(data.size()), out.bytes());
    // Checking from offset 0 requires all 8 bytes of the room to stay as they were, whichever
    // variant ran.
    expectUntouchedFrom(out, 0, "ykCalMac", "wrote its output", rc);
}

// A position in this table is the operation byte modulo 13, which is what the seeds' first
// argument uses: 0 is hexToBin and 12 is mac.
void (*const kOperations[])(const Input&) = {
    hexToBin, ascHex, extAscToHex, extHexToAsc, binToHex, hexAsc, entrdes,
    entrdesHex, desLegacy, icCipher, errorText, blockOfSector, mac,
};

void runUtilities(const std::uint8_t* data, std::size_t size) {
    // An input needs the operation byte and all four parameter bytes, so anything shorter is
    // skipped.
    if (size < 5) {
        return;
    }
    Input in;
    std::memcpy(in.p, data + 1, sizeof in.p);
    in.rest.assign(data + 5, data + size);
    // strnlen is bounded by size − 5, so text stops at the first NUL or at the input's end,
    // whichever comes first.
    in.text.assign(reinterpret_cast<const char*>(data + 5), strnlen(reinterpret_cast<const char*>(data + 5), size - 5));
    kOperations[data[0] % (sizeof kOperations / sizeof kOperations[0])](in);
}

// Lays out the same operation | parameters | rest format that runUtilities parses.
Bytes seed(std::uint8_t operation, const std::array<std::uint8_t, 4>& parameters, const std::string& rest) {
    Bytes out;
    out.reserve(1 + parameters.size() + rest.size());
    out.push_back(operation);
    for (std::uint8_t p : parameters) {
        out.push_back(p);
    }
    for (char c : rest) {
        out.push_back(static_cast<std::uint8_t>(c));
    }
    return out;
}

}  // namespace

const Target& utilitiesTarget() {
    // The explicit length 8 keeps every byte of the key in the string.
    static const std::string key8("\x01\x23\x45\x67\x89\xAB\xCD\xEF", 8);
    static const Target target{
        "utilities",
        runUtilities,
        {
            seed(0, {0, 0, 0, 0}, "0123456789ABCDEF"),
            seed(0, {5, 0, 0, 0}, "01 23-45:67"),
            seed(1, {3, 0, 0, 0}, "A1B2C3"),
            seed(1, {2, 0, 0, 0}, "A1B"),
            seed(2, {2, 0, 0, 0}, "0a1B 2c"),
            seed(2, {3, 0, 0, 0}, "0a1B2c"),
            seed(3, {3, 0, 0, 0}, "\x01\x02\xFF"),
            seed(4, {4, 0, 0, 0}, "\xDE\xAD\xBE\xEF"),
            seed(5, {2, 0, 0, 0}, "\x12\x34"),
            seed(6, {1, 8, 0, 0}, key8 + std::string(16, 'A')),
            seed(6, {3, 16, 0, 0}, key8 + key8 + std::string(8, 'B')),
            seed(6, {2, 24, 0, 0}, key8 + key8 + key8 + std::string(8, 'C')),
            seed(7, {1, 16, 0, 0}, "0123456789ABCDEF0000000000000000"),
            seed(7, {3, 32, 0, 0}, "0123456789ABCDEFFEDCBA98765432100011223344556677"),
            seed(8, {1, 8, 0, 0}, key8 + std::string(8, 'D')),
            seed(9, {0, 0, 0, 0}, key8 + std::string(8, 'E')),
            seed(10, {0xFF, 0xFF, 0xFF, 0xCC}, std::string(1, '\0')),
            seed(10, {0xFF, 0xFF, 0xFF, 0xC1}, "\x01"),
            seed(11, {0, 0, 0, 39}, ""),
            seed(12, {1, 8, 1, 0}, key8 + std::string(8, 'F')),
        },
    };
    return target;
}

}  // namespace yk::fuzz
