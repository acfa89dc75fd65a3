/*
 * Drives ReaderRP's identity-card module commands against a scripted device that answers every
 * request with one settable reply. IDCardRead and IDCardReadFingerprint must drop the module's 10
 * lead bytes and 1 trail byte and read big-endian 16-bit length fields. They may split the rest
 * into text, photo and fingerprint only when the lengths add up exactly to the remaining bytes. On
 * any failure, every caller vector keeps the kUntouched sentinel. The tests also pin each
 * command's request code, the empty request data, and a non-zero device status taking precedence
 * over any answer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "reader_rp/ReaderRP.h"
#include "support/ScriptedRpFixture.h"

using yk::Bytes;
using yk::reader::ReaderRP;
using yk::test::ScriptedPort;
using yk::test::YkrpAnswer;
using yk::test::YkrpRequest;
using yk::test::YkrpScript;

namespace {

// A scripted device that answers every request with `reply` (status 0 and
// no data by default).
struct IdModuleFixture : yk::test::ScriptedRpFixture {
    // Read on every request, so each case only needs to assign it before calling the reader.
    YkrpAnswer reply;
    IdModuleFixture() {
        // Installs the scripted answer. The lambda captures this and ignores the request, so
        // whatever reply holds at call time is returned.
        answer = [this](const YkrpRequest&) { return std::optional<YkrpAnswer>(reply); };
    }
};

// A module answer: 10 lead bytes, the payload, one trail byte.
Bytes moduleAnswer(const Bytes& payload) {
    // The lead is filled with 0xA5 and the trail set to 0x5A. Neither can be mistaken for payload
    // numbering starting at 1, so a split that took in lead or trail bytes would not match
    // range().
    Bytes a(10 + payload.size() + 1, 0xA5);
    std::copy(payload.begin(), payload.end(), a.begin() + 10);
    a.back() = 0x5A;
    return a;
}

// Payload with the given length fields and `body` bytes after them.
Bytes payload(std::vector<int> lengths, std::size_t body) {
    // Each length is pushed high byte first. For example, payload({3, 2}, 5) gives 00 03 00 02 01
    // 02 03 04 05. Body bytes count from 1 and wrap at 256 through the cast.
    Bytes p;
    for (int n : lengths) {
        p.push_back(static_cast<std::uint8_t>(n >> 8));
        p.push_back(static_cast<std::uint8_t>(n & 0xFF));
    }
    for (std::size_t i = 0; i < body; ++i) p.push_back(static_cast<std::uint8_t>(i + 1));
    return p;
}

Bytes range(std::size_t from, std::size_t count) {
    // Bytes from+1 to from+count, matching payload's numbering. Text is therefore range(0, t) and
    // photo is range(t, p); for example, range(3, 2) is 04 05.
    Bytes b;
    for (std::size_t i = 0; i < count; ++i) b.push_back(static_cast<std::uint8_t>(from + i + 1));
    return b;
}

// A failing call must leave this exact content, so a partial write or a clear is visible.
const Bytes kUntouched{0xEE, 0xEE};

}  // namespace

TEST_F(IdModuleFixture, ReadSplitsTextAndPhotoOnlyWhenTheLengthsAddUp) {
    struct Case {
        const char* what;
        Bytes answer;
        int rc;
        std::size_t text;  // expected sizes on success
        std::size_t photo;
    };
    // 256 and 1024 set the high length byte, so it must weigh 256. "One more" and "one less" on
    // either length must both be refused. The 0xFFFF pair sums past 16 bits yet still has to be
    // refused against a 6-byte body.
    const std::vector<Case> cases = {
        {"exact", moduleAnswer(payload({3, 2}, 5)), 0, 3, 2},
        {"no photo", moduleAnswer(payload({1, 0}, 1)), 0, 1, 0},
        {"card size, high length bytes count 256", moduleAnswer(payload({256, 1024}, 1280)), 0, 256, 1024},
        {"text length one more", moduleAnswer(payload({4, 2}, 5)), -63, 0, 0},
        {"text length one less", moduleAnswer(payload({2, 2}, 5)), -63, 0, 0},
        {"photo length one more", moduleAnswer(payload({3, 3}, 5)), -63, 0, 0},
        {"photo length one less", moduleAnswer(payload({3, 1}, 5)), -63, 0, 0},
        {"lengths only", moduleAnswer(payload({0, 0}, 0)), -63, 0, 0},
        {"payload of one byte", moduleAnswer(Bytes{0x00}), -63, 0, 0},
        {"lead and trail only", Bytes(11, 0), -63, 0, 0},
        {"shorter than the lead", Bytes(5, 0), -63, 0, 0},
        {"empty", Bytes{}, -63, 0, 0},
        {"lengths wrap past 16 bits", moduleAnswer(payload({0xFFFF, 0xFFFF}, 6)), -63, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Status 0, so only the answer's bytes decide the outcome.
        reply = YkrpAnswer{0, c.answer};
        Bytes text = kUntouched;
        Bytes photo = kUntouched;
        EXPECT_EQ(reader.IDCardRead(text, photo), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(text, range(0, c.text));
            EXPECT_EQ(photo, range(c.text, c.photo));
        } else {
            EXPECT_EQ(text, kUntouched);
            EXPECT_EQ(photo, kUntouched);
        }
        // Every read, successful or not, sends 0xC16A with no request data.
        ASSERT_FALSE(sent().empty());
        EXPECT_EQ(sent().back().code, 0xC16A);
        EXPECT_TRUE(sent().back().data.empty());
    }
}

TEST_F(IdModuleFixture, FailedExchangeReturnsItsCodeAndTouchesNothing) {
    // A valid answer behind a device status: the status decides.
    const Bytes good = moduleAnswer(payload({1, 1}, 2));
    // Each status is paired with the code the reader must return. The answer behind it ({1, 1}
    // with 2 body bytes) would decode, so the status alone must cause the failure, and every
    // listed command returns that same code.
    for (auto [status, code] : {std::pair<std::uint16_t, int>{0x0200, -28}, {0xC005, -64}, {0x8000, -23}}) {
        SCOPED_TRACE(code);
        reply = YkrpAnswer{status, good};
        Bytes text = kUntouched, photo = kUntouched, finger = kUntouched;
        EXPECT_EQ(reader.IDCardRead(text, photo), code);
        EXPECT_EQ(reader.IDCardReadFingerprint(text, photo, finger), code);
        EXPECT_EQ(text, kUntouched);
        EXPECT_EQ(photo, kUntouched);
        EXPECT_EQ(finger, kUntouched);
        Bytes answer = kUntouched;
        EXPECT_EQ(reader.IDModuleReadC167(answer), code);
        EXPECT_EQ(answer, kUntouched);
        EXPECT_EQ(reader.IDModuleFlagC165(), code);
        EXPECT_EQ(reader.IDCardRequest(), code);
        EXPECT_EQ(reader.IDCardSelect(), code);
        EXPECT_EQ(reader.IDModuleCommandC16D(), code);
    }
}

TEST_F(IdModuleFixture, FingerprintReadSplitsThreeParts) {
    struct Case {
        const char* what;
        Bytes answer;
        int rc;
        std::size_t text, photo, finger;
    };
    // Three length fields here. "one byte", "ten bytes" and "eleven bytes" fall short of the lead,
    // the trail or the length fields and must be refused like the empty answer.
    const std::vector<Case> cases = {
        {"exact", moduleAnswer(payload({2, 1, 3}, 6)), 0, 2, 1, 3},
        {"one data byte", moduleAnswer(payload({0, 0, 1}, 1)), 0, 0, 0, 1},
        {"fingerprint length one more", moduleAnswer(payload({2, 1, 4}, 6)), -63, 0, 0, 0},
        {"fingerprint length one less", moduleAnswer(payload({2, 1, 2}, 6)), -63, 0, 0, 0},
        {"lengths only", moduleAnswer(payload({0, 0, 0}, 0)), -63, 0, 0, 0},
        // Non-empty answers too short for the module's lead and trail.
        {"one byte", Bytes{0x01}, -63, 0, 0, 0},
        {"ten bytes", Bytes(10, 0x01), -63, 0, 0, 0},
        {"eleven bytes", Bytes(11, 0x00), -63, 0, 0, 0},
        {"empty", Bytes{}, -63, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reply = YkrpAnswer{0, c.answer};
        Bytes text = kUntouched, photo = kUntouched, finger = kUntouched;
        EXPECT_EQ(reader.IDCardReadFingerprint(text, photo, finger), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(text, range(0, c.text));
            EXPECT_EQ(photo, range(c.text, c.photo));
            EXPECT_EQ(finger, range(c.text + c.photo, c.finger));
        } else {
            EXPECT_EQ(text, kUntouched);
            EXPECT_EQ(photo, kUntouched);
            EXPECT_EQ(finger, kUntouched);
        }
        // The fingerprint read uses its own request code, 0xC16B.
        EXPECT_EQ(sent().back().code, 0xC16B);
    }
}

TEST_F(IdModuleFixture, AuxiliaryCommandsAndTheirAnswers) {
    struct Case {
        const char* what;
        int code;
        std::function<int(ReaderRP&, Bytes&)> call;
        Bytes answer;
        int rc;
        Bytes out;  // the caller's vector afterwards
    };
    // Adapters that give every method one signature. Flag and plain commands ignore the vector, so
    // for them it must stay kUntouched.
    auto flag165 = [](ReaderRP& r, Bytes&) { return r.IDModuleFlagC165(); };
    auto flag166 = [](ReaderRP& r, Bytes&) { return r.IDModuleFlagC166(); };
    auto read167 = [](ReaderRP& r, Bytes& b) { return r.IDModuleReadC167(b); };
    auto read16C = [](ReaderRP& r, Bytes& b) { return r.IDModuleReadC16C(b); };
    auto command16D = [](ReaderRP& r, Bytes&) { return r.IDModuleCommandC16D(); };
    auto request = [](ReaderRP& r, Bytes&) { return r.IDCardRequest(); };
    auto select = [](ReaderRP& r, Bytes&) { return r.IDCardSelect(); };
    // A flag counts as set when the first answer byte is non-zero ({0x80, 0x00} passes, {0x00,
    // 0x01} fails), and an empty answer is refused. The C167 and C16C reads return the answer's
    // size and copy it out. C16D, request and select return 0 whatever the answer, even an empty
    // one.
    const std::vector<Case> cases = {
        {"C165 set", 0xC165, flag165, {0x01}, 0, kUntouched},
        {"C165 set, high byte", 0xC165, flag165, {0x80, 0x00}, 0, kUntouched},
        {"C165 clear", 0xC165, flag165, {0x00, 0x01}, -63, kUntouched},
        {"C165 empty", 0xC165, flag165, {}, -63, kUntouched},
        {"C166 set", 0xC166, flag166, {0x02}, 0, kUntouched},
        {"C166 clear", 0xC166, flag166, {0x00}, -63, kUntouched},
        {"C166 empty", 0xC166, flag166, {}, -63, kUntouched},
        {"C167 bytes", 0xC167, read167, {0x00, 0x41, 0x42}, 3, {0x00, 0x41, 0x42}},
        {"C167 empty", 0xC167, read167, {}, -63, kUntouched},
        {"C16C bytes", 0xC16C, read16C, {0x09}, 1, {0x09}},
        {"C16C empty", 0xC16C, read16C, {}, -63, kUntouched},
        {"C16D answer ignored", 0xC16D, command16D, {0x00}, 0, kUntouched},
        {"request, answer ignored", 0xC168, request, {0x00, 0x00, 0x9F}, 0, kUntouched},
        {"select, answer ignored", 0xC169, select, {}, 0, kUntouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reply = YkrpAnswer{0, c.answer};
        Bytes out = kUntouched;
        EXPECT_EQ(c.call(reader, out), c.rc);
        EXPECT_EQ(out, c.out);
        ASSERT_FALSE(sent().empty());
        EXPECT_EQ(sent().back().code, c.code);
        EXPECT_TRUE(sent().back().data.empty());
    }
    // Exactly one request per case, so no command may retry or send extra requests.
    EXPECT_EQ(sent().size(), cases.size());
}
