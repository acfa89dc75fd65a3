// The virtual reader's device core against hand-written wire bytes.

#include <gtest/gtest.h>

#include <thread>

#include "SimTestUtil.h"

using namespace simtest;
using ykvr::VirtualReader;

// The probe gets one reply with no delay and no hang-up. The log holds one entry: code 0x0097,
// sequence 0x10, no data, plain, status 0. received and sent keep the raw bytes of both
// directions.
TEST(SimFrames, ProbeIsAnsweredWithTheConfigurationBlockAndTheSequenceEchoed) {
    VirtualReader vr;
    auto replies = vr.receive(kProbe);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].bytes, kProbeAnswer);
    EXPECT_EQ(replies[0].delay.count(), 0);
    EXPECT_FALSE(replies[0].hangUp);

    auto log = vr.commands();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].code, 0x0097);
    EXPECT_EQ(log[0].sequence, 0x10);
    EXPECT_TRUE(log[0].data.empty());
    EXPECT_FALSE(log[0].enciphered);
    EXPECT_EQ(log[0].status, 0x0000);
    EXPECT_EQ(vr.received(), kProbe);
    EXPECT_EQ(vr.sent(), kProbeAnswer);
}

// Frame layout: 0x02, two length bytes counting everything between them and the check byte, code
// or status, sequence, data, check byte, 0x03. The unknown-code request has length 3 (code and
// sequence). The remark write has 7, adding sub-function 01, length 02 and two text bytes. The
// read answer also has 7: status, sequence, then 00, 02 and the text.
TEST(SimFrames, LiteralAnswersForUnknownCodeAndRemark) {
    VirtualReader vr;
    // Unknown code 0x1234, sequence 5: status 0x8000.
    EXPECT_EQ(feed(vr, hx("02 00 03 12 34 05 A9 03")), hx("02 00 03 80 00 05 90 03"));
    // Remark write "Hi" (sub-function 1, length 2), then read it back.
    EXPECT_EQ(parse(feed(vr, hx("02 00 07 00 04 22 01 02 48 69 A8 03"))).status, 0x0000);
    EXPECT_EQ(vr.device().remark(), "Hi");
    EXPECT_EQ(feed(vr, hx("02 00 04 00 04 23 00 FA 03")),  // read, sequence 0x23
              hx("02 00 07 00 00 23 00 02 48 69 34 03"));
}

// Streams in which exactly the probe must be found, whatever surrounds it.
TEST(SimFrames, StreamFramingTable) {
    // Probe-shaped frames (code 0x0097, sequence 0x10), one spoilt in the check byte and one
    // ending in 04 instead of 03.
    const Bytes badCheck = hx("02 00 03 00 97 10 AC 03");
    const Bytes badEnd = hx("02 00 03 00 97 10 AB 04");
    // pieces are fed in separate calls; answers is how many probe answers the joined output must
    // hold.
    struct Case {
        const char* name;
        std::vector<Bytes> pieces;
        std::size_t answers;
        bool noted;  // a diagnostic is expected in the log
    } cases[] = {
        {"plain frame", {kProbe}, 1, false},
        {"0xFF fill before and after", {cat(cat(hx("FF FF FF"), kProbe), hx("FF FF"))}, 1, false},
        {"USB-like report padded with 0xFF", {cat(kProbe, Bytes(55, 0xFF))}, 1, false},
        {"noise before the frame", {cat(hx("00 41 42"), kProbe)}, 1, true},
        {"bad check byte dropped", {badCheck}, 0, true},
        {"bad end byte dropped", {badEnd}, 0, true},
        {"bad check byte, then a good frame", {cat(badCheck, kProbe)}, 1, true},
        {"bad end byte, then a good frame", {cat(badEnd, kProbe)}, 1, true},
        {"implausible length, then a good frame", {cat(hx("02 00 01"), kProbe)}, 1, true},
        {"two frames at once", {cat(kProbe, kProbe)}, 2, false},
        {"byte by byte", {}, 1, false},
    };
    // 0xFF fill around a frame is skipped without a note. Leading noise, a broken frame or a
    // length too small for code and sequence is noted and skipped, and scanning resumes at the
    // next frame.
    for (auto& c : cases) {
        // An empty list stands for the probe split into single bytes, so a frame must be
        // reassembled across calls.
        if (c.pieces.empty())
            for (auto b : kProbe) c.pieces.push_back(Bytes{b});
        SCOPED_TRACE(c.name);
        VirtualReader vr;
        Bytes out;
        for (const auto& p : c.pieces) out = cat(out, feed(vr, p));
        Bytes want;
        for (std::size_t i = 0; i < c.answers; ++i) want = cat(want, kProbeAnswer);
        EXPECT_EQ(out, want);
        EXPECT_EQ(vr.commands().size(), c.answers);
        EXPECT_EQ(!vr.notes().empty(), c.noted);
    }
}

// A header announcing 16 bytes arrives alone. Once it has waited past the 20 ms stale timeout, the
// next probe is parsed on its own instead of being taken as the rest of the torn frame.
TEST(SimFrames, StalePartialFrameDoesNotSwallowTheNextRequest) {
    VirtualReader vr;
    vr.setStaleFrameTimeout(std::chrono::milliseconds(20));
    EXPECT_TRUE(vr.receive(hx("02 00 10 00 01")).empty());  // torn request announcing 16 bytes
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(feed(vr, kProbe), kProbeAnswer);
}

// The answer lays the config out big-endian: timeoutMs, maxDataLength and configSize2 in the first
// six bytes, deviceKind at byte 10, zeros at the end.
TEST(SimDevice, ProbeAnswersTheConfiguredBlock) {
    VirtualReader vr;
    ykvr::DeviceConfig cfg;
    cfg.timeoutMs = 0x1388;
    cfg.maxDataLength = 0x0800;
    cfg.configSize2 = 0x1000;
    cfg.deviceKind = 0x07;
    vr.device().setConfig(cfg);
    auto a = ask(vr, 0x0097, 0x44);
    ASSERT_TRUE(a.wellFormed);
    EXPECT_EQ(a.sequence, 0x44);
    EXPECT_EQ(a.data, hx("13 88 08 00 10 00 04 00 00 02 07 00 00 00 00 00"));
    EXPECT_EQ(vr.device().configMemory().size(), 4096u);

    vr.device().setConfigBlock(hx("0B B8 02 00"));  // a short block, for hosts that must cope
    // The set block is returned verbatim in place of the fields from setConfig.
    EXPECT_EQ(ask(vr, 0x0097, 1).data, hx("0B B8 02 00"));
}

// Read 0x0005 takes a big-endian address and count; write 0x0006 takes address, count and the
// bytes. Writing 3 bytes at 0x0FFD fills the last three of 4096, so reading 4 from 0x0FFC gives a
// zero and them. Ranges ending past 4096 give 0x020C; a count that disagrees with the bytes, or a
// short request, gives 0x1002.
TEST(SimDevice, ConfigurationMemory) {
    VirtualReader vr;
    vr.device().setConfigMemorySize(4096);
    struct Case {
        const char* name;
        std::uint16_t code;
        Bytes data;
        std::uint16_t status;
        Bytes answer;
    } cases[] = {
        {"write 3 bytes at 0x0FFD (last bytes)", 0x0006, hx("0F FD 00 03 AA BB CC"), 0x0000, {}},
        {"read them back", 0x0005, hx("0F FC 00 04"), 0x0000, hx("00 AA BB CC")},
        {"read the whole memory end", 0x0005, hx("0F FF 00 01"), 0x0000, hx("CC")},
        {"read of zero bytes", 0x0005, hx("00 10 00 00"), 0x0000, {}},
        {"read past the end", 0x0005, hx("0F FF 00 02"), 0x020C, {}},
        {"read at the size", 0x0005, hx("10 00 00 01"), 0x020C, {}},
        {"write past the end", 0x0006, hx("0F FF 00 02 01 02"), 0x020C, {}},
        {"write count disagrees with bytes", 0x0006, hx("00 00 00 03 01 02"), 0x1002, {}},
        {"read with a short request", 0x0005, hx("00 00 00"), 0x1002, {}},
    };
    std::uint8_t seq = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = ask(vr, c.code, seq, c.data);
        ASSERT_TRUE(a.wellFormed);
        EXPECT_EQ(a.sequence, seq);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.data, c.answer);
        ++seq;
    }
    auto mem = vr.device().configMemory();
    ASSERT_EQ(mem.size(), 4096u);
    EXPECT_EQ(Bytes(mem.end() - 4, mem.end()), hx("00 AA BB CC"));
    // The failed writes changed nothing.
    EXPECT_EQ(mem[0], 0);
}

// Settings made by commands are read back after the loop. 0x0051 refuses a shorter serial number,
// 0x0002 refuses two bytes instead of three and 0x0098 fifteen instead of sixteen. Card status
// slot 1 returns the set 0x35, slot 0 zero, and slot 6 is refused. 0x0090 takes the rate as four
// big-endian bytes, 00 01 C2 00 being 115200.
TEST(SimDevice, DeviceCommandsTable) {
    VirtualReader vr;
    vr.device().setCardStatus(1, 0x35);
    vr.device().setInfo91(hx("01 02 03"));
    struct Case {
        std::uint16_t code;
        Bytes data;
        std::uint16_t status;
        Bytes answer;
    } cases[] = {
        {0x0001, {}, 0, text("YKVR virtual reader V1.00")},
        {0x0051, text("SN-0123456789ABC"), 0, {}},
        {0x0050, {}, 0, text("SN-0123456789ABC")},
        {0x0051, text("short"), 0x1002, {}},
        {0x0002, hx("01 02 03"), 0, {}},
        {0x0002, hx("01 02"), 0x1002, {}},
        {0x0003, hx("0B"), 0, {}},
        {0x0007, hx("01"), 0, {}},
        {0x0090, hx("00 01 C2 00"), 0, {}},
        {0x0010, hx("01"), 0, hx("35")},
        {0x0010, hx("00"), 0, hx("00")},
        {0x0010, hx("06"), 0x1002, {}},
        {0x0091, {}, 0, hx("01 02 03")},
        {0x0098, Bytes(16, 0x5C), 0, {}},
        {0x0098, Bytes(15, 0x5C), 0x1002, {}},
        {0x001B, hx("01"), 0, {}},
        {0xC14E, {}, 0, {}},
        {0x0004, hx("07"), 0x1002, {}},    // no such remark sub-function
        {0x0004, hx("01 05 41"), 0x1002, {}},  // remark shorter than announced
        {0x0099, {}, 0x8000, {}},
    };
    std::uint8_t seq = 0xFE;  // runs through the 0xFF -> 0x00 wrap
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        auto a = ask(vr, c.code, seq, c.data);
        ASSERT_TRUE(a.wellFormed);
        EXPECT_EQ(a.sequence, seq);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.data, c.answer);
        ++seq;
    }
    EXPECT_EQ(vr.device().serialNumber(), "SN-0123456789ABC");
    EXPECT_EQ(vr.device().baudRate(), 115200u);
    EXPECT_EQ(vr.device().leds(), 0x0B);
    EXPECT_EQ(vr.device().rfField(), 0x01);
    EXPECT_EQ(vr.device().secureBlock(), Bytes(16, 0x5C));
    // count and commands include refused requests: the second 0x0002 entry is the two-byte one
    // that got 0x1002.
    EXPECT_EQ(vr.count(0x0002), 2u);
    EXPECT_EQ(vr.commands(0x0002)[1].data, hx("01 02"));
}

namespace {
// A card model stand-in: answers one new code and takes over one device code.
class EchoModule : public ykvr::Module {
public:
    // Claims the new code 0xC031 and the device's own 0x0001; every answer is success with 90 00
    // followed by the request data.
    bool handles(std::uint16_t code) const override { return code == 0xC031 || code == 0x0001; }
    ykvr::Response handle(const ykvr::Request& r) override {
        return ykvr::Response::ok(cat(hx("90 00"), r.data));
    }
};
}  // namespace

// The added module answers 0x0001 in place of the version text, while codes it does not claim
// still reach the built-in device handling.
TEST(SimDevice, AddedModulesAnswerTheirCodesAndTakePrecedence) {
    VirtualReader vr;
    vr.addModule(std::make_shared<EchoModule>());
    EXPECT_EQ(ask(vr, 0xC031, 9, hx("00 84")).data, hx("90 00 00 84"));
    EXPECT_EQ(ask(vr, 0x0001, 9).data, hx("90 00"));
    EXPECT_EQ(ask(vr, 0x0050, 9).data, text("YKVR000000000001"));  // device module still there
}

// failNext hits the next two requests whatever their code, then stops. failCode stays on one code
// until clearFaults. silence(1) drops one answer and logs the command without a status.
TEST(SimFaults, InjectedFaultsTakeEffectAndRunOut) {
    VirtualReader vr;
    vr.failNext(0x0200, 2, hx("AB"));
    for (int i = 0; i < 2; ++i) {
        auto a = ask(vr, 0x0097, 0x10);
        EXPECT_EQ(a.status, 0x0200);
        EXPECT_EQ(a.data, hx("AB"));
    }
    EXPECT_EQ(feed(vr, kProbe), kProbeAnswer);

    vr.failCode(0x0050, 0x8002);
    EXPECT_EQ(ask(vr, 0x0050, 1).status, 0x8002);
    EXPECT_EQ(ask(vr, 0x0050, 2).status, 0x8002);
    EXPECT_EQ(ask(vr, 0x0001, 3).status, 0x0000);

    vr.silence(1);
    EXPECT_TRUE(vr.receive(kProbe).empty());
    EXPECT_FALSE(vr.lastCommand()->status.has_value());
    EXPECT_EQ(feed(vr, kProbe), kProbeAnswer);

    // The delay travels in the reply's delay field, and the wrong sequence answers the probe's
    // 0x10 with 0x11.
    vr.delayAnswers(std::chrono::milliseconds(250), 1);
    vr.wrongSequenceNext();
    auto replies = vr.receive(kProbe);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].delay.count(), 250);
    auto a = parse(replies[0].bytes);
    EXPECT_TRUE(a.wellFormed);
    EXPECT_EQ(a.sequence, 0x11);

    vr.garbleNext(ykvr::Garbage::BadCheck);
    replies = vr.receive(kProbe);
    ASSERT_EQ(replies.size(), 1u);
    // BadCheck alters only the second-to-last byte, the check byte, of an otherwise normal answer.
    Bytes spoiled = kProbeAnswer;
    spoiled[spoiled.size() - 2] = 0x3E ^ 0xA5;
    EXPECT_EQ(replies[0].bytes, spoiled);

    // A hang-up reply carries no bytes, only the hangUp flag.
    vr.hangUpAtNext();
    replies = vr.receive(kProbe);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(replies[0].hangUp);
    EXPECT_TRUE(replies[0].bytes.empty());

    // clearFaults ends the failCode on 0x0050; clearLog empties both the command log and the
    // received bytes.
    vr.clearFaults();
    EXPECT_EQ(ask(vr, 0x0050, 4).status, 0x0000);
    EXPECT_EQ(feed(vr, kProbe), kProbeAnswer);

    vr.clearLog();
    EXPECT_TRUE(vr.commands().empty());
    EXPECT_TRUE(vr.received().empty());
}
