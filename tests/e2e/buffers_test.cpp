// Caller buffers at the C boundary, end to end against the virtual reader:
// an answer longer than an output's documented maximum is refused with -55
// and not one byte of the caller's buffer changes; an answer of exactly the
// maximum is handed out whole. Null input pointers with a length are refused
// before anything reaches the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ContactlessCard.h"
#include "CpuCard.h"
#include "e2e/E2eSupport.h"
#include "ykReader.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Every byte of the buffer is set to this value before each call. Any byte that differs afterwards
// was written by that call.
constexpr unsigned char kCanary = 0xA5;
// Room for the longest output (an APDU answer as hex text, 131077
// characters) and then some, so that an overrun lands inside the buffer.
constexpr std::size_t kRoom = 140000;
// This is the code every case beyond a maximum must return, with nothing written.
constexpr int kFrameFormat = -55;

// Appends b to a copy of a and returns it, so cat(filler(3), {0x90, 0x00}) gives 01 08 0F 90 00.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Byte i is i * 7 + 1 cut to 8 bits (01, 08, 0F, 16, ...). The data is varied, so a copy that is
// shifted or cut short does not compare equal.
Bytes filler(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 7 + 1);
    return b;
}

// The text output's expected bytes include a trailing 0 when withNul is set, so the comparison
// covers the terminator a text function writes.
Bytes textBytes(const std::string& s, bool withNul) {
    Bytes b(s.begin(), s.end());
    if (withNul) b.push_back(0);
    return b;
}

// The text-output functions take char*, while the test buffer is unsigned char.
char* asText(unsigned char* b) { return reinterpret_cast<char*>(b); }

// This is the APDU that the chained cases send, with Le 00. Their card answers it through
// chainedApduAnswer's fixed responses.
const Bytes kReadBinary{0x00, 0xB0, 0x00, 0x00, 0x00};
const Bytes kGetResponse{0x00, 0xC0, 0x00, 0x00, 0x00};  // after 61 00
// The identifier APDU asks for 8 bytes; physicalUid makes the card answer with as many as the case
// needs.
const Bytes kGetUid{0x00, 0x36, 0x00, 0x00, 0x08};
// These are the four PUPI bytes passed to ykTypeBAttrib.
const unsigned char kPupi[4] = {0x01, 0x02, 0x03, 0x04};

class CallerBuffersTest : public e2e::VirtualReaderTest {
protected:
    // Both modules are needed: the seats for the processor-card cases and the field for the
    // contactless and identifier cases.
    void configure(ykvr::VirtualReader& vr) override {
        vr.addModule(seats);
        vr.addModule(field);
    }

    // Every command with this code answers OK with these data bytes.
    std::function<void()> answer(std::uint16_t code, Bytes data) {
        // The data is copied into the closure. The fault stays in force until vr().clearFaults()
        // at the end of the case in the test loop, so it governs exactly one case.
        return [this, code, data] { vr().failCode(code, 0x0000, data); };
    }

    // The contact card answers READ BINARY with `first` bytes and 61 00,
    // then GET RESPONSE with `rest` bytes and 90 00: one APDU answer of
    // first + rest + 2 bytes.
    std::function<void()> chainedApduAnswer(std::size_t first, std::size_t rest) {
        // For example, (60000, 5537) makes 60000 + 5537 + 2 = 65539 bytes, one past the 65538 that
        // the exactly-the-maximum case hands out whole.
        return [this, first, rest] {
            seats->configureCard(0, [&](ykvr::IsoCard& c) {
                c.setFixedResponse(kReadBinary, cat(filler(first), {0x61, 0x00}));
                c.setFixedResponse(kGetResponse, cat(filler(rest), {0x90, 0x00}));
            });
            unsigned char atr[64];
            // The reset powers seat 0 so the exchange that follows reaches the card. A failing
            // ASSERT here leaves only this lambda, not the test.
            ASSERT_GT(ykSmartCardReset(h(), 0, atr, 0), 0);
        };
    }

    // A processor card in the field whose identifier APDU answers uid 90 00.
    std::function<void()> physicalUid(std::size_t bytes) {
        // The identifier comes back as hex text, two characters per byte, so 11 bytes would need
        // 22 characters; the case with 11 bytes expects the refusal.
        return [this, bytes] {
            ykvr::TypeACpuCard card;
            card.card.setFixedResponse(kGetUid, cat(filler(bytes), {0x90, 0x00}));
            field->placeCpuCard(card);
        };
    }

    // The tests keep these handles after configure so they can set up seat and field cards per
    // case.
    std::shared_ptr<ykvr::CpuCardModule> seats = std::make_shared<ykvr::CpuCardModule>();
    std::shared_ptr<ykvr::ContactlessModule> field = std::make_shared<ykvr::ContactlessModule>();
};

// One output function under test. arrange sets up the reader's answer, call runs the function with
// the handle and the canary buffer, and expected is its return value.
struct OutputCase {
    const char* what;
    std::function<void()> arrange;
    std::function<int(int64_t, unsigned char*)> call;
    int expected;
    Bytes written;  // what the call writes; empty: nothing at all
};

TEST_F(CallerBuffersTest, AnswersBeyondTheMaximumWriteNothing) {
    // These are sentinel values. Only the ykOpenCard_EXT case gets their addresses, and they are
    // checked after the loop.
    std::uint16_t atqa = 0x7777;
    std::uint8_t sak = 0x77;
    const Bytes atr34 = filler(34);
    // This is labelled a 47-byte reset answer: status 00, 11 reader bytes and a 33-byte ATR.
    const Bytes resetAnswer47 = ykvr::resetAnswer(0x00, filler(11), filler(33));
    // 0x50 followed by 12 filler bytes is 13 bytes, the length the exactly-the-maximum ATQB case
    // returns.
    const Bytes atqb13 = cat({0x50}, filler(12));
    const std::string version255(255, 'v');

    const std::vector<OutputCase> cases = {
        // Beyond the maximum: -55, the buffer untouched.
        {"ykMifareRead, 48 bytes for a 16-byte block", answer(0xC146, filler(48)),
         [](int64_t h, unsigned char* b) { return ykMifareRead(h, 4, b); }, kFrameFormat, {}},
        {"ykOpenCard, 11-byte UID", answer(0xC140, filler(11)),
         [](int64_t h, unsigned char* b) { return ykOpenCard(h, 0x26, b); }, kFrameFormat, {}},
        {"ykOpenCard_EXT, 11-byte UID", answer(0xC14D, filler(3 + 11)),
         [&](int64_t h, unsigned char* b) { return ykOpenCard_EXT(h, 0x26, b, &atqa, &sak); }, kFrameFormat, {}},
        {"ykAnticoll, 11-byte UID", answer(0xC142, filler(11)),
         [](int64_t h, unsigned char* b) { return ykAnticoll(h, b); }, kFrameFormat, {}},
        {"ykRats, 255-byte ATS", answer(0xC144, filler(255)),
         [](int64_t h, unsigned char* b) { return ykRats(h, b); }, kFrameFormat, {}},
        {"ykRequestTypeB, 14-byte ATQB", answer(0xC13B, filler(14)),
         [](int64_t h, unsigned char* b) { return ykRequestTypeB(h, 0, 0, 0, b); }, kFrameFormat, {}},
        {"ykTypeBAttrib, 255-byte answer", answer(0xC13C, filler(255)),
         [](int64_t h, unsigned char* b) { return ykTypeBAttrib(h, kPupi, b); }, kFrameFormat, {}},
        {"ykSmartCardReset, 34-byte ATR", answer(0xC030, ykvr::resetAnswer(0x00, {}, atr34)),
         [](int64_t h, unsigned char* b) { return ykSmartCardReset(h, 0, b, 0); }, kFrameFormat, {}},
        {"ykSmartCardReset_HEX, 34-byte ATR", answer(0xC030, ykvr::resetAnswer(0x00, {}, atr34)),
         [](int64_t h, unsigned char* b) { return ykSmartCardReset_HEX(h, 0, asText(b), 0); }, kFrameFormat, {}},
        {"ykSmartCardReset_EXT, 47-byte reset answer", answer(0xC030, resetAnswer47),
         [](int64_t h, unsigned char* b) { return ykSmartCardReset_EXT(h, 0, b, 0); }, kFrameFormat, {}},
        {"ykSmartCardReset_HEXEXT, 47-byte reset answer", answer(0xC030, resetAnswer47),
         [](int64_t h, unsigned char* b) { return ykSmartCardReset_HEXEXT(h, 0, asText(b), 0); }, kFrameFormat, {}},
        {"ykSmartCardCommand_EXT, 65539-byte APDU answer", chainedApduAnswer(60000, 5537),
         [](int64_t h, unsigned char* b) { return ykSmartCardCommand_EXT(h, 0, kReadBinary.data(), 5, b); },
         kFrameFormat, {}},
        {"ykSmartCardCommand_HEXEXT, 65539-byte APDU answer", chainedApduAnswer(60000, 5537),
         [](int64_t h, unsigned char* b) { return ykSmartCardCommand_HEXEXT(h, 0, "00B0000000", asText(b)); },
         kFrameFormat, {}},
        {"ykDevGetHardwareVer, 256 characters", answer(0x0001, textBytes(std::string(256, 'v'), false)),
         [](int64_t h, unsigned char* b) { return ykDevGetHardwareVer(h, asText(b)); }, kFrameFormat, {}},
        {"ykDevGetSerialNumber, 17 characters", answer(0x0050, textBytes("SN-1234567890ABCD", false)),
         [](int64_t h, unsigned char* b) { return ykDevGetSerialNumber(h, asText(b)); }, kFrameFormat, {}},
        {"ykDevReadConfig, 9 bytes for 8", answer(0x0005, filler(9)),
         [](int64_t h, unsigned char* b) { return ykDevReadConfig(h, 0, 8, b); }, kFrameFormat, {}},
        {"ykRead4442, 9 bytes for 8", answer(0xC040, filler(9)),
         [](int64_t h, unsigned char* b) { return ykRead4442(h, 0, 8, b); }, kFrameFormat, {}},
        {"ykIDCardPhysicalUid, 11-byte identifier", physicalUid(11),
         [](int64_t, unsigned char* b) { return ykIDCardPhysicalUid(asText(b)); }, kFrameFormat, {}},

        // Exactly the maximum, one per output shape: handed out whole.
        {"text: ykDevGetHardwareVer, 255 characters", answer(0x0001, textBytes(version255, false)),
         [](int64_t h, unsigned char* b) { return ykDevGetHardwareVer(h, asText(b)); }, 255,
         textBytes(version255, true)},
        {"bytes, status returned: ykRequestTypeB, 13-byte ATQB", answer(0xC13B, atqb13),
         [](int64_t h, unsigned char* b) { return ykRequestTypeB(h, 0, 0, 0, b); }, 13, atqb13},
        {"bytes, count returned: ykSmartCardCommand_EXT, 65538 bytes", chainedApduAnswer(60000, 5536),
         [](int64_t h, unsigned char* b) { return ykSmartCardCommand_EXT(h, 0, kReadBinary.data(), 5, b); }, 65538,
         cat(cat(filler(60000), filler(5536)), {0x90, 0x00})},
    };

    // The buffer is reused across cases and refilled for each one.
    Bytes buffer;
    for (const OutputCase& c : cases) {
        // The trace names the case in any failure reported inside this iteration.
        SCOPED_TRACE(c.what);
        // arrange runs before the fill. The chained cases reset seat 0 here into their own atr
        // array, so the canary buffer is filled only after that.
        c.arrange();
        // Refilling for each case keeps a write from an earlier case from passing as this one's.
        buffer.assign(kRoom, kCanary);
        EXPECT_EQ(c.call(h(), buffer.data()), c.expected);
        // For refusals, written is empty and this compares two empty vectors. For the
        // 255-character text case it covers the 255 characters and the terminator, 256 bytes.
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + c.written.size()), c.written);
        // The search starts at the end of the expected prefix and looks for the first byte that no
        // longer holds the canary.
        const auto past = std::find_if(buffer.begin() + c.written.size(), buffer.end(),
                                       [](unsigned char v) { return v != kCanary; });
        // past reaches kRoom only when no such byte exists, that is, nothing was written after the
        // expected bytes.
        EXPECT_EQ(past - buffer.begin(), static_cast<std::ptrdiff_t>(kRoom)) << "written beyond the answer";
        // Dropping the answer() fault makes the next case see the reader's normal answers again.
        vr().clearFaults();
    }
    EXPECT_EQ(atqa, 0x7777) << "ykOpenCard_EXT writes no value when it refuses the UID";
    EXPECT_EQ(sak, 0x77);
}

// A call with a null input pointer and the code it must return. Every case also requires that no
// command reaches the device.
struct InputCase {
    const char* what;
    std::function<int()> call;
    int expected;
};

TEST_F(CallerBuffersTest, NullInputsWithALengthSendNothing) {
    // out and sak only give the calls somewhere to write. Their contents are never checked.
    unsigned char out[300];
    std::uint8_t sak = 0;
    const std::vector<InputCase> cases = {
        {"ykDevWriteConfig", [&] { return ykDevWriteConfig(h(), 0, 100, nullptr); }, -8},
        {"ykSmartCardCommand", [&] { return ykSmartCardCommand(h(), 0, nullptr, 5, out); }, -8},
        {"ykSmartCardCommand_EXT", [&] { return ykSmartCardCommand_EXT(h(), 0, nullptr, 5, out); }, -8},
        {"ykSelect", [&] { return ykSelect(h(), nullptr, 4, &sak); }, -8},
        {"ykTypeBAttrib", [&] { return ykTypeBAttrib(h(), nullptr, out); }, -8},
        {"ykMifareWrite", [&] { return ykMifareWrite(h(), 4, nullptr); }, -8},
        {"ykWrite24CXX", [&] { return ykWrite24CXX(h(), 1, 0, 4, nullptr); }, -8},
        // Documented otherwise: a missing Mifare key is a data length error,
        // and a length of 0 never reads the pointer.
        {"ykMifareAuth, key A", [&] { return ykMifareAuth(h(), 0, 1, nullptr); }, -12},
        {"ykDevWriteConfig, length 0", [&] { return ykDevWriteConfig(h(), 0, 0, nullptr); }, 0},
    };
    for (const InputCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the log before each call leaves commands() holding only this call's traffic.
        vr().clearLog();
        EXPECT_EQ(c.call(), c.expected);
        // An empty log shows that the refusal, or the early return for length 0, happened before
        // anything was sent.
        EXPECT_TRUE(vr().commands().empty());
    }
}

}  // namespace
