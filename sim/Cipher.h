#pragma once
// The enciphered envelope's block cipher: two-key triple DES (EDE), ECB mode.
// K1 is the device's fixed key, K2 the exchange key it handed out last.
// Also DES / triple DES in ECB mode with keys of any of the usual lengths.

#include <array>
#include <cstdint>

#include "Wire.h"

namespace ykvr {

using DesKey = std::array<std::uint8_t, 8>;

// The fixed first key, the 8 ASCII bytes "Jq7#Lr2%".
extern const DesKey kEnvelopeKey1;

// Both functions need a length that is a multiple of 8; they return false
// (and leave `out` empty) otherwise.
bool ede2Encrypt(const DesKey& k1, const DesKey& k2, const Bytes& in, Bytes& out);
bool ede2Decrypt(const DesKey& k1, const DesKey& k2, const Bytes& in, Bytes& out);

// DES in ECB mode with a key of 8 bytes (single DES), 16 bytes (two-key
// triple DES, EDE with K1 K2 K1) or 24 bytes (three-key EDE). They return
// false (and leave `out` empty) for any other key length or when `in` is not
// whole 8-byte blocks. The PIN pad enciphers its PIN blocks with them.
bool desEcbEncrypt(const Bytes& key, const Bytes& in, Bytes& out);
bool desEcbDecrypt(const Bytes& key, const Bytes& in, Bytes& out);

}  // namespace ykvr
