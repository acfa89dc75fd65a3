// The PN532 front end behind the virtual YKDP reader's relay command 0xF0:
// frame checks, activation, Mifare Classic through InDataExchange, a
// processor card, the reader's own activation 0x50 and the test switches.

#include <gtest/gtest.h>

#include "YkdpReader.h"
#include "YkdpWire.h"
#include "unit/sim/SimTestUtil.h"

using simtest::cat;
using simtest::hx;
using simtest::text;
using ykvr::Bytes;
using ykvr::MifareClassicCard;
using ykvr::YkdpReader;
namespace ykdp = ykvr::ykdp;
namespace pn532 = ykvr::pn532;

namespace {

const Bytes kH = hx("80 00 00 00 00");
const Bytes kAck = hx("00 00 FF 00 FF 00");
const Bytes kNack = hx("00 00 FF FF 00 00");
const Bytes kError = hx("00 00 FF 01 FF 7F 81 00");
const Bytes kUid = hx("12 34 56 78");
const Bytes kKeyFF(6, 0xFF);

// Sends one frame under 0xF0; returns the relayed answer (reader status 0).
Bytes relay(YkdpReader& r, const Bytes& frame) {
    Bytes raw;
    for (const auto& reply : r.receive(ykdp::requestFrame(0xF0, cat(kH, frame)))) raw = cat(raw, reply.bytes);
    ykdp::Frame f;
    EXPECT_TRUE(ykdp::decodeFrame(raw, ykdp::kAnswerStart, f)) << ykvr::hex(raw);
    EXPECT_EQ(f.code, 0x00);
    return f.data;
}

// Host frame without postamble, as the library sends it (pinned down by
// the literal activation frame below).
Bytes host(const Bytes& command) { return pn532::informationFrame(0xD4, command, false); }

// Sends a command; returns its response data after D5 (cmd+1), checking
// that the answer is ACK + a well-formed response frame.
Bytes command(YkdpReader& r, const Bytes& cmd) {
    const Bytes a = relay(r, host(cmd));
    if (a.size() < 15 || Bytes(a.begin(), a.begin() + 6) != kAck) {
        ADD_FAILURE() << "no ACK and response frame: " << ykvr::hex(a);
        return {};
    }
    const Bytes frame(a.begin() + 6, a.end());
    EXPECT_EQ(frame, pn532::informationFrame(0xD5, Bytes(frame.begin() + 6, frame.end() - 2), true));
    EXPECT_EQ(frame[6], static_cast<std::uint8_t>(cmd[0] + 1));
    return Bytes(frame.begin() + 7, frame.end() - 2);
}

Bytes cardExchange(YkdpReader& r, const Bytes& cardCommand) { return command(r, cat(hx("40 01"), cardCommand)); }

Bytes valueBlock(std::int32_t v, std::uint8_t address) {
    const auto raw = static_cast<std::uint32_t>(v);
    Bytes b(16);
    for (int i = 0; i < 4; ++i) {
        b[i] = b[8 + i] = static_cast<std::uint8_t>(raw >> (8 * i));
        b[4 + i] = static_cast<std::uint8_t>(~b[i]);
    }
    b[12] = b[14] = address;
    b[13] = b[15] = static_cast<std::uint8_t>(~address);
    return b;
}

class FrontEnd : public ::testing::Test {
protected:
    void SetUp() override {
        r.frontEnd().placeMifare(MifareClassicCard(MifareClassicCard::Layout::Classic1K, kUid));
    }
    Bytes auth(std::uint8_t block, const Bytes& key = kKeyFF, const Bytes& uid = kUid) {
        return cardExchange(r, cat(cat(Bytes{0x60, block}, key), uid));
    }
    YkdpReader r;
};

TEST_F(FrontEnd, ActivationAnswersTheTargetOfTheMifareCard) {
    EXPECT_EQ(host(hx("4A 01 00")), hx("00 00 FF 04 FC D4 4A 01 00 E1"));
    EXPECT_EQ(relay(r, hx("00 00 FF 04 FC D4 4A 01 00 E1")),
              hx("00 00 FF 00 FF 00  00 00 FF 0C F4 D5 4B 01 01 00 04 08 04 12 34 56 78 BA 00"));
    EXPECT_TRUE(r.frontEnd().targetActive());
    // Automatic RATS does not give a Mifare card an ATS.
    EXPECT_EQ(command(r, hx("12 14")), Bytes{});
    EXPECT_EQ(command(r, hx("4A 01 00")), hx("01 01 00 04 08 04 12 34 56 78"));
    // A UID after BrTy limits the search to that card.
    EXPECT_EQ(command(r, hx("4A 01 00 12 34 56 79")), hx("00"));
    EXPECT_FALSE(r.frontEnd().targetActive());

    r.frontEnd().removeCard();
    EXPECT_EQ(relay(r, host(hx("4A 01 00"))), hx("00 00 FF 00 FF 00  00 00 FF 03 FD D5 4B 00 E0 00"));
}

TEST_F(FrontEnd, MifareAuthenticationReadWriteAndValues) {
    r.frontEnd().configureMifare([](MifareClassicCard& c) {
        c.setBlock(4, hx("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF"));
        c.setBlock(5, valueBlock(100, 5));
    });
    // No target yet: wrong context.
    EXPECT_EQ(cardExchange(r, hx("30 04")), hx("27"));
    ASSERT_EQ(command(r, hx("4A 01 00")).size(), 10u);

    EXPECT_EQ(cardExchange(r, hx("30 04")), hx("14"));  // not authenticated: the card refuses
    EXPECT_EQ(auth(4), hx("00"));
    EXPECT_EQ(cardExchange(r, hx("30 04")), hx("00 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF"));
    EXPECT_EQ(cardExchange(r, cat(hx("A0 06"), Bytes(16, 0x5A))), hx("00"));
    EXPECT_EQ(cardExchange(r, hx("A2 06 01 02 03 04")), hx("00"));
    EXPECT_EQ(cardExchange(r, hx("30 06")), cat(hx("00 01 02 03 04"), Bytes(12, 0x5A)));
    EXPECT_EQ(cardExchange(r, hx("A2 00 01 02 03 04")), hx("14"));  // another sector
    EXPECT_EQ(cardExchange(r, hx("A0 06 01")), hx("14"));          // wrong length

    // Increment by 16 into the transfer buffer, then transfer.
    EXPECT_EQ(cardExchange(r, hx("B0 05")), hx("14"));  // nothing to transfer yet
    EXPECT_EQ(cardExchange(r, hx("C1 05 10 00 00 00")), hx("00"));
    EXPECT_EQ(cardExchange(r, hx("30 05")), cat(hx("00"), valueBlock(100, 5)));  // not yet transferred
    EXPECT_EQ(cardExchange(r, hx("B0 05")), hx("00"));
    EXPECT_EQ(cardExchange(r, hx("30 05")), cat(hx("00"), valueBlock(116, 5)));
    EXPECT_EQ(cardExchange(r, hx("C0 05 16 00 00 00")), hx("00"));
    EXPECT_EQ(cardExchange(r, hx("B0 06")), hx("00"));  // into another block of the sector
    EXPECT_EQ(cardExchange(r, hx("30 06")), cat(hx("00"), valueBlock(94, 5)));
    EXPECT_EQ(cardExchange(r, hx("C2 05")), hx("00"));
    EXPECT_EQ(cardExchange(r, hx("B0 04")), hx("00"));
    EXPECT_EQ(cardExchange(r, hx("30 04")), cat(hx("00"), valueBlock(116, 5)));
    EXPECT_EQ(cardExchange(r, hx("C1 04 01")), hx("14"));  // wrong length

    // A wrong key, or a UID that is not the card's, fails and silences the
    // card until it is activated again.
    const Bytes wrong[] = {hx("00 00 00 00 00 00"), kKeyFF};
    const Bytes uids[] = {kUid, hx("12 34 56 79")};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(auth(4, wrong[i], uids[i]), hx("14")) << i;
        EXPECT_EQ(cardExchange(r, hx("30 04")), hx("01")) << i;
        EXPECT_EQ(command(r, hx("4A 01 00")).size(), 10u);
        EXPECT_EQ(cardExchange(r, hx("30 04")), hx("14")) << i;  // selected again, not authenticated
    }
    EXPECT_EQ(cardExchange(r, hx("60 04 FF FF")), hx("10"));  // no key

    // Release, field off and a new activation all end the authentication.
    EXPECT_EQ(auth(4), hx("00"));
    EXPECT_EQ(command(r, hx("52 01")), hx("00"));
    EXPECT_EQ(cardExchange(r, hx("30 04")), hx("27"));
    EXPECT_EQ(command(r, hx("4A 01 00")).size(), 10u);
    EXPECT_EQ(auth(4), hx("00"));
    EXPECT_EQ(command(r, hx("32 01 00")), Bytes{});
    EXPECT_FALSE(r.frontEnd().fieldOn());
    EXPECT_EQ(cardExchange(r, hx("30 04")), hx("27"));
}

TEST_F(FrontEnd, ProcessorCardTakesApdusAfterAutomaticRats) {
    ykvr::TypeACpuCard cpu;
    r.frontEnd().placeCpuCard(cpu);
    const Bytes target = cat(hx("01 01 00 04 20 04"), cpu.uid);
    const Bytes readEf = hx("00 B0 82 00 0A");  // EF 0002 by SFI: "YKVR-00001"

    EXPECT_EQ(command(r, hx("4A 01 00")), target);
    EXPECT_EQ(cardExchange(r, readEf), hx("01"));  // no RATS, no ISO-DEP: the card stays silent
    EXPECT_EQ(command(r, hx("12 14")), Bytes{});
    EXPECT_TRUE(r.frontEnd().autoRats());
    EXPECT_EQ(command(r, hx("4A 01 00")), cat(target, cpu.ats));
    EXPECT_EQ(cardExchange(r, readEf), cat(cat(hx("00"), text("YKVR-00001")), hx("90 00")));
    EXPECT_EQ(cardExchange(r, hx("00 A4 04 00 05 F0 00 00 00 00")), hx("00 6A 82"));
}

TEST_F(FrontEnd, ReaderActivationAnswersTheUid) {
    const Bytes card = ykdp::requestFrame(0x50, cat(kH, hx("00")));
    EXPECT_EQ(r.receive(card).at(0).bytes, ykdp::answerFrame(0x00, kUid));
    EXPECT_TRUE(r.frontEnd().targetActive());
    EXPECT_EQ(auth(4), hx("00"));
    // Mode 1 switches the field off first: the authentication is gone.
    EXPECT_EQ(r.receive(ykdp::requestFrame(0x50, cat(kH, hx("01")))).at(0).bytes, ykdp::answerFrame(0x00, kUid));
    EXPECT_EQ(cardExchange(r, hx("30 04")), hx("14"));
    EXPECT_EQ(command(r, hx("04")), hx("00 00 01 01 00 00 00 00"));
    EXPECT_EQ(command(r, hx("52 00")), hx("00"));
    EXPECT_EQ(command(r, hx("04")), hx("00 00 00 00"));
}

TEST_F(FrontEnd, MalformedFramesAreNackedAndBadCommandsGetTheErrorFrame) {
    const Bytes nacked[] = {
        hx("00 00 FF 04 FC D4 4A 01 00 E2"),     // DCS
        hx("00 00 FF 04 FD D4 4A 01 00 E1"),     // LCS
        hx("00 00 FF 04 FC D5 4A 01 00 E0"),     // TFI
        hx("00 00 FF 04 FC D4 4A 01 00"),        // cut short
        hx("00 00 FF 04 FC D4 4A 01 00 E1 00 00"),  // stray byte after the postamble
        hx("00 FF 04 FC D4 4A 01 00 E1"),        // preamble
        Bytes{},
    };
    for (const Bytes& f : nacked) EXPECT_EQ(relay(r, f), kNack) << ykvr::hex(f);
    EXPECT_FALSE(r.frontEnd().targetActive());
    // With the postamble the frame is taken as well.
    EXPECT_EQ(relay(r, hx("00 00 FF 04 FC D4 4A 01 00 E1 00")).size(), 25u);

    const Bytes syntax[] = {hx("02"), hx("4A 03 00"), hx("4A 01"), hx("12"), hx("32"), hx("32 01"),
                            hx("04 00"), hx("40 01"), hx("52"), hx("4E")};
    for (const Bytes& c : syntax) EXPECT_EQ(relay(r, host(c)), cat(kAck, kError)) << ykvr::hex(c);

    // Accepted with fixed answers.
    EXPECT_EQ(command(r, hx("32 05 FF 01 02")), Bytes{});
    EXPECT_EQ(command(r, hx("4E 01 00 00")), hx("00"));
    EXPECT_EQ(command(r, hx("52 02")), hx("27"));
    EXPECT_EQ(command(r, hx("4A 01 03 00 FF")), hx("00"));  // type B: nothing there
    EXPECT_EQ(command(r, hx("04")), hx("00 00 00 00"));
    EXPECT_EQ(r.frontEnd().exchanges(0x4A).size(), 4u);  // well formed, taken or not
}

TEST_F(FrontEnd, SwitchesReplaceTheNextAnswersInOrder) {
    const Bytes raw = hx("00 00 FF 03 FD D5 4B 00 E1 00");
    r.frontEnd().ackThenError();
    r.frontEnd().errorOnly();
    r.frontEnd().ackOnly();
    r.frontEnd().nack(2);
    r.frontEnd().setTargetAnswer(hx("01 01 00 44 00 07 04 11 22 33 44 55 66"));
    r.frontEnd().rawAnswer(raw);
    const Bytes expected[] = {
        cat(kAck, kError),
        kError,
        kAck,
        kNack,
        kNack,
        pn532::answerFor(0x4A, hx("01 01 00 44 00 07 04 11 22 33 44 55 66")),
        raw,
    };
    const Bytes activation = host(hx("4A 01 00"));
    for (const Bytes& e : expected) EXPECT_EQ(relay(r, activation), e);
    EXPECT_FALSE(r.frontEnd().targetActive());  // none of them was carried out
    EXPECT_EQ(relay(r, activation).size(), 25u);
    EXPECT_TRUE(r.frontEnd().targetActive());

    r.frontEnd().ackOnly(ykvr::Pn532::kAlways);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(relay(r, activation), kAck);
    r.frontEnd().clearSwitches();
    EXPECT_EQ(relay(r, activation).size(), 25u);
    EXPECT_EQ(r.frontEnd().exchanges().back().answer.size(), 25u);
}

}  // namespace
