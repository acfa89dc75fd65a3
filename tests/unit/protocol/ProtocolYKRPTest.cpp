/*
 * Tests the YKRP request and answer framing against a scripted port. The helpers in the anonymous
 * namespace build device answers and parse requests on their own, without ProtocolYKRP, so the
 * frame layout is checked against a second implementation: start byte 0x02, big-endian body
 * length, a body of code, sequence byte and data, a check byte, then end byte 0x03. The Fixture
 * starts each test at sequence number 0x10 so that expected frames can be written out literally.
 * Its expectOneClosedExchange checks the begin, flush, write … end order of port events. Later
 * tests cover sequence handling, late and cut-off answers, and an enciphered envelope exchanged
 * with a peer built on libcrypto DES.
 */
#include <gtest/gtest.h>
#include <openssl/des.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <functional>
#include <string>
#include <vector>

#include "command/Command.h"
#include "protocol/ProtocolYKRP.h"
#include "support/ScriptedPort.h"

using yk::Bytes;
using yk::reader::command::Command;
using yk::reader::protocol::ProtocolYKRP;
using yk::test::ScriptedPort;

namespace {

// Independent check-byte computation for building device answers.
std::uint8_t tableCheck(const Bytes& body) {
    static const std::uint8_t t[16] = {0x1A, 0x2F, 0x45, 0x64, 0x8E, 0x9A, 0xA1, 0xB5,
                                       0xF6, 0x7E, 0xF9, 0xBF, 0x91, 0x34, 0x67, 0x80};
    std::uint8_t x = 0;
    for (std::uint8_t b : body) x ^= b;
    // The body is first folded to one XOR byte, then the table entries picked by its high and low
    // nibble are added, wrapping to 8 bits. For example, body 00 97 10 folds to 0x87, which picks
    // t[8] and t[7]; the probe test expects the result to be 0xAB.
    return static_cast<std::uint8_t>(t[x >> 4] + t[x & 15]);
}

// This is the plain XOR of the body, used when table check mode is off; for body 00 97 10 it is
// 0x87.
std::uint8_t xorCheck(const Bytes& body) {
    std::uint8_t x = 0;
    for (std::uint8_t b : body) x ^= b;
    return x;
}

// The length counts only the body, high byte first, so a 3-byte body gives 02 00 03 … and a frame
// of 8 bytes in all.
Bytes frameAround(const Bytes& body, bool table = true) {
    Bytes f = {0x02, static_cast<std::uint8_t>(body.size() >> 8),
               static_cast<std::uint8_t>(body.size())};
    f.insert(f.end(), body.begin(), body.end());
    f.push_back(table ? tableCheck(body) : xorCheck(body));
    f.push_back(0x03);
    return f;
}

Bytes answerFrame(std::uint16_t status, std::uint8_t seq, const Bytes& data = {},
                  bool table = true) {
    // An answer body is the device status high byte first, then the echoed sequence byte, then any
    // data.
    Bytes body = {static_cast<std::uint8_t>(status >> 8), static_cast<std::uint8_t>(status), seq};
    body.insert(body.end(), data.begin(), data.end());
    return frameAround(body, table);
}

struct ParsedRequest {
    bool ok = false;
    int code = 0;
    std::uint8_t seq = 0;
    Bytes data;
};

// Device-side parse of a request frame (table check byte).
ParsedRequest parseRequest(const Bytes& f) {
    ParsedRequest r;
    // The smallest accepted frame is 8 bytes: a 3-byte header, a 3-byte body of code and sequence,
    // the check byte and the end byte.
    if (f.size() < 8 || f[0] != 0x02 || f.back() != 0x03) return r;
    const std::size_t len = (f[1] << 8) | f[2];
    // The declared length must account for every byte between the header and the check byte, so
    // length + 5 must equal the frame size. A body under 3 bytes holds no code and sequence.
    if (len + 5 != f.size() || len < 3) return r;
    Bytes body(f.begin() + 3, f.begin() + 3 + len);
    // Only the table check is accepted here, so this peer gives no answer to requests sent in XOR
    // mode.
    if (tableCheck(body) != f[3 + len]) return r;
    r.ok = true;
    r.code = (body[0] << 8) | body[1];
    r.seq = body[2];
    r.data.assign(body.begin() + 3, body.end());
    return r;
}

struct Fixture : ::testing::Test {
    ProtocolYKRP protocol;
    ScriptedPort port;
    // The start is fixed so expected frames can carry 0x10 as their sequence byte; the constructor
    // otherwise sets a nonzero number of its own.
    void SetUp() override { protocol.setSequenceNumber(0x10); }
    void expectOneClosedExchange() {
        EXPECT_EQ(port.count("begin"), 1);
        EXPECT_EQ(port.count("end"), 1);
        const auto ev = port.events();
        // The ASSERT stops the test before the index reads below can run past a short event list.
        ASSERT_GE(ev.size(), 4u);
        EXPECT_EQ(ev[0], "begin");
        EXPECT_EQ(ev[1], "flush");
        EXPECT_EQ(ev[2], "write");
        EXPECT_EQ(ev.back(), "end");
    }
};

}  // namespace

TEST(ProtocolYKRPFrame, ConstructionDefaults) {
    ProtocolYKRP p;
    EXPECT_EQ(p.headerLength(), 3);
    EXPECT_TRUE(p.checkMode());
    EXPECT_TRUE(p.checkSequence());
    EXPECT_FALSE(p.secureChannel());
    EXPECT_EQ(p.fixedConstant(), 8);
    EXPECT_EQ(p.familyNumber(), 0);
    EXPECT_NE(p.sequenceNumber(), 0);  // random 1..255
}

// The first sequence byte comes from the library's own generator: a new
// protocol object never disturbs the application's rand() sequence, and the
// first values spread over 1..255.
TEST(ProtocolYKRPFrame, FirstSequenceLeavesTheApplicationsRandAlone) {
    // These are the first three rand() values after seeding. If constructing a protocol object
    // called rand(), the values drawn after the 600 constructions would differ from them.
    std::srand(1234);
    const int expected[3] = {std::rand(), std::rand(), std::rand()};
    std::srand(1234);
    std::set<int> firsts;
    int got[3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 200; ++j) {
            const ProtocolYKRP p;
            firsts.insert(p.sequenceNumber());
        }
        got[i] = std::rand();
    }
    EXPECT_EQ(std::vector<int>(got, got + 3), std::vector<int>(expected, expected + 3));
    EXPECT_EQ(firsts.count(0), 0u);
    EXPECT_GT(firsts.size(), 100u);  // 600 draws over 255 values
}

TEST(ProtocolYKRPFrame, ProbeFrameInBothCheckModes) {
    Bytes frame;
    // Probe 0x0097 with sequence 0x10 has body 00 97 10, which folds to 0x87. Table mode turns
    // that into 0xAB; XOR mode sends 0x87 unchanged.
    ASSERT_EQ(ProtocolYKRP::buildRequestFrame(0x0097, 0x10, {}, true, frame), 0);
    EXPECT_EQ(frame, (Bytes{0x02, 0x00, 0x03, 0x00, 0x97, 0x10, 0xAB, 0x03}));
    ASSERT_EQ(ProtocolYKRP::buildRequestFrame(0x0097, 0x10, {}, false, frame), 0);
    EXPECT_EQ(frame, (Bytes{0x02, 0x00, 0x03, 0x00, 0x97, 0x10, 0x87, 0x03}));

    const std::uint8_t body[] = {0x00, 0x97, 0x10};
    EXPECT_EQ(ProtocolYKRP::checkByte(body, 3, true), 0xAB);
    EXPECT_EQ(ProtocolYKRP::checkByte(body, 3, false), 0x87);
    // Table form for every XOR value against the independent computation.
    for (int x = 0; x < 256; ++x) {
        const std::uint8_t b = static_cast<std::uint8_t>(x);
        // A one-byte body folds to itself, so looping x over 0..255 reaches every pair of table
        // indices.
        EXPECT_EQ(ProtocolYKRP::checkByte(&b, 1, true), tableCheck({b})) << x;
    }
}

TEST(ProtocolYKRPFrame, CodeHighByteFirstLengthBigEndianAndOversizeRejected) {
    Bytes data(300, 0x5A);
    Bytes frame;
    // 300 data bytes make a body of 303 = 0x012F, so the header must read 02 01 2F, checked
    // through frameAround.
    ASSERT_EQ(ProtocolYKRP::buildRequestFrame(0xC1A2, 0x07, data, true, frame), 0);
    Bytes body = {0xC1, 0xA2, 0x07};
    body.insert(body.end(), data.begin(), data.end());
    EXPECT_EQ(frame, frameAround(body));

    // 0xFFFC data bytes plus 3 bytes of code and sequence fill the 16-bit length at 0xFFFF; one
    // more byte returns -12.
    ASSERT_EQ(ProtocolYKRP::buildRequestFrame(1, 1, Bytes(0xFFFC), true, frame), 0);
    EXPECT_EQ(ProtocolYKRP::buildRequestFrame(1, 1, Bytes(0xFFFD), true, frame), -12);

    ProtocolYKRP p;
    ScriptedPort port;
    Command big(0x0001, Bytes(0xFFFD));
    // Through transceive the same limit fails before the port is touched, so not even begin is
    // recorded.
    EXPECT_EQ(p.transceive(big, port), -12);
    EXPECT_TRUE(port.events().empty());
}

TEST(ProtocolYKRPStatus, WholeTable) {
    // Statuses absent from the mapping, including neighbours of listed ones, all fall back to -54.
    const std::vector<std::pair<std::uint16_t, int>> table = {
        {0x0000, 0},   {0x0001, -7},  {0x0200, -28}, {0x0201, -29}, {0x0202, -30},
        {0x0203, -31}, {0x0204, -32}, {0x0205, -33}, {0x0206, -35}, {0x0207, -36},
        {0x0208, -37}, {0x0209, -57}, {0x020A, -34}, {0x020B, -38}, {0x020C, -21},
        {0x020D, -39}, {0x020E, -40}, {0x0300, -41}, {0x0301, -42}, {0x0302, -43},
        {0x0303, -44}, {0x0304, -45}, {0x0305, -69}, {0x1001, -54}, {0x1002, -8},
        {0x1003, -6},  {0x1004, -23}, {0x1005, -56}, {0x1006, -49}, {0x1007, -50},
        {0x1008, -51}, {0x1009, -52}, {0x100A, -58}, {0x100B, -59}, {0x8000, -23},
        {0x8002, -21}, {0x8003, -53}, {0xC001, -25}, {0xC002, -24}, {0xC003, -27},
        {0xC004, -26}, {0xC005, -64}, {0xC006, -65},
        // not listed
        {0x8001, -54}, {0x0002, -54}, {0x020F, -54}, {0x100C, -54}, {0xC007, -54},
        {0xFFFF, -54}, {0x0100, -54}};
    ProtocolYKRP p;
    for (const auto& [status, code] : table) {
        EXPECT_EQ(p.statusToError(status), code) << std::hex << status;
    }
}

TEST_F(Fixture, SuccessStoresDataWritesExactFrameAndAdvancesSequence) {
    port.queueRead(answerFrame(0x0000, 0x10, {0xDE, 0xAD}));
    Command cmd(0x0097);
    EXPECT_EQ(protocol.transceive(cmd, port), 0);
    ASSERT_EQ(port.writes().size(), 1u);
    EXPECT_EQ(port.writes()[0], (Bytes{0x02, 0x00, 0x03, 0x00, 0x97, 0x10, 0xAB, 0x03}));
    EXPECT_EQ(cmd.answer(), (Bytes{0xDE, 0xAD}));
    EXPECT_EQ(cmd.status(), 0);
    EXPECT_EQ(protocol.sequenceNumber(), 0x11);
    expectOneClosedExchange();
    // read 3 takes the header and read 7 the rest: a body of 5 (status 2, sequence 1, data 2) plus
    // the check and end bytes.
    EXPECT_EQ(port.events(), (std::vector<std::string>{"begin", "flush", "write", "read 3",
                                                         "read 7", "end"}));
}

TEST_F(Fixture, DeviceStatusIsMappedAndDataStillStored) {
    struct Case { std::uint16_t status; int code; };
    // 0x8001 is unlisted and maps to -54. The data still reaches the command although the call
    // fails, and the number advances because the sequence matched.
    for (Case c : {Case{0x8000, -23}, Case{0x8001, -54}, Case{0x0001, -7}}) {
        // The live number is read each round because every matched answer moves it on.
        const std::uint8_t seq = protocol.sequenceNumber();
        port.queueRead(answerFrame(c.status, seq, {0x01, 0x02, 0x03}));
        Command cmd(0x0001);
        EXPECT_EQ(protocol.transceive(cmd, port), c.code);
        EXPECT_EQ(cmd.status(), c.code);
        EXPECT_EQ(cmd.answer(), (Bytes{0x01, 0x02, 0x03}));
        EXPECT_EQ(protocol.sequenceNumber(), static_cast<std::uint8_t>(seq + 1));
    }
}

TEST_F(Fixture, SequenceWrapsAndWrongSequenceIsRepeated) {
    protocol.setSequenceNumber(0xFF);
    port.queueRead(answerFrame(0, 0xFF));
    Command first(0x0002);
    ASSERT_EQ(protocol.transceive(first, port), 0);
    // 0xFF wraps to 0x00 after the matched exchange.
    EXPECT_EQ(protocol.sequenceNumber(), 0x00);

    // Answer carries the wrong sequence byte: rejected, number kept.
    port.queueRead(answerFrame(0, 0x01, {0x77}));
    Command second(0x0002);
    // -55 refuses the frame; the number stays 0x00 so the next request reuses it.
    EXPECT_EQ(protocol.transceive(second, port), -55);
    EXPECT_TRUE(second.answer().empty());
    EXPECT_EQ(protocol.sequenceNumber(), 0x00);

    port.queueRead(answerFrame(0, 0x00));
    Command third(0x0002);
    EXPECT_EQ(protocol.transceive(third, port), 0);
    const auto w = port.writes();
    ASSERT_EQ(w.size(), 3u);
    // Index 5 of a request frame is the sequence byte, after 02, the two length bytes and the two
    // code bytes.
    EXPECT_EQ(w[0][5], 0xFF);
    EXPECT_EQ(w[1][5], 0x00);
    EXPECT_EQ(w[2][5], 0x00);  // repeated after the failure
    EXPECT_EQ(protocol.sequenceNumber(), 0x01);
}

TEST_F(Fixture, SequenceCheckOffOrXorModeDoesNotAdvance) {
    // setCheckSequence reports true. With the check off, answer sequence 0x99 is accepted and the
    // number is not advanced.
    EXPECT_TRUE(protocol.setCheckSequence(false));
    port.queueRead(answerFrame(0, 0x99, {0x42}));
    Command a(0x0003);
    EXPECT_EQ(protocol.transceive(a, port), 0);
    EXPECT_EQ(a.answer(), Bytes{0x42});
    EXPECT_EQ(protocol.sequenceNumber(), 0x10);

    // XOR check mode: the sequence byte is compared but the number stays.
    protocol.setCheckSequence(true);
    EXPECT_TRUE(protocol.setCheckMode(false));
    port.queueRead(answerFrame(0, 0x10, {}, false));
    Command b(0x0003);
    EXPECT_EQ(protocol.transceive(b, port), 0);
    // In XOR mode the request check byte is the plain XOR of the body.
    EXPECT_EQ(port.writes().back(), frameAround({0x00, 0x03, 0x10}, false));
    EXPECT_EQ(protocol.sequenceNumber(), 0x10);
    port.queueRead(answerFrame(0, 0x11, {}, false));
    Command c(0x0003);
    EXPECT_EQ(protocol.transceive(c, port), -55);
    // A table check byte is wrong in XOR mode.
    port.queueRead(answerFrame(0, 0x10, {0x55}, true));
    Command d(0x0003);
    EXPECT_EQ(protocol.transceive(d, port), -55);
}

TEST_F(Fixture, HeaderReadIsRetriedOnce) {
    // One read fails and the header read is retried once, this time succeeding, so read 3 appears
    // twice.
    port.failNextReads(1);
    port.queueRead(answerFrame(0, 0x10, {0x09}));
    Command cmd(0x0004);
    EXPECT_EQ(protocol.transceive(cmd, port), 0);
    EXPECT_EQ(cmd.answer(), Bytes{0x09});
    EXPECT_EQ(port.count("read 3"), 2);
    expectOneClosedExchange();

    port.clearRecords();
    // Two failures use up the single retry, so the port's own -5 is returned and no body read
    // follows. The exchange is still closed with end.
    port.failNextReads(2, -5);
    Command again(0x0004);
    EXPECT_EQ(protocol.transceive(again, port), -5);
    EXPECT_EQ(port.count("read 3"), 2);
    EXPECT_EQ(port.count("read 4"), 0);
    expectOneClosedExchange();
}

TEST_F(Fixture, MalformedAnswersAreRejected) {
    const Bytes good = answerFrame(0, 0x10, {0xAA, 0xBB});
    // Copies the good frame with the byte at one index replaced.
    auto with = [&](std::size_t at, std::uint8_t v) { Bytes f = good; f[at] = v; return f; };
    // A whole frame refused (check byte, too short a body) keeps the number
    // for the repeat; anything else leaves the request without an answer of
    // its own, which may still come, so the number moves on.
    struct Case { const char* name; Bytes answer; int expected; bool keepsNumber; };
    const std::vector<Case> cases = {
        {"bad start", with(0, 0x12), -55, false},
        {"bad end", with(good.size() - 1, 0x13), -55, false},
        {"bad check", with(good.size() - 2, static_cast<std::uint8_t>(good[good.size() - 2] ^ 1)), -55, true},
        {"body of 2", frameAround({0x00, 0x00}), -55, true},
        {"body of 0", frameAround({}), -55, true},
        {"body cut short", Bytes(good.begin(), good.end() - 1), -56, false},
        {"header only", Bytes(good.begin(), good.begin() + 3), -56, false},
    };
    for (const Case& c : cases) {
      for (bool sequenceChecked : {true, false}) {
        SCOPED_TRACE(std::string(c.name) + (sequenceChecked ? "" : ", sequence not checked"));
        protocol.setCheckSequence(sequenceChecked);
        ScriptedPort p;
        p.queueRead(c.answer);
        Command cmd(0x0005);
        // The number is reset inside the loop because some cases advance it.
        protocol.setSequenceNumber(0x10);
        EXPECT_EQ(protocol.transceive(cmd, p), c.expected);
        EXPECT_TRUE(cmd.answer().empty());
        // Status stays 0 because no answer body was accepted to map.
        EXPECT_EQ(cmd.status(), 0);
        EXPECT_EQ(protocol.sequenceNumber(), c.keepsNumber ? 0x10 : 0x11);
        EXPECT_EQ(p.count("begin"), 1);
        EXPECT_EQ(p.count("end"), 1);
        EXPECT_EQ(p.events().back(), "end");
      }
    }
}

// A request that got no answer: the next request carries a new number, and
// the late answer, still carrying the old one, is dropped instead of being
// taken for the next request's answer.
TEST_F(Fixture, LateAnswerIsNeverTakenForTheNextRequest) {
    port.failNextReads(2);  // header, and its one retry
    Command serial(0x0011);
    EXPECT_EQ(protocol.transceive(serial, port), -56);
    // A request left without an answer still uses up its number: 0x10 stays outstanding and the
    // next request goes out with 0x11.
    EXPECT_EQ(protocol.sequenceNumber(), 0x11);

    // The serial number's answer turns up during the next exchange, ahead
    // of the version's own answer.
    port.queueRead(answerFrame(0, 0x10, {'S', 'N'}));
    port.queueRead(answerFrame(0, 0x11, {'V', '1'}));
    Command version(0x0001);
    // The 0x10 answer is read and discarded as late, and the 0x11 answer that follows is taken as
    // the version's own.
    EXPECT_EQ(protocol.transceive(version, port), 0);
    EXPECT_EQ(version.answer(), (Bytes{'V', '1'}));
    EXPECT_EQ(port.writes().back()[5], 0x11);
    EXPECT_EQ(protocol.sequenceNumber(), 0x12);

    // Only the late answer comes: dropped, and the wait for the real one
    // ends as a silent device does.
    port.failNextReads(2);
    Command third(0x0002);
    EXPECT_EQ(protocol.transceive(third, port), -56);  // 0x12 left unanswered
    port.queueRead(answerFrame(0, 0x12, {0x33}));
    Command fourth(0x0003);
    // The only queued answer carries 0x12, the outstanding number, so it is dropped and the wait
    // ends in -56. pendingInput 0 shows it was consumed, not left for later.
    EXPECT_EQ(protocol.transceive(fourth, port), -56);
    EXPECT_TRUE(fourth.answer().empty());
    EXPECT_EQ(port.pendingInput(), 0u);

    // A late answer is dropped once: the same number again is refused.
    port.failNextReads(2);
    Command fifth(0x0004);
    EXPECT_EQ(protocol.transceive(fifth, port), -56);
    // The number the failed request used is read back from its written frame.
    const std::uint8_t lost = port.writes().back()[5];
    const std::uint8_t next = protocol.sequenceNumber();
    EXPECT_NE(next, lost);
    port.queueRead(answerFrame(0, lost, {0x01}));
    port.queueRead(answerFrame(0, lost, {0x02}));
    Command sixth(0x0005);
    // The first copy is dropped as the late answer. The second carries a number no longer
    // outstanding, so the frame is refused with -55.
    EXPECT_EQ(protocol.transceive(sixth, port), -55);
    EXPECT_EQ(protocol.sequenceNumber(), next);  // refused: repeated with the same number
}

// The tail of an answer cut off by the timeout turns up at the start of the
// next exchange: it is skipped up to the next start byte, and that
// exchange still gets its own answer. Without a cut-off answer before, a
// stray first byte is refused at once.
TEST_F(Fixture, TailOfACutOffAnswerIsSkipped) {
    const Bytes late = answerFrame(0, 0x10, {'S', 'N', '0', '1'});
    // Only the header and part of the body arrive, so reading the rest of the frame times out.
    port.queueRead(Bytes(late.begin(), late.begin() + 6));
    Command serial(0x0011);
    EXPECT_EQ(protocol.transceive(serial, port), -56);

    // The remaining bytes of the cut-off frame arrive first and are skipped up to the 0x02 that
    // starts the next frame.
    port.queueRead(Bytes(late.begin() + 6, late.end()));
    port.queueRead(answerFrame(0, 0x11, {'V', '1'}));
    Command version(0x0001);
    EXPECT_EQ(protocol.transceive(version, port), 0);
    EXPECT_EQ(version.answer(), (Bytes{'V', '1'}));

    // 0x55 is no start byte and no answer was cut off before, so the exchange fails with -55
    // instead of skipping ahead.
    port.queueRead(Bytes{0x55});
    port.queueRead(answerFrame(0, 0x12));
    Command stray(0x0001);
    EXPECT_EQ(protocol.transceive(stray, port), -55);
}

// Numbers still waiting for a late answer are not handed out again when
// the counter comes round.
TEST_F(Fixture, UnansweredNumbersAreSkipped) {
    protocol.setSequenceNumber(0xFE);
    port.failNextReads(2);
    Command lost(0x0001);
    EXPECT_EQ(protocol.transceive(lost, port), -56);  // 0xFE unanswered
    EXPECT_EQ(protocol.sequenceNumber(), 0xFF);
    protocol.setSequenceNumber(0xFD);  // as if the counter had come round
    port.queueRead(answerFrame(0, 0xFD));
    Command ok(0x0002);
    ASSERT_EQ(protocol.transceive(ok, port), 0);
    // 0xFE still waits for a late answer, so the number after 0xFD skips it and becomes 0xFF.
    EXPECT_EQ(protocol.sequenceNumber(), 0xFF);
}

TEST_F(Fixture, EnvelopeCommandCarriesSequenceZero) {
    // Command 0x0064 goes out with sequence byte 0x00 in place of the counter, and its answer must
    // echo 0x00.
    port.queueRead(answerFrame(0, 0x00, {0x01}));
    Command cmd(0x0064, {0xAB});
    EXPECT_EQ(protocol.transceive(cmd, port), 0);
    EXPECT_EQ(port.writes()[0], frameAround({0x00, 0x64, 0x00, 0xAB}));

    // An answer echoing the counter value in place of 0x00 is refused.
    port.queueRead(answerFrame(0, protocol.sequenceNumber(), {0x01}));
    Command again(0x0064, {0xAB});
    EXPECT_EQ(protocol.transceive(again, port), -55);
}

TEST_F(Fixture, WriteFailureReturnsPortCodeAndEndsTransfer) {
    // Once the write fails with -5, the port code is returned, no read is tried, the exchange
    // closes and the number does not move.
    port.setWriteResult(-5);
    port.queueRead(answerFrame(0, 0x10));
    Command cmd(0x0006);
    EXPECT_EQ(protocol.transceive(cmd, port), -5);
    EXPECT_EQ(port.events(), (std::vector<std::string>{"begin", "flush", "write", "end"}));
    EXPECT_EQ(protocol.sequenceNumber(), 0x10);
}

// ---------------------------------------------------------------------------
// Enciphered exchange against a device-side peer built on libcrypto.

namespace {

// This is the first DES key; the second key comes from the peer's key field.
const std::uint8_t kK1[8] = {'J', 'q', '7', '#', 'L', 'r', '2', '%'};

// Runs two-key triple DES (K1, key2, K1) in ECB mode over each whole 8-byte block, leaving any
// trailing partial block untouched; enc selects the direction.
void edeBlocks(const Bytes& key2, Bytes& text, int enc) {
    DES_cblock c1, c2;
    std::memcpy(c1, kK1, 8);
    std::memcpy(c2, key2.data(), 8);
    DES_key_schedule s1, s2;
    DES_set_key_unchecked(&c1, &s1);
    DES_set_key_unchecked(&c2, &s2);
    for (std::size_t at = 0; at + 8 <= text.size(); at += 8) {
        DES_cblock in, out;
        std::memcpy(in, &text[at], 8);
        DES_ecb3_encrypt(&in, &out, &s1, &s2, &s1, enc);
        std::memcpy(&text[at], out, 8);
    }
}

// Plays the device for the secure channel. A 0x0063 request gets the key answer. A 0x0064 request
// is deciphered, its inner frame is recorded, and an enciphered inner answer is returned. Other
// codes and frames that parseRequest refuses get no answer.
struct EnvelopePeer {
    Bytes key = {0x13, 0x57, 0x9B, 0xDF, 0x02, 0x46, 0x8A, 0xCE};
    Bytes keyAnswer = key;  // data of the 0x0063 answer
    std::uint16_t keyStatus = 0;
    // What the peer saw inside the envelope.
    bool innerOk = false;
    // This is the size of the enciphered data in the last 0x0064 request.
    std::size_t cipherLength = 0;
    int innerCode = -1;
    std::uint8_t innerSeq = 0;
    Bytes innerData;
    // Inner answer to send.
    std::uint16_t innerStatus = 0;
    Bytes innerAnswerData = {0x31, 0x32, 0x33, 0x34};
    // When set, the 0x0064 answer data is built by this instead.
    std::function<Bytes()> rawCipherAnswer;

    // The responder runs on each write, so an answer is queued only after the protocol has written
    // its request.
    void attach(ScriptedPort& port) {
        port.setResponder([this](const Bytes& written, ScriptedPort& p) { respond(written, p); });
    }

    Bytes encipherInner(Bytes plain) {
        edeBlocks(key, plain, DES_ENCRYPT);
        return plain;
    }

    void respond(const Bytes& written, ScriptedPort& port) {
        ParsedRequest r = parseRequest(written);
        if (!r.ok) return;
        if (r.code == 0x0063) {
            port.queueRead(answerFrame(keyStatus, r.seq, keyAnswer));
            return;
        }
        if (r.code != 0x0064) return;
        cipherLength = r.data.size();
        Bytes plain = r.data;
        edeBlocks(key, plain, DES_DECRYPT);
        innerOk = false;
        // The deciphered text must be whole blocks; its first two bytes give the inner body length
        // b, which counts code, sequence and data.
        if (plain.size() % 8 == 0 && plain.size() >= 8) {
            const std::size_t b = (plain[0] << 8) | plain[1];
            // Zero fill only up to the next multiple of 8.
            if (b >= 3 && b + 2 <= plain.size() && plain.size() - (b + 2) < 8) {
                bool zeros = true;
                // Every fill byte past 2 + b must be zero for the inner frame to count as valid.
                for (std::size_t i = b + 2; i < plain.size(); ++i) zeros &= plain[i] == 0;
                innerOk = zeros;
                innerCode = (plain[2] << 8) | plain[3];
                innerSeq = plain[4];
                // Data runs from after code and sequence to the end of the declared body at 2 + b.
                innerData.assign(plain.begin() + 5, plain.begin() + 2 + b);
            }
        }
        Bytes answerData;
        if (rawCipherAnswer) {
            answerData = rawCipherAnswer();
        } else {
            // The inner answer length covers status, echoed sequence and data, and goes in front
            // of them as two bytes.
            const std::size_t n = 3 + innerAnswerData.size();
            Bytes inner = {static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n),
                           static_cast<std::uint8_t>(innerStatus >> 8),
                           static_cast<std::uint8_t>(innerStatus), innerSeq};
            inner.insert(inner.end(), innerAnswerData.begin(), innerAnswerData.end());
            // Zero fill rounds up to whole blocks; for example, 2 + 3 + 4 = 9 bytes become 16.
            inner.resize((inner.size() + 7) / 8 * 8, 0);
            answerData = encipherInner(inner);
        }
        // The outer answer echoes the outer sequence with status 0; the real status sits inside
        // the enciphered text.
        port.queueRead(answerFrame(0, r.seq, answerData));
    }
};

struct EnvelopeTest : Fixture {
    EnvelopePeer peer;
    // Runs the base SetUp first so the sequence start of 0x10 still holds, then turns on the
    // secure channel and attaches the peer.
    void SetUp() override {
        Fixture::SetUp();
        protocol.setSecureChannel(true);
        peer.attach(port);
    }
};

}  // namespace

TEST_F(EnvelopeTest, RoundTripThroughThePeer) {
    // With 9 data bytes the inner body is 3 + 9 = 12, and the text is 2 + 12 = 14, padded to 16.
    Command cmd(0xC15A, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8});
    EXPECT_EQ(protocol.transceive(cmd, port), 0);
    EXPECT_TRUE(peer.innerOk);
    EXPECT_EQ(peer.innerCode, 0xC15A);
    EXPECT_EQ(peer.innerSeq, 0x11);  // the key fetch used 0x10
    EXPECT_EQ(peer.innerData, cmd.data());
    EXPECT_EQ(peer.cipherLength, 16u);  // 2 + 12 bytes -> two blocks
    EXPECT_EQ(cmd.answer(), (Bytes{0x31, 0x32, 0x33, 0x34}));
    EXPECT_EQ(cmd.status(), 0);

    const auto w = port.writes();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], (Bytes{0x02, 0x00, 0x03, 0x00, 0x63, 0x10, tableCheck({0x00, 0x63, 0x10}), 0x03}));
    // The envelope request itself carries code 0x0064 and sequence byte 0x00.
    EXPECT_EQ(w[1][3], 0x00);
    EXPECT_EQ(w[1][4], 0x64);
    EXPECT_EQ(w[1][5], 0x00);
    // The key fetch and the envelope are two separate exchanges, each with its own begin and end.
    EXPECT_EQ(port.count("begin"), 2);
    EXPECT_EQ(port.count("end"), 2);
}

TEST_F(EnvelopeTest, PlainTextIsPaddedToWholeBlocks) {
    struct Case { std::size_t dataBytes; std::size_t cipher; };
    // body = 3 + data; text = 2 + body rounded up to 8
    for (Case c : {Case{0, 8}, Case{3, 8}, Case{4, 16}, Case{11, 16}, Case{12, 24}}) {
        SCOPED_TRACE(c.dataBytes);
        Bytes data(c.dataBytes);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0xF0 + i);
        Command cmd(0x0042, data);
        EXPECT_EQ(protocol.transceive(cmd, port), 0);
        EXPECT_TRUE(peer.innerOk);
        EXPECT_EQ(peer.cipherLength, c.cipher);
        EXPECT_EQ(peer.innerData, data);
    }
}

TEST_F(EnvelopeTest, InnerStatusIsMapped) {
    peer.innerStatus = 0x8000;
    peer.innerAnswerData = {0x0A};
    Command cmd(0x0042);
    EXPECT_EQ(protocol.transceive(cmd, port), -23);
    EXPECT_EQ(cmd.status(), -23);
    EXPECT_EQ(cmd.answer(), Bytes{0x0A});
}

TEST_F(EnvelopeTest, KeyFetchFailures) {
    struct Case { Bytes keyAnswer; std::uint16_t status; int expected; };
    // A key answer that is not exactly 8 bytes is refused with -55, and a device status on it is
    // mapped, 0x1004 to -23. In each case only the key request is written.
    const std::vector<Case> cases = {
        {Bytes(7, 0x11), 0, -55},
        {Bytes(9, 0x11), 0, -55},
        {Bytes(), 0, -55},
        {Bytes(8, 0x11), 0x1004, -23},
    };
    for (const Case& c : cases) {
        ScriptedPort p;
        peer.attach(p);
        peer.keyAnswer = c.keyAnswer;
        peer.keyStatus = c.status;
        Command cmd(0x0042, {0x01});
        EXPECT_EQ(protocol.transceive(cmd, p), c.expected);
        EXPECT_EQ(p.writes().size(), 1u);  // no envelope sent
        EXPECT_TRUE(cmd.answer().empty());
        EXPECT_EQ(cmd.status(), 0);
    }
}

TEST_F(EnvelopeTest, MalformedEncipheredAnswersAreRejected) {
    // Builds an answer text of textLength zero bytes whose length field says n, enciphered with
    // the peer's key.
    auto inner = [this](std::size_t n, std::size_t textLength) {
        return [this, n, textLength] {
            Bytes plain(textLength, 0x00);
            plain[0] = static_cast<std::uint8_t>(n >> 8);
            plain[1] = static_cast<std::uint8_t>(n);
            return peer.encipherInner(plain);
        };
    };
    struct Case { const char* name; std::function<Bytes()> answer; int expected; std::size_t answerBytes; };
    // Cipher text must be whole blocks, and the inner length must be at least 3 and fit the text
    // with under 8 fill bytes. With length 6 in 8, 2 + 6 = 8 fits and the 3 bytes after status and
    // sequence become data; with length 7 in 8, 2 + 7 = 9 does not fit.
    const std::vector<Case> cases = {
        {"empty", [] { return Bytes(); }, -55, 0},
        {"7 bytes", [] { return Bytes(7, 0x44); }, -55, 0},
        {"12 bytes", [] { return Bytes(12, 0x44); }, -55, 0},
        {"inner length 2", inner(2, 8), -55, 0},
        {"inner length 0", inner(0, 16), -55, 0},
        {"inner length 7 in 8", inner(7, 8), -55, 0},
        {"inner length 0xFFFF", inner(0xFFFF, 16), -55, 0},
        {"inner length 6 in 8 fits", inner(6, 8), 0, 3},
        {"inner length 3 in 8 fits", inner(3, 8), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer.rawCipherAnswer = c.answer;
        Command cmd(0x0042, {0x01});
        EXPECT_EQ(protocol.transceive(cmd, port), c.expected);
        EXPECT_EQ(cmd.answer().size(), c.answerBytes);
        EXPECT_EQ(cmd.status(), 0);
    }
}
