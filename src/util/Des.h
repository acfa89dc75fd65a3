#pragma once
#include <cstdint>
#include <string>

#include "util/Bytes.h"

namespace yk::util {

enum DesMode : std::uint8_t {
    kDesDecrypt = 0x00,
    kDesEncrypt = 0x01,
    kTripleDesDecrypt = 0x10,
    kTripleDesEncrypt = 0x11,
};

// DES / triple DES (EDE; 16- or 24-byte keys) in ECB over whole 8-byte
// blocks. Returns 0 and exactly data.size() bytes in out, or -12 (bad key
// or data length), -8 (unknown mode), -13 (cipher failure). out may be the
// data vector itself (processed in place) or the key vector.
int desCipher(int mode, const Bytes& key, const Bytes& data, Bytes& out);
// The same on hex text; returns the length of the result text or a code.
int desCipherHex(int mode, const std::string& keyHex, const std::string& dataHex,
                 std::string& outHex);

// One DES block with a prepared key schedule, for callers that run many
// blocks under one key (the enciphered envelope).
class DesKey {
public:
    explicit DesKey(const std::uint8_t key[8]);
    void encryptBlock(const std::uint8_t in[8], std::uint8_t out[8]) const;
    void decryptBlock(const std::uint8_t in[8], std::uint8_t out[8]) const;

private:
    // Sixteen round keys, two words each, in the layout the rounds read.
    std::uint32_t schedule_[32];
};

}  // namespace yk::util
