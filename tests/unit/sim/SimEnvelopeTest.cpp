// The enciphered envelope, device side. The host half is built here with
// OpenSSL's two-key triple DES (EVP, K1 || K2), independent of the
// simulator's own cipher code.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>

#include "SimTestUtil.h"

using namespace simtest;
using ykvr::VirtualReader;

namespace {

// First half of the two-key triple DES key; the second half is the eight-byte exchange key handed
// out for 0x0063.
const Bytes kK1 = text("Jq7#Lr2%");
const ykvr::DesKey kFixedKey = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18};

// ECB with padding off, so the input must be whole 8-byte blocks or the final step fails and this
// throws. out gets one spare block and is trimmed to the n + m bytes produced.
Bytes ede2(const Bytes& k2, const Bytes& in, bool encrypt) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                       EVP_CIPHER_CTX_free);
    const Bytes key = cat(kK1, k2);
    Bytes out(in.size() + 8);
    int n = 0, m = 0;
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_des_ede_ecb(), nullptr, key.data(), nullptr, encrypt) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n, &m) != 1)
        throw std::runtime_error("OpenSSL des-ede failed");
    out.resize(static_cast<std::size_t>(n + m));
    return out;
}

// Host side: length, body (code, sequence, data), zero fill to whole blocks.
Bytes seal(const Bytes& k2, std::uint16_t code, std::uint8_t seq, const Bytes& data) {
    // Big-endian: plain is the body length, then code, sequence and data, with zeros filling to a
    // multiple of 8. A command without data has body 3, plain 5, and is sealed as one 8-byte
    // block.
    Bytes body = cat({static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code), seq}, data);
    Bytes plain = cat({static_cast<std::uint8_t>(body.size() >> 8), static_cast<std::uint8_t>(body.size())}, body);
    plain.resize((plain.size() + 7) / 8 * 8, 0);
    return ede2(k2, plain, true);
}

// Deciphered reply: plainSize is the whole plain text, n its length field, fillIsZero whether
// every byte after the counted ones is zero.
struct Inner {
    std::size_t plainSize = 0;
    std::size_t n = 0;
    std::uint16_t status = 0;
    std::uint8_t sequence = 0;
    Bytes data;
    bool fillIsZero = true;
};

Inner unseal(const Bytes& k2, const Bytes& cipher) {
    Inner in;
    const Bytes p = ede2(k2, cipher, false);
    in.plainSize = p.size();
    // Under five bytes no header can be read, so only plainSize is filled.
    if (p.size() < 5) return in;
    in.n = std::size_t(p[0]) << 8 | p[1];
    in.status = static_cast<std::uint16_t>(p[2] << 8 | p[3]);
    in.sequence = p[4];
    // n counts status, sequence and data, so data spans bytes 5 to n + 1. If n is below 3 or runs
    // past the text, data stays empty. With n = 10 and 16 plain bytes, data is bytes 5 to 11 and
    // the last four must be fill.
    if (in.n < 3 || in.n + 2 > p.size()) return in;
    in.data.assign(p.begin() + 5, p.begin() + 2 + static_cast<std::ptrdiff_t>(in.n));
    for (std::size_t i = in.n + 2; i < p.size(); ++i) in.fillIsZero = in.fillIsZero && p[i] == 0;
    return in;
}

// One enciphered command the way a host sends it: key request, then 0x0064.
Inner enciphered(VirtualReader& vr, std::uint8_t seq, std::uint16_t code, const Bytes& data) {
    // Each call fetches a fresh exchange key first. The outer 0x0064 frame uses sequence 0 while
    // the real sequence travels inside, and its answer must be whole cipher blocks.
    auto key = ask(vr, 0x0063, seq);
    EXPECT_EQ(key.status, 0);
    EXPECT_EQ(key.data.size(), 8u);
    auto outer = ask(vr, 0x0064, 0x00, seal(key.data, code, seq, data));
    EXPECT_TRUE(outer.wellFormed);
    EXPECT_EQ(outer.status, 0);
    EXPECT_EQ(outer.sequence, 0x00);
    EXPECT_EQ(outer.data.size() % 8, 0u);
    return unseal(key.data, outer.data);
}

}  // namespace

// setExchangeKey makes 0x0063 hand out this key, so the host half can seal with it.
TEST(SimEnvelope, RoundTripWithAFixedKey) {
    VirtualReader vr;
    vr.setExchangeKey(kFixedKey);
    auto key = ask(vr, 0x0063, 0x30);
    EXPECT_EQ(key.data, Bytes(kFixedKey.begin(), kFixedKey.end()));

    // Remark write: body of 10 bytes -> 12 bytes of plain text -> 16 with fill.
    Bytes cipher = seal(key.data, 0x0004, 0x31, cat(hx("01 05"), text("hello")));
    ASSERT_EQ(cipher.size(), 16u);
    auto outer = ask(vr, 0x0064, 0x00, cipher);
    ASSERT_TRUE(outer.wellFormed);
    EXPECT_EQ(outer.status, 0);
    Inner in = unseal(key.data, outer.data);
    EXPECT_EQ(in.plainSize, 8u);  // n, status, sequence: 7 bytes, one zero of fill
    EXPECT_EQ(in.n, 3u);
    EXPECT_EQ(in.status, 0);
    EXPECT_EQ(in.sequence, 0x31);
    EXPECT_TRUE(in.fillIsZero);
    EXPECT_EQ(vr.device().remark(), "hello");

    // Remark read comes back enciphered: 0x00, length, text.
    in = enciphered(vr, 0x32, 0x0004, hx("00"));
    EXPECT_EQ(in.status, 0);
    EXPECT_EQ(in.sequence, 0x32);
    EXPECT_EQ(in.data, cat(hx("00 05"), text("hello")));
    EXPECT_EQ(in.n, 3u + 7u);
    EXPECT_EQ(in.plainSize, 16u);
    EXPECT_TRUE(in.fillIsZero);

    // Beep: a body of exactly 6 bytes is one block without fill.
    EXPECT_EQ(seal(key.data, 0x0002, 0x33, hx("01 02 03")).size(), 8u);
    EXPECT_EQ(enciphered(vr, 0x33, 0x0002, hx("01 02 03")).status, 0);

    // An inner error status travels inside the envelope; the outer frame is fine.
    EXPECT_EQ(enciphered(vr, 0x34, 0x7777, {}).status, 0x8000);

    auto remarks = vr.commands(0x0004);
    ASSERT_EQ(remarks.size(), 2u);
    for (const auto& c : remarks) EXPECT_TRUE(c.enciphered);
    EXPECT_EQ(remarks[0].data, cat(hx("01 05"), text("hello")));
    EXPECT_EQ(remarks[1].sequence, 0x32);
    // Four 0x0064 frames: the direct one and three through enciphered. Outer frames are logged as
    // plain, inner commands as enciphered.
    EXPECT_EQ(vr.count(0x0064), 4u);
    for (const auto& c : vr.commands(0x0064)) EXPECT_FALSE(c.enciphered);
}

// Each 0x0063 request yields a new key, and a command sealed with the older one gets
// kEnvelopeError.
TEST(SimEnvelope, RandomKeysDifferPerRequest) {
    VirtualReader vr;
    auto a = ask(vr, 0x0063, 1).data, b = ask(vr, 0x0063, 2).data;
    ASSERT_EQ(a.size(), 8u);
    EXPECT_NE(a, b);
    auto last = vr.lastExchangeKey();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(Bytes(last->begin(), last->end()), b);
    // A command sealed with an older key does not decipher to a valid body.
    EXPECT_EQ(ask(vr, 0x0064, 0, seal(a, 0x0001, 3, {})).status, ykvr::status::kEnvelopeError);
    EXPECT_EQ(enciphered(vr, 4, 0x0001, {}).data, text("YKVR virtual reader V1.00"));
}

// Codes given to requireEnciphered are refused in plain with kPlainRefused and change nothing; the
// same request inside an envelope is carried out.
TEST(SimEnvelope, SecureCodesAreRefusedInPlain) {
    VirtualReader vr;
    vr.requireEnciphered({0x0004, 0x0051, 0x0098});
    EXPECT_EQ(ask(vr, 0x0004, 1, cat(hx("01 02"), text("no"))).status, ykvr::status::kPlainRefused);
    EXPECT_EQ(ask(vr, 0x0051, 2, text("SN-0123456789ABC")).status, ykvr::status::kPlainRefused);
    EXPECT_EQ(vr.device().remark(), "");
    EXPECT_EQ(vr.device().serialNumber(), "YKVR000000000001");
    EXPECT_EQ(ask(vr, 0x0050, 3).status, 0);  // other codes unaffected

    EXPECT_EQ(enciphered(vr, 4, 0x0051, text("SN-0123456789ABC")).status, 0);
    EXPECT_EQ(vr.device().serialNumber(), "SN-0123456789ABC");
}

// Each case expects kEnvelopeError, no dispatch of the inner 0x0001, and a note. The first case
// shows setExchangeKey alone is not enough: a 0x0063 request must come first. The last two show
// the fill must be zero and shorter than a block.
TEST(SimEnvelope, MalformedEnvelopesAreRejectedWithoutDispatch) {
    const Bytes k2(kFixedKey.begin(), kFixedKey.end());
    auto raw = [&](const Bytes& plain) { return ede2(k2, plain, true); };
    struct Case {
        const char* name;
        bool keyFirst;
        Bytes cipher;
    } cases[] = {
        {"no exchange key yet", false, seal(k2, 0x0001, 1, {})},
        {"empty cipher text", true, {}},
        {"not whole blocks", true, Bytes(12, 0x11)},
        {"inner length below 3", true, raw(hx("00 02 00 01 00 00 00 00"))},
        {"inner length beyond the text", true, raw(hx("00 07 00 01 01 00 00 00"))},
        {"a whole block of fill too many", true, raw(hx("00 03 00 01 01 00 00 00 00 00 00 00 00 00 00 00"))},
        {"fill not zero", true, raw(hx("00 03 00 01 01 00 00 01"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualReader vr;
        vr.setExchangeKey(kFixedKey);
        if (c.keyFirst) ask(vr, 0x0063, 9);
        auto a = ask(vr, 0x0064, 0, c.cipher);
        ASSERT_TRUE(a.wellFormed);
        EXPECT_EQ(a.status, ykvr::status::kEnvelopeError);
        EXPECT_EQ(vr.count(0x0001), 0u);
        EXPECT_FALSE(vr.notes().empty());
    }
}

// A fault set on an inner code applies inside the envelope: its status and data come back sealed.
TEST(SimEnvelope, CodeFaultReachesTheInnerAnswer) {
    VirtualReader vr;
    vr.failCode(0x0004, 0x1002, hx("EE"));
    auto in = enciphered(vr, 7, 0x0004, hx("00"));
    EXPECT_EQ(in.status, 0x1002);
    EXPECT_EQ(in.data, hx("EE"));
}
