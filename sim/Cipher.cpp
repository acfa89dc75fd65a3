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
        DES_ecb3_encrypt(&blockIn, &blockOut, &s1, &s2, &s1, enc);
        for (int i = 0; i < 8; ++i) out[off + i] = blockOut[i];
    }
    return true;
}

}  // namespace

bool ede2Encrypt(const DesKey& k1, const DesKey& k2, const Bytes& in, Bytes& out) {
    return ede2(k1, k2, in, out, DES_ENCRYPT);
}

bool ede2Decrypt(const DesKey& k1, const DesKey& k2, const Bytes& in, Bytes& out) {
    return ede2(k1, k2, in, out, DES_DECRYPT);
}

}  // namespace ykvr
