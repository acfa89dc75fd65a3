// Processor cards of ReaderDP against a scripted reader whose seats hold a
// card answering blocks: seat selection, resets, blocks on the wire with
// their control and check bytes, the block sequence and its reset, APDU
// checks, 61xx and 6Cxx at block and APDU level with their bounds, the
// answer checks, the contactless seat and the direct seat operations.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "reader_dp/ReaderDP.h"
#include "support/ScriptedDpFixture.h"

using yk::Bytes;
using yk::reader::ReaderDP;
using yk::test::frontEndAnswer;
using yk::test::YkdpAnswer;
using yk::test::YkdpRequest;

namespace {

// Answer to reset for every 0x20 seat reset that no raw answer overrides; ResetAnswers expects it
// back byte for byte and as the hex text 3B021450.
const Bytes kAtr = {0x3B, 0x02, 0x14, 0x50};
// Status word 90 00; the card's block information once its queue is empty, and the tail of the
// default contactless data-exchange answer.
const Bytes kOk = {0x90, 0x00};
// One type A target with ATS 05 78 80 70 02.
const Bytes kTargetWithAts = {0x01, 0x01, 0x00, 0x04, 0x20, 0x04, 0xDE, 0xAD,
                              0xBE, 0xEF, 0x05, 0x78, 0x80, 0x70, 0x02};

// Appends b to a copy of a, so cat(seatAddress(2), {0x05}) gives the five address bytes followed
// by 05 and leaves both arguments as they were.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// node, control, length, information, XOR check.
Bytes block(std::uint8_t node, std::uint8_t control, const Bytes& info) {
    Bytes b = cat({node, control, static_cast<std::uint8_t>(info.size())}, info);
    // The check byte is the XOR of node, control, length and every information byte: node 00,
    // control 00 and information 00 C0 00 00 10 give 05 ^ C0 ^ 10 = D5, as BlockCheckByte expects.
    std::uint8_t x = 0;
    for (std::uint8_t v : b) x ^= v;
    b.push_back(x);
    return b;
}

// Seat index n becomes 0x20 | n and four zero bytes, so index 2 gives 22 00 00 00 00. The
// operations map seat 0 to index 0 and seat s from 2 upward to index s - 1; the direct seat calls
// take the index itself.
Bytes seatAddress(std::uint8_t index) { return {static_cast<std::uint8_t>(0x20 | index), 0x00, 0x00, 0x00, 0x00}; }

// Scripted reader for the contact seats and the contactless seat 1. Each request pops at most one
// entry from the matching queue, so a test queues its answers before the call that consumes them.
struct ContactFixture : yk::test::ScriptedDpFixture {
    // The information of the card's next block answers; once used up the
    // card answers 90 00. A block answer echoes node and control byte.
    std::deque<Bytes> card;
    // Whole reader answers for the next seat or power command, used instead.
    std::deque<YkdpAnswer> raw;
    // Data-exchange responses (front-end status, then the card's answer).
    std::deque<Bytes> rfCard;
    Bytes target = kTargetWithAts;

    ContactFixture() {
        // Front-end commands are matched first, so raw never replaces them: 0x4A answers with
        // target, 0x40 with the next rfCard entry or status 00 plus 90 00, both under the
        // request's code plus one.
        answer = [this](const YkdpRequest& r) -> std::optional<YkdpAnswer> {
            if (const auto command = yk::test::frontEndCommand(r)) {
                const std::uint8_t code = (*command)[0];
                Bytes data;
                if (code == 0x4A) data = target;
                if (code == 0x40) {
                    data = rfCard.empty() ? cat({0x00}, kOk) : rfCard.front();
                    if (!rfCard.empty()) rfCard.pop_front();
                }
                return YkdpAnswer{0, frontEndAnswer(static_cast<std::uint8_t>(code + 1), data)};
            }
            // A queued raw answer replaces the next non-front-end answer whatever its command,
            // which is how tests inject reader status 0x86 or malformed blocks.
            if (!raw.empty()) {
                YkdpAnswer a = raw.front();
                raw.pop_front();
                return a;
            }
            if (r.code == 0x20) return YkdpAnswer{0, kAtr};
            // A 0x21 request carries the five-byte seat address and then the block, so data[5] and
            // data[6] are the node and control byte that the card echoes; shorter requests fall
            // through to the empty answer.
            if (r.code == 0x21 && r.data.size() >= 7) {
                Bytes info = kOk;
                if (!card.empty()) {
                    info = card.front();
                    card.pop_front();
                }
                // The answer block gets its length and check byte from block(), so an unscripted
                // card answer always carries a correct length and XOR.
                return YkdpAnswer{0, block(r.data[5], r.data[6], info)};
            }
            // Any other request gets a default-constructed answer.
            return YkdpAnswer{};
        };
    }

    // Blocks sent so far (the data of each 0x21 after the seat address).
    std::vector<Bytes> blocks() const {
        std::vector<Bytes> out;
        // Drops the five address bytes of each 0x21 request, leaving node, control, length,
        // information and check.
        for (const YkdpRequest& r : sent())
            if (r.code == 0x21) out.emplace_back(r.data.begin() + 5, r.data.end());
        return out;
    }
    // Control byte of the most recent block; at least one block must have been sent.
    std::uint8_t lastControl() const { return blocks().back()[1]; }
    // Seat defaults to 0, the user seat at index 0; StatusWordsAtBlockLevel passes 5 to reach
    // index 4.
    int apdu(const Bytes& command, Bytes& response, std::uint8_t seat = 0) {
        return reader.SmartCardCommand(seat, command, response);
    }
};

}  // namespace

// --- Seats and resets -----------------------------------------------------------

TEST_F(ContactFixture, SeatCommandsOnTheWire) {
    Bytes out;
    struct Case {
        const char* what;
        std::function<int()> call;
        int code;
        Bytes data;
    };
    // Each call must send exactly one request with the listed code and data. Operation seats 3, 6
    // and 2 land on indexes 2, 5 and 1, the direct calls on their own index. A reset parameter is
    // appended as one byte, while SmartCardReset with parameter 0 sends the address alone.
    const std::vector<Case> cases = {
        {"reset user seat", [&] { return reader.SmartCardReset(0, out, 0); }, 0x20, seatAddress(0)},
        {"reset module seat 2 with parameter", [&] { return reader.SmartCardReset(3, out, 5); }, 0x20,
         cat(seatAddress(2), {0x05})},
        {"power down module seat 5", [&] { return reader.SmartCardPowerDown(6); }, 0xB3, seatAddress(5)},
        {"power down user seat", [&] { return reader.SmartCardPowerDown(0); }, 0xB3, seatAddress(0)},
        {"apdu to module seat 1", [&] { return reader.SmartCardCommand(2, {0x00, 0x84, 0x00, 0x00, 0x08}, out); },
         0x21, cat(seatAddress(1), block(0x00, 0x00, {0x00, 0x84, 0x00, 0x00, 0x08}))},
        {"sam_slt_power_on", [&] { return reader.PowerOnSeat(2); }, 0xB2, seatAddress(2)},
        {"sam_slt_power_down", [&] { return reader.PowerOffSeat(0); }, 0xB3, seatAddress(0)},
        {"sam_slt_reset", [&] { return reader.ResetSeat(5, out); }, 0x20, seatAddress(5)},
        {"smartcard_reset", [&] { return reader.ResetSeatWithParameter(1, 7, out); }, 0x20,
         cat(seatAddress(1), {0x07})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Restarts the block sequence, so the APDU case goes with control 00 whatever the earlier
        // cases sent.
        reader.resetBlockToggle();
        const std::size_t before = sent().size();
        EXPECT_EQ(c.call(), 0);
        // ASSERT ends the case before back() is read when no request or more than one went out.
        ASSERT_EQ(sent().size(), before + 1);
        EXPECT_EQ(sent().back().code, c.code);
        EXPECT_EQ(sent().back().data, c.data);
    }
}

TEST_F(ContactFixture, RefusedUnsent) {
    Bytes out;
    std::string text;
    struct Case {
        const char* what;
        std::function<int()> call;
        int result;
    };
    // Every case is refused before any request: seat 7 and direct index 6 with -15, the _EXT
    // resets with -23, an empty hex APDU or a bad caller block with -12, a non-hex character with
    // -8. The block 00 00 02 90 92 has length byte 2 with room for only one information byte.
    const std::vector<Case> cases = {
        {"reset seat 7", [&] { return reader.SmartCardReset(7, out, 0); }, -15},
        {"apdu seat 7", [&] { return reader.SmartCardCommand(7, {0x00, 0x84, 0x00, 0x00}, out); }, -15},
        {"power down seat 7", [&] { return reader.SmartCardPowerDown(7); }, -15},
        {"direct seat index 6", [&] { return reader.PowerOnSeat(6); }, -15},
        {"direct block seat index 6", [&] { return reader.ExchangeBlock(6, block(0, 0, kOk), out); }, -15},
        {"reset ext", [&] { return reader.SmartCardReset_EXT(0, out, 0); }, -23},
        {"reset hex ext", [&] { return reader.SmartCardReset_HEXEXT(0, text, 0); }, -23},
        {"hex apdu empty", [&] { return reader.SmartCardCommand_HEX(0, "", text); }, -12},
        {"hex apdu not hex", [&] { return reader.SmartCardCommand_HEX(0, "00840000ZZ", text); }, -8},
        {"caller block shorter than a block", [&] { return reader.ExchangeBlock(0, {0x00, 0x00, 0x00}, out); }, -12},
        {"caller block length byte wrong", [&] { return reader.ExchangeBlock(0, {0x00, 0x00, 0x02, 0x90, 0x92}, out); },
         -12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.result);
    }
    // Checked once after all cases, so a single case that reached the wire or wrote an output
    // fails the test.
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(text.empty());
}

TEST_F(ContactFixture, ResetAnswers) {
    Bytes atr;
    EXPECT_EQ(reader.SmartCardReset(0, atr, 0), 0);
    EXPECT_EQ(atr, kAtr);
    std::string hex;
    // The hex form returns the text length, 8 characters for the four ATR bytes.
    EXPECT_EQ(reader.SmartCardReset_HEX(4, hex, 1), 8);
    EXPECT_EQ(hex, "3B021450");

    // A reader status is translated for the operation and not for the
    // direct one; the output stays as it was.
    raw.push_back({0x86, {}});
    atr = {0x11};
    // Reader status 0x86 becomes -28 for SmartCardReset, and atr keeps its earlier 11.
    EXPECT_EQ(reader.SmartCardReset(0, atr, 0), -28);
    EXPECT_EQ(atr, Bytes{0x11});
    raw.push_back({0x86, {}});
    // The direct reset returns the negated status, -134 for 0x86.
    EXPECT_EQ(reader.ResetSeatWithParameter(0, 1, atr), -134);
}

// --- Blocks and the block sequence -------------------------------------------------

TEST_F(ContactFixture, BlockCheckByte) {
    // After one block the sequence is 0x40; the card's 61 10 then asks for
    // GET RESPONSE, whose block goes with control byte 0x00.
    Bytes response;
    ASSERT_EQ(apdu({0x00, 0x84, 0x00, 0x00, 0x08}, response), 0);
    // The card answers 61 10 first and the data with 90 00 second; the response holds only the
    // second answer, as no data came before 61 10.
    card = {{0x61, 0x10}, {0x01, 0x02, 0x90, 0x00}};
    ASSERT_EQ(apdu({0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00}, response), 0);
    // Check byte D5 is 05 ^ C0 ^ 10, every other byte of node, control, length and information
    // being zero.
    EXPECT_EQ(blocks().back(), (Bytes{0x00, 0x00, 0x05, 0x00, 0xC0, 0x00, 0x00, 0x10, 0xD5}));
    EXPECT_EQ(response, (Bytes{0x01, 0x02, 0x90, 0x00}));
}

TEST_F(ContactFixture, ControlBytesAlternateAndRestartAfterResetWithParameter) {
    Bytes response;
    Bytes atr;
    const Bytes command = {0x00, 0x84, 0x00, 0x00, 0x08};
    // The sequence starts at 0x00 and alternates block after block.
    for (std::uint8_t expected : {0x00, 0x40, 0x00, 0x40}) {
        ASSERT_EQ(apdu(command, response), 0);
        EXPECT_EQ(lastControl(), expected);
    }
    // After four blocks, an even count, the sequence is back at 0x00.
    EXPECT_EQ(reader.blockSequence(), 0x00);

    struct Case {
        const char* what;
        int blocksBefore;
        std::function<int()> reset;
        std::uint8_t next;
    };
    // Each case sends blocksBefore APDUs from a restarted sequence, resets, and checks the next
    // control byte. A nonzero parameter on SmartCardReset or ResetSeatWithParameter restarts at
    // 0x00 after odd and even counts alike; parameter 0, ResetSeat and a reset failing with -28
    // leave the alternation, so one earlier block gives 0x40 and two give 0x00.
    const std::vector<Case> cases = {
        {"parameter, after an odd count", 1, [&] { return reader.SmartCardReset(0, atr, 1); }, 0x00},
        {"parameter, after an even count", 2, [&] { return reader.SmartCardReset(2, atr, 1); }, 0x00},
        {"direct with parameter, other seat", 3, [&] { return reader.ResetSeatWithParameter(4, 9, atr); }, 0x00},
        {"parameter 0 keeps the alternation", 1, [&] { return reader.SmartCardReset(0, atr, 0); }, 0x40},
        {"plain direct reset keeps it", 2, [&] { return reader.ResetSeat(0, atr); }, 0x00},
        {"failed reset keeps it", 1, [&] { raw.push_back({0x86, {}}); return reader.SmartCardReset(0, atr, 1) == -28 ? 0 : -1; }, 0x40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reader.resetBlockToggle();
        for (int i = 0; i < c.blocksBefore; ++i) ASSERT_EQ(apdu(command, response), 0);
        // The failing case maps its expected -28 to 0, so this ASSERT holds for every case.
        ASSERT_EQ(c.reset(), 0);
        EXPECT_EQ(reader.blockSequence(), c.next);
        ASSERT_EQ(apdu(command, response), 0);
        EXPECT_EQ(lastControl(), c.next);
    }
}

TEST_F(ContactFixture, ApduShapes) {
    struct Case {
        const char* what;
        Bytes apdu;
        int result;
        Bytes info;  // the block's information, when sent
    };
    // Header, Lc 250 and 250 data bytes make 255, the most the block length byte can hold; the
    // last case appends one byte for 256 and is refused.
    Bytes lc250 = cat({0x00, 0xD6, 0x00, 0x00, 250}, Bytes(250, 0xAB));
    // A four-byte APDU goes with Le 00 appended; five bytes, Lc + 5 and Lc + 6 go unchanged. Lc 3
    // with only two data bytes, fewer than four bytes, empty and 256 bytes all give -12.
    const std::vector<Case> cases = {
        {"4 bytes get Le 00", {0x00, 0x84, 0x00, 0x00}, 0, {0x00, 0x84, 0x00, 0x00, 0x00}},
        {"5 bytes as they are", {0x00, 0xB0, 0x00, 0x00, 0x10}, 0, {0x00, 0xB0, 0x00, 0x00, 0x10}},
        {"Lc + 5", {0x00, 0xD6, 0x00, 0x00, 0x02, 0x01, 0x02}, 0, {0x00, 0xD6, 0x00, 0x00, 0x02, 0x01, 0x02}},
        {"Lc + 6", {0x00, 0xA4, 0x00, 0x00, 0x01, 0x3F, 0x00}, 0, {0x00, 0xA4, 0x00, 0x00, 0x01, 0x3F, 0x00}},
        {"255 bytes fit the length byte", lc250, 0, lc250},
        {"Lc 3 in 7 bytes", {0x00, 0xA4, 0x00, 0x00, 0x03, 0x3F, 0x00}, -12, {}},
        {"3 bytes", {0x00, 0x84, 0x00}, -12, {}},
        {"empty", {}, -12, {}},
        {"256 bytes", cat(lc250, {0x00}), -12, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reader.resetBlockToggle();
        const std::size_t before = sent().size();
        // Preset 77 shows that a refused APDU leaves the response as it was.
        Bytes response = {0x77};
        EXPECT_EQ(apdu(c.apdu, response), c.result);
        if (c.result < 0) {
            EXPECT_EQ(sent().size(), before);
            EXPECT_EQ(response, Bytes{0x77});
            continue;
        }
        ASSERT_EQ(sent().size(), before + 1);
        // Every accepted APDU is one block with node 00 and control 00, as the sequence was
        // restarted.
        EXPECT_EQ(blocks().back(), block(0x00, 0x00, c.info));
        EXPECT_EQ(response, kOk);
    }
}

TEST_F(ContactFixture, StatusWordsAtBlockLevel) {
    const Bytes select = {0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00};
    struct Case {
        const char* what;
        Bytes command;
        std::deque<Bytes> card;
        std::vector<Bytes> infos;  // APDUs sent, in order
        Bytes response;
    };
    // 61 xx makes the reader send GET RESPONSE 00 C0 00 00 xx and keep data that came before the
    // status; 6C xx resends the APDU with Le replaced by xx, or appended when it had none, so 00
    // D6 00 00 01 55 becomes 00 D6 00 00 01 55 04. Any other status word ends the exchange.
    const std::vector<Case> cases = {
        {"61 10 asks for GET RESPONSE", select, {{0x61, 0x10}, {0x01, 0x02, 0x90, 0x00}},
         {select, {0x00, 0xC0, 0x00, 0x00, 0x10}}, {0x01, 0x02, 0x90, 0x00}},
        {"data before 61 xx are kept", select, {{0xAA, 0x61, 0x02}, {0xBB, 0xCC, 0x90, 0x00}},
         {select, {0x00, 0xC0, 0x00, 0x00, 0x02}}, {0xAA, 0xBB, 0xCC, 0x90, 0x00}},
        {"6C 08 repeats with Le 08", {0x00, 0xB0, 0x00, 0x00, 0x00}, {{0x6C, 0x08}, {0x05, 0x90, 0x00}},
         {{0x00, 0xB0, 0x00, 0x00, 0x00}, {0x00, 0xB0, 0x00, 0x00, 0x08}}, {0x05, 0x90, 0x00}},
        {"6C on an APDU without Le appends one", {0x00, 0xD6, 0x00, 0x00, 0x01, 0x55}, {{0x6C, 0x04}, kOk},
         {{0x00, 0xD6, 0x00, 0x00, 0x01, 0x55}, {0x00, 0xD6, 0x00, 0x00, 0x01, 0x55, 0x04}}, kOk},
        {"other status words end it", select, {{0x6A, 0x82}}, {select}, {0x6A, 0x82}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reader.resetBlockToggle();
        // The card queue is replaced per case, so answers left over from one case cannot reach the
        // next.
        card = c.card;
        const std::size_t before = blocks().size();
        Bytes response;
        EXPECT_EQ(apdu(c.command, response, 5), 0);
        const std::vector<Bytes> all = blocks();
        ASSERT_EQ(all.size() - before, c.infos.size());
        for (std::size_t i = 0; i < c.infos.size(); ++i) {
            // Each block of the exchange goes with the next control byte.
            EXPECT_EQ(all[before + i], block(0x00, i % 2 == 0 ? 0x00 : 0x40, c.infos[i]));
        }
        // Operation seat 5 is index 4, so its address byte is 0x24.
        EXPECT_EQ(sent().back().data[0], 0x24);
        EXPECT_EQ(response, c.response);
    }
}

TEST_F(ContactFixture, FollowUpsAreBounded) {
    // A card that keeps asking is given 64 follow-ups, then the APDU fails.
    for (const Bytes& asking : {Bytes{0x61, 0x01}, Bytes{0x6C, 0x01}}) {
        SCOPED_TRACE(asking[0]);
        // 200 asking answers outlast the bound, so the request count shows where the reader stops:
        // the APDU plus 64 follow-ups is 65, with -25 and the response unchanged.
        card.assign(200, asking);
        const std::size_t before = sent().size();
        Bytes response{0x77};
        EXPECT_EQ(apdu({0x00, 0xB0, 0x00, 0x00, 0x01}, response), -25);
        EXPECT_EQ(sent().size() - before, 65u);
        EXPECT_EQ(response, Bytes{0x77});
    }
    // The same bound at APDU level, on the contactless card.
    Bytes uid;
    // Seat 1 must be activated before a contactless _EXT exchange.
    ASSERT_EQ(reader.SmartCardReset(1, uid, 0), 0);
    for (const Bytes& asking : {Bytes{0x00, 0x61, 0x01}, Bytes{0x00, 0x6C, 0x01}}) {
        SCOPED_TRACE(asking[1]);
        rfCard.assign(200, asking);
        const std::size_t before = sent().size();
        Bytes response{0x77};
        EXPECT_EQ(reader.SmartCardCommand_EXT(1, {0x00, 0xB0, 0x00, 0x00, 0x01}, response), -25);
        EXPECT_EQ(sent().size() - before, 65u);
        EXPECT_EQ(response, Bytes{0x77});
    }
    // A follow-up that no longer fits a block ends the exchange unsent.
    card = {{0x6C, 0x01}};
    Bytes response;
    const Bytes full = cat({0x00, 0xD6, 0x00, 0x00, 250}, Bytes(250, 0x01));
    const std::size_t before = sent().size();
    // The 255-byte APDU answered with 6C 01 would need an appended Le and 256 bytes, so only the
    // first block went out and the result is -12.
    EXPECT_EQ(apdu(full, response), -12);
    EXPECT_EQ(sent().size() - before, 1u);
}

TEST_F(ContactFixture, CardAnswerChecks) {
    const Bytes good = block(0x00, 0x00, kOk);
    Bytes badLength = good;
    // Length byte 3 where two information bytes follow.
    badLength[2] = 0x03;
    Bytes badCheck = good;
    // Flips the low bit of the XOR check byte.
    badCheck.back() ^= 0x01;
    struct Case {
        const char* what;
        YkdpAnswer answer;
        int result;
        int direct;
    };
    // Each malformed answer is tried on the operation and on ExchangeBlock: no information gives
    // -26 and -139, a wrong length or check byte -55 and -143, reader status 0x86 -28 and -134.
    const std::vector<Case> cases = {
        {"a block without information", {0, {0x00, 0x00, 0x00, 0x00}}, -26, -139},
        {"nothing", {0, {}}, -26, -139},
        {"length byte disagrees", {0, badLength}, -55, -143},
        {"check byte wrong", {0, badCheck}, -55, -143},
        {"reader status", {0x86, {}}, -28, -134},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One request consumes one raw entry, so the answer is queued again before the direct
        // call.
        raw.push_back(c.answer);
        Bytes response{0x77};
        EXPECT_EQ(apdu({0x00, 0x84, 0x00, 0x00, 0x08}, response), c.result);
        EXPECT_EQ(response, Bytes{0x77});
        raw.push_back(c.answer);
        EXPECT_EQ(reader.ExchangeBlock(0, block(0x00, 0x00, {0x00, 0x84, 0x00, 0x00, 0x08}), response), c.direct);
        EXPECT_EQ(response, Bytes{0x77});
    }
}

TEST_F(ContactFixture, HexForms) {
    std::string text;
    card = {{0x12, 0x34, 0x90, 0x00}};
    // Spaces between hex pairs are accepted; the return is the text length, 8 for 12 34 90 00.
    EXPECT_EQ(reader.SmartCardCommand_HEX(0, "00 84 00 00 02", text), 8);
    EXPECT_EQ(text, "12349000");
    EXPECT_EQ(blocks().back(), block(0x00, 0x00, {0x00, 0x84, 0x00, 0x00, 0x02}));
    card = {{0x61, 0x01}, {0x56, 0x90, 0x00}};
    // The _HEXEXT form follows 61 01 with GET RESPONSE and returns 6 for the three bytes 56 90 00.
    EXPECT_EQ(reader.SmartCardCommand_HEXEXT(0, "0084000000", text), 6);
    EXPECT_EQ(text, "569000");
    // An empty response is no text.
    Bytes atr;
    ASSERT_EQ(reader.SmartCardReset(1, atr, 0), 0);
    // Front-end status 00 with no card bytes leaves an empty response, which the hex form refuses
    // with -8 while text keeps its x.
    rfCard = {{0x00}};
    text = "x";
    EXPECT_EQ(reader.SmartCardCommand_HEX(1, "0084000008", text), -8);
    EXPECT_EQ(text, "x");
}

// --- Contactless processor card ---------------------------------------------------

TEST_F(ContactFixture, ContactlessSeat) {
    // Front-end payload of each request, empty for other reader commands, so positions match
    // sent().
    auto frontEnd = [this] {
        std::vector<Bytes> out;
        for (const YkdpRequest& r : sent()) out.push_back(yk::test::frontEndCommand(r).value_or(Bytes{}));
        return out;
    };
    Bytes ats;
    ASSERT_EQ(reader.SmartCardReset(1, ats, 0), 0);
    EXPECT_EQ(ats, (Bytes{0x05, 0x78, 0x80, 0x70, 0x02}));
    // Seat 1 sends 12 14 and then 4A 01 00; the ATS is the part of the target after the four-byte
    // UID.
    EXPECT_EQ(frontEnd(), (std::vector<Bytes>{{0x12, 0x14}, {0x4A, 0x01, 0x00}}));
    EXPECT_EQ(reader.cardUid(), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));

    // Parameter 1 switches the field off before activating.
    ASSERT_EQ(reader.SmartCardReset(1, ats, 1), 0);
    std::vector<Bytes> all = frontEnd();
    // The first two entries belong to the earlier reset; 32 01 00 comes between 12 14 and the
    // activation.
    EXPECT_EQ(std::vector<Bytes>(all.begin() + 2, all.end()),
              (std::vector<Bytes>{{0x12, 0x14}, {0x32, 0x01, 0x00}, {0x4A, 0x01, 0x00}}));

    // APDUs go in a data exchange, with the same shape checks.
    rfCard = {{0x00, 0x01, 0x90, 0x00}};
    Bytes response;
    EXPECT_EQ(reader.SmartCardCommand(1, {0x00, 0x84, 0x00, 0x00}, response), 0);
    // The four-byte APDU gains Le 00 as on the contact seats and follows 40 01; the front end's
    // leading status 00 is left out of the response.
    EXPECT_EQ(frontEnd().back(), (Bytes{0x40, 0x01, 0x00, 0x84, 0x00, 0x00, 0x00}));
    EXPECT_EQ(response, (Bytes{0x01, 0x90, 0x00}));
    rfCard = {{0x01}};  // the front end's status 01: -1
    EXPECT_EQ(reader.SmartCardCommand(1, {0x00, 0x84, 0x00, 0x00}, response), -1);
    // The failed exchange leaves the previous response in place.
    EXPECT_EQ(response, (Bytes{0x01, 0x90, 0x00}));

    // 61xx and 6Cxx are left to the _EXT form, which gathers the data.
    rfCard = {{0x00, 0xAA, 0x61, 0x02}, {0x00, 0x6C, 0x03}, {0x00, 0xBB, 0xCC, 0x90, 0x00}};
    EXPECT_EQ(reader.SmartCardCommand_EXT(1, {0x00, 0xB2, 0x01, 0x0C, 0x00}, response), 0);
    all = frontEnd();
    // 61 02 brings GET RESPONSE with 02 and the following 6C 03 resends it with 03; AA from before
    // 61 02 is kept ahead of BB CC 90 00.
    EXPECT_EQ(std::vector<Bytes>(all.end() - 3, all.end()),
              (std::vector<Bytes>{{0x40, 0x01, 0x00, 0xB2, 0x01, 0x0C, 0x00},
                                  {0x40, 0x01, 0x00, 0xC0, 0x00, 0x00, 0x02},
                                  {0x40, 0x01, 0x00, 0xC0, 0x00, 0x00, 0x03}}));
    EXPECT_EQ(response, (Bytes{0xAA, 0xBB, 0xCC, 0x90, 0x00}));

    EXPECT_EQ(reader.SmartCardPowerDown(1), 0);
    // Powering down seat 1 sends 52 01.
    EXPECT_EQ(frontEnd().back(), (Bytes{0x52, 0x01}));

    // A target without ATS.
    target = {0x01, 0x01, 0x00, 0x04, 0x08, 0x04, 0xDE, 0xAD, 0xBE, 0xEF};
    ats = {0x77};
    EXPECT_EQ(reader.SmartCardReset(1, ats, 0), -26);
    EXPECT_EQ(ats, Bytes{0x77});
    // Checked over the whole test: the contactless seat never sent a contact block.
    EXPECT_TRUE(blocks().empty());
}

// --- Caller-built blocks -----------------------------------------------------------

TEST_F(ContactFixture, ExchangeBlockFollowsAndRebuildsTheAnswer) {
    // The caller's block goes as built (the sequence is 0x00 here); 61 02
    // brings GET RESPONSE with the caller's node address and the next
    // control byte; the output is one block of everything gathered.
    const Bytes mine = block(0x12, 0x00, {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00});
    // AA from before 61 02 and BB CC 90 00 from the follow-up end up in one answer block.
    card = {{0xAA, 0x61, 0x02}, {0xBB, 0xCC, 0x90, 0x00}};
    Bytes out;
    EXPECT_EQ(reader.ExchangeBlock(3, mine, out), 0);
    // The direct call takes index 3 as given.
    EXPECT_EQ(sent().front().data, cat(seatAddress(3), mine));
    EXPECT_EQ(blocks().back(), block(0x12, 0x40, {0x00, 0xC0, 0x00, 0x00, 0x02}));
    EXPECT_EQ(out, block(0x12, 0x40, {0xAA, 0xBB, 0xCC, 0x90, 0x00}));

    // 6C xx: the block last sent again, its Le replaced, check recomputed.
    card = {{0x6C, 0x04}, kOk};
    const Bytes read = block(0x00, 0x00, {0x00, 0xB0, 0x00, 0x00, 0x00});
    EXPECT_EQ(reader.ExchangeBlock(0, read, out), 0);
    // The resent read is 00 B0 00 00 04 with the next control 0x40 and a recomputed check byte.
    EXPECT_EQ(blocks().back(), block(0x00, 0x40, {0x00, 0xB0, 0x00, 0x00, 0x04}));
    EXPECT_EQ(out, block(0x00, 0x40, kOk));

    // The control byte on the wire is the reader's sequence, whatever the
    // caller put there.
    EXPECT_EQ(reader.blockSequence(), 0x00);
    EXPECT_EQ(reader.ExchangeBlock(0, block(0x00, 0x40, kOk), out), 0);
    // The caller's control 0x40 goes out as 0x00.
    EXPECT_EQ(blocks().back(), block(0x00, 0x00, kOk));
}
