/*
 * Block ciphering in ECB mode over OpenSSL's DES primitives. ede2 runs two-key triple DES from two
 * separate 8-byte keys, and desEcb picks single, two-key or three-key DES from one key buffer by
 * its length. The four public functions only fix the direction. Each 8-byte block is ciphered on
 * its own, so equal input blocks give equal output blocks.
 */
#include "Cipher.h"

#include <openssl/des.h>

namespace ykvr {

const DesKey kEnvelopeKey1 = {'J', 'q', '7', '#', 'L', 'r', '2', '%'};

namespace {

bool ede2(const DesKey& k1, const DesKey& k2, const Bytes& in, Bytes& out, int enc) {
    out.clear();
    if (in.size() % 8 != 0) return false;
    DES_cblock c1, c2;
    for (int i = 0; i < 8; ++i) {
        c1[i] = k1[i];
        c2[i] = k2[i];
    }
    // Unchecked schedules: the keys are used as given, parity bits ignored.
    DES_key_schedule s1, s2;
    DES_set_key_unchecked(&c1, &s1);
    DES_set_key_unchecked(&c2, &s2);
    out.resize(in.size());
    for (std::size_t off = 0; off < in.size(); off += 8) {
        DES_cblock blockIn, blockOut;
        for (int i = 0; i < 8; ++i) blockIn[i] = in[off + i];
        // Schedule s1 is passed as both the first and the third key, which turns the three-key
        // call into two-key EDE (K1 K2 K1).
        DES_ecb3_encrypt(&blockIn, &blockOut, &s1, &s2, &s1, enc);
        for (int i = 0; i < 8; ++i) out[off + i] = blockOut[i];
    }
    return true;
}

DES_key_schedule schedule(const Bytes& key, std::size_t at) {
    DES_cblock c;
    for (std::size_t i = 0; i < 8; ++i) c[i] = key[at + i];
    DES_key_schedule s;
    DES_set_key_unchecked(&c, &s);
    return s;
}

bool desEcb(const Bytes& key, const Bytes& in, Bytes& out, int enc) {
    out.clear();
    if (in.size() % 8 != 0 || (key.size() != 8 && key.size() != 16 && key.size() != 24)) return false;
    DES_key_schedule s1 = schedule(key, 0);
    // A 16-byte key splits into K1 = bytes 0..7 and K2 = bytes 8..15, and K3 falls back to K1 on
    // the next line. A 24-byte key takes K3 from bytes 16..23. An 8-byte key leaves s2 and s3
    // unused.
    DES_key_schedule s2 = key.size() >= 16 ? schedule(key, 8) : s1;
    DES_key_schedule s3 = key.size() == 24 ? schedule(key, 16) : s1;
    out.resize(in.size());
    for (std::size_t off = 0; off < in.size(); off += 8) {
        DES_cblock blockIn, blockOut;
        for (int i = 0; i < 8; ++i) blockIn[i] = in[off + i];
        if (key.size() == 8)
            DES_ecb_encrypt(&blockIn, &blockOut, &s1, enc);
        else
            DES_ecb3_encrypt(&blockIn, &blockOut, &s1, &s2, &s3, enc);
        for (int i = 0; i < 8; ++i) out[off + i] = blockOut[i];
    }
    return true;
}

}  // namespace

bool desEcbEncrypt(const Bytes& key, const Bytes& in, Bytes& out) { return desEcb(key, in, out, DES_ENCRYPT); }

bool desEcbDecrypt(const Bytes& key, const Bytes& in, Bytes& out) { return desEcb(key, in, out, DES_DECRYPT); }

bool ede2Encrypt(const DesKey& k1, const DesKey& k2, const Bytes& in, Bytes& out) {
    return ede2(k1, k2, in, out, DES_ENCRYPT);
}

bool ede2Decrypt(const DesKey& k1, const DesKey& k2, const Bytes& in, Bytes& out) {
    return ede2(k1, k2, in, out, DES_DECRYPT);
}

}  // namespace ykvr
