// PIN pad, LCD, magnetic stripe and QR module of YKRP readers against a
// scripted device: argument checks, the bytes on the wire, the waits the
// port sees and the decoding of the answers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "reader_rp/ReaderRP.h"
#include "support/ScriptedRpFixture.h"
#include "support/Unifont.h"

using yk::Bytes;
using yk::test::YkrpAnswer;
using yk::test::YkrpRequest;

namespace {

using PeripheralsFixture = yk::test::ScriptedRpFixture;

// Differs from every stretched wait expected below (3500 to 256500), so a wait equal to it can
// only mean the port timeout was kept.
constexpr int kPortTimeout = 5500;

// SetUp runs the base SetUp first so that `port` exists before its timeout is set; every test
// starts with a 5500 ms port timeout.
struct Peripherals : PeripheralsFixture {
    void SetUp() override {
        PeripheralsFixture::SetUp();
        port->setTimeout(kPortTimeout);
    }
    // Every request answered with this status and data.
    void answerWith(std::uint16_t status, Bytes data = {}) {
        // The lambda copies status and data, so the script outlives the caller's arguments; it
        // ignores the request, and a later call replaces the whole script.
        answer = [status, data](const YkrpRequest&) { return std::optional<YkrpAnswer>(YkrpAnswer{status, data}); };
    }
};

// Joins the parts in order, e.g. {{1, 3}, a} with a 16-byte glyph gives 18 bytes that start 1, 3.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The magnetic-stripe answer: lengths, then the tracks at 3, 82 and 122.
Bytes magAnswer(const std::string& t1, const std::string& t2, const std::string& t3, std::size_t size = 229) {
    // Zero-filled, so unused track bytes stay 0; at the default 229 bytes the slots are 3..81 (79
    // bytes), 82..121 (40 bytes) and 122..228 (107 bytes), the limits MagneticStripeAnswers
    // probes.
    Bytes a(size, 0);
    const std::string* tracks[3] = {&t1, &t2, &t3};
    const std::size_t offsets[3] = {3, 82, 122};
    for (int i = 0; i < 3; ++i) {
        // The length byte records the whole string, even where the copy below is cut short by a
        // smaller buffer.
        a[i] = static_cast<std::uint8_t>(tracks[i]->size());
        // The bound on size keeps a short buffer such as 228 bytes from being written past; a
        // string longer than its slot would run into the next track's slot, so the over-long cases
        // edit length bytes instead.
        for (std::size_t k = 0; k < tracks[i]->size() && offsets[i] + k < size; ++k) {
            a[offsets[i] + k] = static_cast<std::uint8_t>((*tracks[i])[k]);
        }
    }
    return a;
}

}  // namespace

// Each call must fail before any request: -8 for key sizes or hex text that do not give an
// accepted key, -46 for LCD text that cannot be encoded, -48 for text too long; the final check
// covers all cases at once.
TEST_F(Peripherals, ArgumentChecksSendNothing) {
    // Placed after an encodable 'A' so the rejection must come from a later character, not only
    // the first.
    const std::string gbkOnly = "\xE4\xB8\x82";  // U+4E02: GBK 81 40, not in GB2312
    struct Case {
        const char* what;
        std::function<int()> call;
        int expected;
    };
    // The 16-hex-digit master key and 16-byte work key in PinEntryCommandsOnTheWire pass, while
    // 12, 7 and 0 raw bytes and 10 hex-decoded bytes are refused here.
    const std::vector<Case> cases = {
        {"master key of 12 bytes", [&] { return reader.KeyPadDownLoadMasterKeyAsc(0, Bytes(12, 1)); }, -8},
        {"work key of 7 bytes", [&] { return reader.KeyPadDownLoadWorkKeyAsc(0, 1, Bytes(7, 1)); }, -8},
        {"master key of 0 bytes", [&] { return reader.KeyPadDownLoadMasterKeyAsc(0, Bytes()); }, -8},
        {"hex key of 10 bytes", [&] { return reader.KeyPadDownLoadMasterKey(0, std::string(20, 'A')); }, -8},
        {"hex key with an odd digit", [&] { return reader.KeyPadDownLoadMasterKey(0, std::string(17, 'A')); }, -8},
        {"hex key with a non-digit", [&] { return reader.KeyPadDownLoadWorkKey(0, 1, "00112233445566GG"); }, -8},
        {"hex key with spaces", [&] { return reader.KeyPadDownLoadWorkKey(0, 1, "00 11 22 33 44 55 66 77"); }, -8},
        {"empty LCD text", [&] { return reader.LcdDispInfo(0, 0, ""); }, -46},
        {"LCD tab", [&] { return reader.LcdDispInfo(0, 0, "A\tB"); }, -46},
        {"LCD character GBK has but GB2312 lacks", [&] { return reader.LcdDispInfo(0, 0, "A" + gbkOnly); }, -46},
        {"LCD text not UTF-8", [&] { return reader.LcdDispInfo(0, 0, "\xFF\xFE"); }, -46},
        {"LCD text beyond one command", [&] { return reader.LcdDispInfo(0, 0, std::string(40, 'x')); }, -48},
        {"prompt of 256 bytes", [&] {
             // PassGetInput needs an output block even though it must fail before filling it.
             Bytes block;
             return reader.PassGetInput(0, 5, 0, 0, std::string(256, 'p'), block);
         }, -48},
        {"PassIn text of 256 bytes", [&] { return reader.PassIn(0, 1, 0, 0, std::string(256, 'p')); }, -48},
    };
    // SCOPED_TRACE puts the case name in any failure message, since all cases share one loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.expected);
    }
    EXPECT_TRUE(port->writes().empty());
}

// Each character becomes its Unifont glyph in page layout, glyphs follow in text order, and the
// two position arguments lead the data.
TEST_F(Peripherals, LcdTextIsSentAsUnifontGlyphsInPageOrder) {
    using yk::test::pageBytes;
    using yk::test::unifontPixels;
    // A halfwidth glyph gives 16 page bytes and a fullwidth one 32; the assertion names the font
    // path so a missing font shows as such rather than as a wire mismatch.
    const Bytes a = pageBytes(unifontPixels('A'));
    const Bytes zhong = pageBytes(unifontPixels(0x4E2D));  // 中, GB2312 D6 D0
    ASSERT_EQ(a.size(), 16u) << "no glyph in " << yk::test::unifontPath();
    ASSERT_EQ(zhong.size(), 32u);

    EXPECT_EQ(reader.LcdDispInfo(1, 3, "A"), 0);
    // The literal is split so the trailing 'A' is not read as another hex digit of the escape; the
    // data is 2 + 16 + 32 + 16 = 66 bytes.
    EXPECT_EQ(reader.LcdDispInfo(2, 0, "A\xE4\xB8\xAD" "A"), 0);
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(sent()[0].code, 0x0011);
    EXPECT_EQ(sent()[0].data, concat({{1, 3}, a}));
    EXPECT_EQ(sent()[1].data, concat({{2, 0}, a, zhong, a}));
}

// Non-QR waits are seconds*1000 + 500; the QR table expects 1→3500, 10→12500 and 254→256500 but
// 255→255500, and 0x10A counts as its low byte 10.
TEST_F(Peripherals, WaitingOperationsStretchTheTimeoutForTheirExchangeOnly) {
    struct Case {
        const char* what;
        std::function<int()> call;
        int expectedWait;
    };
    Bytes t1, t2, t3, code, block;
    std::string pin;
    const std::vector<Case> cases = {
        {"ReadMagCard(10)", [&] { return reader.ReadMagCard(10, t1, t2, t3); }, 10500},
        {"QRCodeOprate(255)", [&] { return reader.QRCodeOprate(255, code); }, 255500},
        {"QRCodeOprate(254)", [&] { return reader.QRCodeOprate(254, code); }, 256500},
        {"QRCodeOprate(1)", [&] { return reader.QRCodeOprate(1, code); }, 3500},
        {"QRCodeOprate(0x100 + 10), the byte sent", [&] { return reader.QRCodeOprate(0x10A, code); }, 12500},
        {"PassGetInput(30)", [&] { return reader.PassGetInput(0, 30, 0, 0, "PIN", block); }, 30500},
        {"PassGetInputExt(60)", [&] { return reader.PassGetInputExt(1, 60, 0, 0, pin); }, 60500},
        {"PassGetInputText(20)", [&] { return reader.PassGetInputText(20, 0, 0, "PIN", block); }, 20500},
        {"seconds 0 keep the port timeout", [&] { return reader.ReadMagCard(0, t1, t2, t3); }, kPortTimeout},
        {"QR seconds 0 keep the port timeout", [&] { return reader.QRCodeOprate(0, code); }, kPortTimeout},
    };
    // Both an error status and a silent device must end with the port timeout back at 5500 ms, so
    // failing paths are checked as well.
    for (const bool failing : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (failing ? ", device silent" : ""));
            port->clearRecords();
            if (failing) {
                // An empty optional stands for no answer at all.
                answer = [](const YkrpRequest&) { return std::optional<YkrpAnswer>(); };
            } else {
                answerWith(0x1006);  // an error status: every operation ends right after the exchange
            }
            EXPECT_LT(c.call(), 0);
            const std::vector<int> waits = port->readTimeouts();
            ASSERT_FALSE(waits.empty());
            // Only the first read of the exchange is compared; later reads may use other timeouts.
            EXPECT_EQ(waits.front(), c.expectedWait);
            EXPECT_EQ(port->timeout(), kPortTimeout) << "timeout not restored";
        }
    }
}

// With the port closed, every waiting call returns -3 without writing and without opening the port
// itself.
TEST_F(Peripherals, WaitingOperationsNeedAnOpenPort) {
    port->setOpen(false);
    Bytes t1, t2, t3, code, block;
    std::string pin;
    EXPECT_EQ(reader.ReadMagCard(10, t1, t2, t3), -3);
    EXPECT_EQ(reader.QRCodeOprate(5, code), -3);
    EXPECT_EQ(reader.PassGetInput(0, 5, 0, 0, "", block), -3);
    EXPECT_EQ(reader.PassGetInputExt(0, 5, 0, 0, pin), -3);
    EXPECT_EQ(reader.PassGetInputText(5, 0, 0, "", block), -3);
    EXPECT_TRUE(port->writes().empty());
    EXPECT_EQ(port->count("open"), 0) << "a wait must not reopen the port";
}

TEST_F(Peripherals, PinEntryCommandsOnTheWire) {
    Bytes block;
    std::string pin;
    // A successful answer so each call completes; return values are not checked here, only the
    // requests.
    answerWith(0, {0x02, 0x12, 0xAB});
    reader.PassGetInput(0, 30, 7, 8, "PIN?", block);
    reader.PassGetInput(1, 30, 7, 8, "PIN?", block);
    reader.PassGetInputText(30, 7, 8, "PIN?", block);
    reader.PassGetInputExt(0, 30, 7, 8, pin);
    reader.PassGetInputExt(2, 30, 7, 8, pin);
    reader.PassIn(0, 1, 6, 2, "go");
    reader.PassIn(3, 1, 6, 2, "go");
    reader.PassGet(0, pin);
    reader.PassGet(1, pin);
    reader.PassCancel(0);
    reader.PassCancel(9);
    reader.KeyPadDownLoadMasterKey(2, "0011223344556677");
    reader.KeyPadDownLoadWorkKeyAsc(0, 3, Bytes(16, 0xAA));
    reader.KeyPadActiveKey(0, 3);
    // For the (mode, 30, 7, 8, "PIN?") calls the data is the fourth argument, the seconds, the
    // third argument, the text length and the text.
    const Bytes prompt = {8, 30, 7, 4, 'P', 'I', 'N', '?'};
    // Mode 0 picks the first code of each pair (0x0015, 0x000B, 0x000C, 0x000D, 0x000E), a nonzero
    // mode the second; the hex master key goes as index, byte count 8 and the decoded bytes.
    const std::vector<std::pair<int, Bytes>> expected = {
        {0x0015, prompt},
        {0x0016, prompt},
        {0x001C, prompt},
        {0x000B, {8, 30, 7}},
        {0x0017, {8, 30, 7}},
        {0x000C, {1, 6, 2, 2, 'g', 'o'}},
        {0x0018, {1, 6, 2, 2, 'g', 'o'}},
        {0x000D, {}},
        {0x0019, {}},
        {0x000E, {}},
        {0x001A, {}},
        {0x0095, {2, 8, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}},
        {0x0096, concat({{0, 3, 16}, Bytes(16, 0xAA)})},
        {0x0094, {0, 3}},
    };
    ASSERT_EQ(sent().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent()[i].code, expected[i].first);
        EXPECT_EQ(sent()[i].data, expected[i].second);
    }
}

// The first answer byte counts the block bytes that follow; PassGetInput and PassGetInputText must
// decode identically.
TEST_F(Peripherals, PinBlockAnswers) {
    struct Case {
        Bytes answer;
        std::uint16_t status;
        int expected;
        Bytes block;
    };
    // A count of 0 succeeds with an empty block; counts past the answer and empty answers give
    // -55, and status 0x1006 and 0x1007 give -49 and -50, all leaving the block untouched.
    const std::vector<Case> cases = {
        {{0x02, 0x12, 0xAB}, 0, 0, {0x12, 0xAB}},
        {{0x02, 0x12, 0xAB, 0xCD}, 0, 0, {0x12, 0xAB}},  // surplus bytes are not part of the block
        {{0x00, 0x55}, 0, 0, {}},
        {{0x03, 0x12, 0xAB}, 0, -55, {0xEE}},             // count beyond the answer: nothing read past it
        {{0x08}, 0, -55, {0xEE}},
        {{}, 0, -55, {0xEE}},
        {{}, 0x1006, -49, {0xEE}},
        {{}, 0x1007, -50, {0xEE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.answer));
        answerWith(c.status, c.answer);
        // The 0xEE sentinel shows whether a failing call wrote to the block.
        Bytes block{0xEE};
        EXPECT_EQ(reader.PassGetInput(0, 5, 0, 0, "", block), c.expected);
        EXPECT_EQ(block, c.block);
        block = {0xEE};
        EXPECT_EQ(reader.PassGetInputText(5, 0, 0, "", block), c.expected);
        EXPECT_EQ(block, c.block);
    }
}

TEST_F(Peripherals, PlainPinAnswers) {
    struct Case {
        Bytes answer;
        std::uint16_t status;
        int expected;
        std::string pin;
    };
    // Unlike the block answers, a count of 0 or an empty answer is -49 and clears the PIN, while
    // -50 and -55 leave "old" in place.
    const std::vector<Case> cases = {
        {{0x04, '1', '2', '3', '4'}, 0, 0, "1234"},
        {{0x04}, 0, -49, ""},  // nothing typed: cancelled
        {{}, 0, -49, ""},
        {{}, 0x1007, -50, "old"},
        {{0x04, '1', 0x00, '3', '4'}, 0, -55, "old"},  // a zero byte is no PIN character
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.answer));
        answerWith(c.status, c.answer);
        std::string pin = "old";
        EXPECT_EQ(reader.PassGetInputExt(0, 5, 0, 0, pin), c.expected);
        EXPECT_EQ(pin, c.pin);
    }
}

TEST_F(Peripherals, PassGetAnswers) {
    struct Case {
        const char* what;
        std::uint16_t status;
        Bytes answer;
        int expected;
        std::string pin;
    };
    // Status 0x1009 gives one '*' per key with the top bit masked (0x82 gives two); on success a
    // set top bit means an enciphered block printed as uppercase hex (0x84 takes four bytes, the
    // trailing 0x99 is dropped), otherwise a plain PIN.
    const std::vector<Case> cases = {
        {"entry running, three keys", 0x1009, {0x03}, -52, "***"},
        {"entry running, top bit ignored", 0x1009, {0x82}, -52, "**"},
        {"entry running, no count", 0x1009, {}, -52, ""},
        {"no entry", 0x1008, {0x03}, -51, "old"},
        {"success, empty answer", 0, {}, 0, "old"},
        {"success, count only", 0, {0x05}, 0, "*****"},
        {"enciphered block", 0, {0x84, 0x12, 0xAB, 0xCD, 0xEF, 0x99}, 0, "12ABCDEF"},
        {"plain PIN", 0, {0x04, '1', '2', '3', '4'}, 0, "1234"},
        {"lead equal to the first byte: all as hex", 0, {0x31, 0x31, 0x02}, 0, "3102"},
        {"enciphered count beyond the answer", 0, {0x88, 0x12, 0xAB}, -55, "old"},
        {"plain count beyond the answer", 0, {0x06, '1', '2'}, -55, "old"},
        {"plain PIN with a zero byte", 0, {0x03, '1', 0x00, '2'}, -55, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        answerWith(c.status, c.answer);
        std::string pin = "old";
        EXPECT_EQ(reader.PassGet(0, pin), c.expected);
        EXPECT_EQ(pin, c.pin);
    }
}

TEST_F(Peripherals, MagneticStripeAnswers) {
    const std::string t2 = "6222020200112233=4912";
    struct Case {
        const char* what;
        Bytes answer;
        int expected;
    };
    // Each copy raises a single length byte one past its slot, so only that track can cause the
    // -12.
    Bytes tooLong1 = magAnswer("", t2, "");
    tooLong1[0] = 80;
    Bytes tooLong2 = magAnswer("", t2, "");
    tooLong2[1] = 41;
    Bytes tooLong3 = magAnswer("", t2, "");
    tooLong3[2] = 108;
    const std::vector<Case> cases = {
        {"228 bytes", magAnswer("", t2, "", 228), -12},
        {"230 bytes", magAnswer("", t2, "", 230), -12},
        {"empty", {}, -12},
        {"track 1 of 80", tooLong1, -12},
        {"track 2 of 41", tooLong2, -12},
        {"track 3 of 108", tooLong3, -12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        answerWith(0, c.answer);
        // Non-empty sentinels show that a rejected answer leaves all three outputs as they were.
        Bytes t1{1}, t2out{2}, t3{3};
        EXPECT_EQ(reader.ReadMagCard(10, t1, t2out, t3), c.expected);
        EXPECT_EQ(t1, Bytes{1});
        EXPECT_EQ(t2out, Bytes{2});
        EXPECT_EQ(t3, Bytes{3});
    }

    // 79 and 107 bytes fill tracks 1 and 3 to the slot ends: 3 + 79 = 82 and 122 + 107 = 229.
    const std::string full1(79, 'A'), full3(107, '3');
    answerWith(0, magAnswer(full1, t2, full3));
    Bytes t1, t2out, t3;
    EXPECT_EQ(reader.ReadMagCard(10, t1, t2out, t3), 0);
    EXPECT_EQ(std::string(t1.begin(), t1.end()), full1);
    EXPECT_EQ(std::string(t2out.begin(), t2out.end()), t2);
    EXPECT_EQ(std::string(t3.begin(), t3.end()), full3);
    EXPECT_EQ(sent().back().code, 0x000F);
    // The read command carries the seconds as a single byte.
    EXPECT_EQ(sent().back().data, Bytes{10});
}

TEST_F(Peripherals, QrModuleCommandsOnTheWire) {
    answerWith(0, {'h', 'i'});
    Bytes code, read;
    // QRCodeOprate and QRCodeReadC17B return the number of code bytes in the answer, here 2.
    EXPECT_EQ(reader.QRCodeOprate(20, code), 2);
    EXPECT_EQ(code, (Bytes{'h', 'i'}));
    EXPECT_EQ(reader.QRCodeReadC17B(read), 2);
    reader.QRCodeShow(1, 3, {7, 8, 9});
    reader.QRCodeSendTrans(2, 3, {7, 8, 9});
    reader.QRCodeEndTrans();
    reader.QRCodeSetLed(1);
    reader.QRCodeCommandC17E({1, 2}, {3});
    reader.DevCommandC03F(4);
    // QRCodeShow(1, 3, ...) sends the 3 as the two bytes 0, 3, while QRCodeSendTrans(2, 3, ...)
    // sends it as one byte.
    const std::vector<std::pair<int, Bytes>> expected = {
        {0xC170, {20}},         {0xC17B, {}},     {0xC171, {1, 0, 3, 7, 8, 9}}, {0xC173, {2, 3, 7, 8, 9}},
        {0xC172, {}},           {0xC175, {1}},    {0xC17E, {3, 1, 2, 3}},        {0xC03F, {4}},
    };
    ASSERT_EQ(sent().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent()[i].code, expected[i].first);
        EXPECT_EQ(sent()[i].data, expected[i].second);
    }
}
