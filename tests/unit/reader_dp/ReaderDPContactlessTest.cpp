// Contactless operations of ReaderDP against a scripted reader with its
// contactless front end: the relay frames and their checks, type A
// activation, Mifare Classic authentication, blocks and values, and the
// direct contactless operations.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "reader_dp/ReaderDP.h"
#include "support/ScriptedDpFixture.h"

using yk::Bytes;
using yk::test::frontEndAnswer;
using yk::test::YkdpAnswer;
using yk::test::YkdpRequest;

namespace {

// Six-byte key; its bytes follow the command and block number in every authentication sent.
const Bytes kKey = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
// UID inside kTarget; each authentication frame ends with it.
const Bytes kUid = {0xDE, 0xAD, 0xBE, 0xEF};
// One target: ATQA 00 04, SAK 08, a 4-byte UID.
const Bytes kTarget = {0x01, 0x01, 0x00, 0x04, 0x08, 0x04, 0xDE, 0xAD, 0xBE, 0xEF};

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Sixteen bytes: the value low byte first, its bitwise inverse, the value again, then address,
// inverse, address, inverse. 0x12345678 at 5 gives 78 56 34 12, 87 A9 CB ED, 78 56 34 12, 05 FA 05
// FA.
Bytes valueBlock(std::uint32_t value, std::uint8_t address) {
    Bytes b;
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(~b[i]));
    for (int i = 0; i < 4; ++i) b.push_back(b[i]);
    return cat(b, {address, static_cast<std::uint8_t>(~address), address, static_cast<std::uint8_t>(~address)});
}

// Scripted reader whose front end answers each command code from its own queue; raw overrides
// front-end answers, script answers every other request, and each entry is used once.
struct ContactlessFixture : yk::test::ScriptedDpFixture {
    // Response data per front-end command code, handed out in order; when
    // none is queued a data exchange answers status 0 and any other
    // command nothing.
    std::map<std::uint8_t, std::deque<Bytes>> responses;
    // Whole reader answers for the next front-end commands, used instead
    // of a well-formed one.
    std::deque<Bytes> raw;
    // Answers to reader commands other than 0xF0.
    std::deque<YkdpAnswer> script;

    ContactlessFixture() {
        answer = [this](const YkdpRequest& r) -> std::optional<YkdpAnswer> {
            // Requests without a front-end command take the next script entry, or an empty answer
            // when none is left.
            const std::optional<Bytes> command = yk::test::frontEndCommand(r);
            if (!command) {
                if (script.empty()) return YkdpAnswer{};
                YkdpAnswer a = script.front();
                script.pop_front();
                return a;
            }
            // raw replaces the whole answer, so tests can feed NACK, error or malformed frames.
            if (!raw.empty()) {
                Bytes a = raw.front();
                raw.pop_front();
                return YkdpAnswer{0, a};
            }
            const std::uint8_t code = (*command)[0];
            // A data exchange with nothing queued still reports status 00; any other command
            // answers without data.
            Bytes data = code == 0x40 ? Bytes{0x00} : Bytes{};
            if (auto it = responses.find(code); it != responses.end() && !it->second.empty()) {
                data = it->second.front();
                it->second.pop_front();
            }
            // The answer carries the request's command code plus one.
            return YkdpAnswer{0, frontEndAnswer(static_cast<std::uint8_t>(code + 1), data)};
        };
    }

    // The front-end commands sent so far (other reader commands as empty).
    std::vector<Bytes> frontEnd() const {
        std::vector<Bytes> out;
        // Other reader commands are kept as empty entries, so indexes match sent().
        for (const YkdpRequest& r : sent()) out.push_back(yk::test::frontEndCommand(r).value_or(Bytes{}));
        return out;
    }

    // Activates through OpenCardDecimal mode 0 with the given target; a failed ASSERT here returns
    // only from this helper.
    void activateCard(const Bytes& target = kTarget) {
        responses[0x4A].push_back(target);
        Bytes uid;
        ASSERT_GE(reader.OpenCardDecimal(0, uid), 0);
    }
    // Queues the answer of one data exchange: status 0 and the card's bytes.
    void cardAnswers(const Bytes& bytes) { responses[0x40].push_back(cat({0x00}, bytes)); }
};

}  // namespace

// --- Activation -------------------------------------------------------------------

TEST_F(ContactlessFixture, ActivationFrames) {
    responses[0x4A].push_back(kTarget);
    Bytes uid;
    // The return is the UID length, 4.
    ASSERT_EQ(reader.OpenCardDecimal(0, uid), 4);
    ASSERT_EQ(sent().size(), 2u);
    // 12 00 goes first, the same frame that RfEnableAutoAts(0) sends.
    EXPECT_EQ(frontEnd()[0], (Bytes{0x12, 0x00}));
    EXPECT_EQ(sent()[1].code, 0xF0);
    // Reader command 0xF0 carries five bytes before the frame. In the frame, LEN 04 counts D4 4A
    // 01 00, LCS FC makes LEN + LCS 0x100, and DCS E1 brings D4 + 4A + 01 + 00 + E1 to 0x200.
    EXPECT_EQ(sent()[1].data, (Bytes{0x80, 0x00, 0x00, 0x00, 0x00,
                                     0x00, 0x00, 0xFF, 0x04, 0xFC, 0xD4, 0x4A, 0x01, 0x00, 0xE1}));

    // Mode 1 switches the field off first.
    responses[0x4A].push_back(kTarget);
    ASSERT_EQ(reader.OpenCardDecimal(1, uid), 4);
    const std::vector<Bytes> all = frontEnd();
    // Entries 0 and 1 are the first activation; mode 1 inserts 32 01 00.
    EXPECT_EQ(std::vector<Bytes>(all.begin() + 2, all.end()),
              (std::vector<Bytes>{{0x12, 0x00}, {0x32, 0x01, 0x00}, {0x4A, 0x01, 0x00}}));
}

TEST_F(ContactlessFixture, ActivationOutputs) {
    responses[0x4A].push_back(kTarget);
    Bytes uid;
    std::uint16_t atqa = 0;
    std::uint8_t sak = 0;
    ASSERT_EQ(reader.OpenCard_EXT(0, uid, atqa, sak), 4);
    EXPECT_EQ(uid, kUid);
    EXPECT_EQ(atqa, 0x0004);
    EXPECT_EQ(sak, 0x08);
    // targetInfo leaves out the first two target bytes and starts at the ATQA.
    EXPECT_EQ(reader.targetInfo(), Bytes(kTarget.begin() + 2, kTarget.end()));
    EXPECT_EQ(reader.cardUid(), kUid);

    // ATQA bytes 03 44, high byte first, give 0x0344; the 7-byte UID and SAK 0x20 are kept for the
    // calls below.
    responses[0x4A].push_back({0x01, 0x01, 0x03, 0x44, 0x20, 0x07, 1, 2, 3, 4, 5, 6, 7});
    ASSERT_EQ(reader.Request(0, atqa), 0);
    EXPECT_EQ(atqa, 0x0344);

    // From the stored activation, without an exchange.
    const std::size_t before = sent().size();
    Bytes anticoll;
    EXPECT_EQ(reader.Anticoll(anticoll), 0);
    EXPECT_EQ(anticoll, (Bytes{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(reader.Select(anticoll, sak), 0);
    EXPECT_EQ(sak, 0x20);
    Bytes ats{0x77};
    EXPECT_EQ(reader.Rats(ats), -26);  // activated without the ATS request
    EXPECT_EQ(ats, Bytes{0x77});
    // Anticoll, Select and Rats answer from the stored target alone.
    EXPECT_EQ(sent().size(), before);
}

TEST_F(ContactlessFixture, StoredAnswerToSelect) {
    struct Case {
        const char* what;
        Bytes ats;  // after the UID in the target description
        int result;
        Bytes out;
    };
    // The first ATS byte is its length: 05 takes five bytes and drops the trailing 99, 09 with one
    // byte after it gives -55, nothing after the UID gives -26. A failing Rats leaves ats empty.
    const std::vector<Case> cases = {
        {"ats by its length byte", {0x05, 0x78, 0x80, 0x70, 0x02, 0x99}, 0, {0x05, 0x78, 0x80, 0x70, 0x02}},
        {"ats length past the end", {0x09, 0x78}, -55, {}},
        {"no ats", {}, -26, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case activates anew, so its target replaces the previous one.
        activateCard(cat(kTarget, c.ats));
        Bytes ats;
        EXPECT_EQ(reader.Rats(ats), c.result);
        EXPECT_EQ(ats, c.out);
    }
}

TEST_F(ContactlessFixture, ActivationFailures) {
    struct Case {
        const char* what;
        Bytes target;
        int result;
    };
    // No target or an empty answer gives -26, fewer bytes than ATQA and SAK -31, a missing UID
    // length or one past the end -55.
    const std::vector<Case> cases = {
        {"no target", {0x00}, -26},
        {"nothing at all", {}, -26},
        {"not even ATQA and SAK", {0x01, 0x01, 0x00, 0x04}, -31},
        {"no UID length", {0x01, 0x01, 0x00, 0x04, 0x08}, -55},
        {"UID length past the end", {0x01, 0x01, 0x00, 0x04, 0x08, 0x07, 0xDE, 0xAD}, -55},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A good activation comes first, so the checks below show that a failure clears the stored
        // UID and target.
        activateCard();
        responses[0x4A].push_back(c.target);
        Bytes uid{0x55};
        EXPECT_EQ(reader.OpenCardDecimal(0, uid), c.result);
        EXPECT_EQ(uid, Bytes{0x55});
        EXPECT_TRUE(reader.cardUid().empty());
        EXPECT_TRUE(reader.targetInfo().empty());
    }
    // The parameter command failing ends the activation at once.
    activateCard();
    // A NACK to the first command, the parameter frame, stops the activation, so 4A is never sent.
    raw.push_back(yk::test::kFrontEndNack);
    const std::size_t before = sent().size();
    Bytes uid;
    EXPECT_EQ(reader.OpenCardDecimal(0, uid), -52);
    EXPECT_EQ(sent().size(), before + 1);
}

// --- Relay checks -----------------------------------------------------------------

TEST_F(ContactlessFixture, FrontEndAnswerChecks) {
    using yk::test::kFrontEndAck;
    using yk::test::kFrontEndErrorFrame;
    const Bytes good = frontEndAnswer(0x53, {});  // release 52 01 answered
    auto changed = [&](std::size_t at, std::uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    // LEN 0x20 with a consistent LCS and DCS, but only 3 frame bytes follow.
    const Bytes lenPastEnd = cat(kFrontEndAck, {0x00, 0x00, 0xFF, 0x20, 0xE0, 0xD5, 0x53, 0xD8});
    struct Case {
        const char* what;
        Bytes answer;
        int result;
    };
    // In good the ACK is the first six bytes, 00 00 FF fills 6 to 8, LCS is 10, byte 11 tells the
    // direction and 13 is DCS. ACK alone, a cut frame, a missing frame start or a host frame give
    // -6; NACK, no ACK, a bad LCS or DCS, another command's response or LEN past the end give -52;
    // an error frame gives -51.
    const std::vector<Case> cases = {
        {"well formed", good, 0},
        {"ACK alone", kFrontEndAck, -6},
        {"NACK", yk::test::kFrontEndNack, -52},
        {"nothing", {}, -6},
        {"error frame", kFrontEndErrorFrame, -51},
        {"ACK then error frame", cat(kFrontEndAck, kFrontEndErrorFrame), -51},
        {"7 other bytes", {0x00, 0x00, 0xFF, 0x01, 0xFF, 0x7F, 0x81}, -6},
        {"no ACK", Bytes(good.begin() + 6, good.end()), -52},
        {"ACK and a cut frame", Bytes(good.begin(), good.begin() + 13), -6},
        {"no frame start after the ACK", changed(8, 0xFE), -6},
        {"frame from the host", changed(11, 0xD4), -6},
        {"LCS", changed(10, 0xFF), -52},
        {"DCS", changed(13, static_cast<std::uint8_t>(good[13] + 1)), -52},
        {"response to another command", frontEndAnswer(0x55, {}), -52},
        {"LEN past the answer", lenPastEnd, -52},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        raw.push_back(c.answer);
        // Halt sends 52 01 whatever the answer turns out to be.
        EXPECT_EQ(reader.Halt(), c.result);
        EXPECT_EQ(frontEnd().back(), (Bytes{0x52, 0x01}));
        // The direct operations hand the front end's values out as they are.
        raw.push_back(c.answer);
        const int direct = reader.CloseCard();
        // CloseCard maps 0 to 0, -51 to -163, -52 to -164 and each -6 case to -167.
        EXPECT_EQ(direct, c.result == 0 ? 0 : c.result == -51 ? -163 : c.result == -52 ? -164 : -167);
    }
}

TEST_F(ContactlessFixture, ResponseDataStopsAtTheFrame) {
    // Status command 04 answered with three data bytes.
    responses[0x04].push_back({0x00, 0x01, 0x02});
    Bytes status{0xFF};
    EXPECT_EQ(reader.GetGeneralStatus(status), 0);
    EXPECT_EQ(status, (Bytes{0x00, 0x01, 0x02}));  // postamble left out
}

// --- Mifare Classic ---------------------------------------------------------------

TEST_F(ContactlessFixture, AuthenticationBlockAndCommand) {
    activateCard();
    struct Case {
        int keyType;
        int sector;
        int result;
        int block;  // -1: nothing sent
    };
    // Sectors below 32 start at block 4 * sector (31 gives 124), sectors 32 to 39 at 128 + 16 *
    // (sector - 32) (33 gives 144, 39 gives 240); 40 and -1 give -19 unsent. Key type 0 sends 0x60
    // and any other type 0x61, as 1 and 7 show.
    const std::vector<Case> cases = {
        {0, 33, 0, 144}, {0, 31, 0, 124}, {1, 0, 0, 0}, {7, 32, 0, 128}, {0, 39, 0, 240},
        {0, 40, -19, -1}, {0, -1, -19, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sector);
        const std::size_t before = sent().size();
        EXPECT_EQ(reader.MifareAuth(static_cast<std::uint8_t>(c.keyType), c.sector, kKey), c.result);
        if (c.block < 0) {
            EXPECT_EQ(sent().size(), before);
            continue;
        }
        ASSERT_EQ(sent().size(), before + 1);
        // 40 01, then 60 or 61, the block, the key and the stored UID.
        const Bytes expected = cat(cat({0x40, 0x01, static_cast<std::uint8_t>(c.keyType == 0 ? 0x60 : 0x61),
                                        static_cast<std::uint8_t>(c.block)},
                                       kKey),
                                   kUid);
        EXPECT_EQ(frontEnd().back(), expected);
    }
    // The hex form converts and sends the same.
    EXPECT_EQ(reader.MifareAuthHex(0, 33, "A0A1A2A3A4A5"), 0);
    EXPECT_EQ(frontEnd().back(), cat(cat({0x40, 0x01, 0x60, 144}, kKey), kUid));
    // The card refuses: the front end's status s is -s.
    cardAnswers({});
    // Replaces the queued status 00 with status 0x14 and no card bytes, giving -20.
    responses[0x40].back() = {0x14};
    EXPECT_EQ(reader.MifareAuth(0, 1, kKey), -20);
}

TEST_F(ContactlessFixture, AuthenticationRefusedUnsent) {
    struct Case {
        const char* what;
        bool activated;
        std::function<int(yk::reader::ReaderDP&)> call;
        int result;
    };
    // Without activation the result is -28 before the sector is checked, so sector 40 also gets
    // -28. A five-byte key gives -55, an 11-character hex key -31, a non-hex key -8; the direct
    // call gives -134 without activation and -18 for block 256.
    const std::vector<Case> cases = {
        {"before activation", false, [](auto& r) { return r.MifareAuth(0, 1, kKey); }, -28},
        {"before activation, sector 40", false, [](auto& r) { return r.MifareAuth(0, 40, kKey); }, -28},
        {"key of 5", true, [](auto& r) { return r.MifareAuth(0, 1, Bytes(5)); }, -55},
        {"hex key of 11", true, [](auto& r) { return r.MifareAuthHex(0, 1, "A0A1A2A3A4A"); }, -31},
        {"hex key not hex", true, [](auto& r) { return r.MifareAuthHex(0, 1, "A0A1A2A3A4AZ"); }, -8},
        {"direct, before activation", false, [](auto& r) { return r.RfAuthenticationKey(0, 4, kKey); }, -134},
        {"direct, block 256", true, [](auto& r) { return r.RfAuthenticationKey(0, 256, kKey); }, -18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.activated) activateCard();
        const std::size_t before = sent().size();
        EXPECT_EQ(c.call(reader), c.result);
        EXPECT_EQ(sent().size(), before);
        // Forget the card again.
        responses[0x4A].push_back({0x00});
        Bytes uid;
        reader.OpenCardDecimal(0, uid);
    }
}

TEST_F(ContactlessFixture, BlockCommands) {
    activateCard();
    const Bytes block = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    Bytes data;
    struct Case {
        const char* what;
        std::function<int()> call;
        Bytes card;  // the card command sent
    };
    // Each call sends one data exchange, 40 01 and a card command: read 30, write A0, init value
    // A0 with the value block, restore C2, transfer B0, four-byte write A2, and authentication 60
    // or 61 with block, key and UID, RfAuthenticationKey using 60 for mode 3 and 61 for mode 4.
    const std::vector<Case> cases = {
        {"read", [&] { cardAnswers(block); return reader.MifareRead(9, data); }, {0x30, 9}},
        {"write", [&] { return reader.MifareWrite(9, block); }, cat({0xA0, 9}, block)},
        {"init value", [&] { return reader.MifareInitVal(5, 0x12345678); }, cat({0xA0, 5}, valueBlock(0x12345678, 5))},
        {"restore", [&] { return reader.MifareRestore(6); }, {0xC2, 6}},
        {"transfer", [&] { return reader.MifareTransfer(6); }, {0xB0, 6}},
        {"yk_ic_WriteMifare", [&] { return reader.IcWriteMifare(8, block); }, cat({0xA0, 8}, block)},
        {"rf_write_4_bytes", [&] { return reader.RfWrite4Bytes(7, {1, 2, 3, 4}); }, {0xA2, 7, 1, 2, 3, 4}},
        {"rf_authentication_key, mode 4 is key B", [&] { return reader.RfAuthenticationKey(4, 9, kKey); },
         cat(cat({0x61, 9}, kKey), kUid)},
        {"rf_authentication_key, mode 3 is key A", [&] { return reader.RfAuthenticationKey(3, 9, kKey); },
         cat(cat({0x60, 9}, kKey), kUid)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(frontEnd().back(), cat({0x40, 0x01}, c.card));
    }
    // The read case's data, filled from the block queued with cardAnswers.
    EXPECT_EQ(data, block);

    // Lengths are checked before anything is sent, and on the way back.
    const std::size_t before = sent().size();
    // Fifteen bytes to write give -55, block 256 -18 and three bytes to the direct four-byte write
    // -143, all before anything is sent.
    EXPECT_EQ(reader.MifareWrite(9, Bytes(15)), -55);
    EXPECT_EQ(reader.MifareRead(256, data), -18);
    EXPECT_EQ(reader.RfWrite4Bytes(7, {1, 2, 3}), -143);
    EXPECT_EQ(sent().size(), before);
    cardAnswers(Bytes(15));
    // A 15-byte read answer gives -55 and leaves data from the earlier read; IcReadMifare reports
    // the same answer as -143.
    EXPECT_EQ(reader.MifareRead(9, data), -55);
    EXPECT_EQ(data, block);
    cardAnswers(Bytes(15));
    EXPECT_EQ(reader.IcReadMifare(9, data), -143);
}

TEST_F(ContactlessFixture, ValueBlocks) {
    activateCard();
    // 0xFFFFFFF0: adding 15 reaches 0xFFFFFFFF, adding 16 needs more than 32 bits.
    const std::uint32_t nearTop = 0xFFFFFFFFu - 15;
    struct Case {
        const char* what;
        Bytes stored;                           // what the card reads back
        std::function<int()> call;
        int result;
        std::vector<Bytes> changes;             // card commands after the read
    };
    std::uint32_t value = 0;
    // Every call first reads block 5 with 30 05. ReadVal gives -20 when the address bytes name
    // block 6 or the block holds no value. Increment and decrement refuse over- and underflow with
    // -31 after the read, otherwise send C1 or C0 with the operand low byte first and then B0 05;
    // a block whose address bytes name block 6 makes increment give -43.
    const std::vector<Case> cases = {
        {"read value", valueBlock(0xCAFE, 5), [&] { return reader.MifareReadVal(5, value); }, 0, {}},
        {"value block of another block", valueBlock(0xCAFE, 6), [&] { return reader.MifareReadVal(5, value); },
         -20, {}},
        {"not a value block", Bytes(16, 0x00), [&] { return reader.MifareReadVal(5, value); }, -20, {}},
        {"increment past the top", valueBlock(nearTop, 5), [&] { return reader.MifareIncrement(5, 16); }, -31, {}},
        {"increment to the top", valueBlock(nearTop, 5), [&] { return reader.MifareIncrement(5, 15); }, 0,
         {{0xC1, 5, 0x0F, 0x00, 0x00, 0x00}, {0xB0, 5}}},
        {"decrement below zero", valueBlock(10, 5), [&] { return reader.MifareDecrement(5, 11); }, -31, {}},
        {"decrement to zero", valueBlock(10, 5), [&] { return reader.MifareDecrement(5, 0x0A); }, 0,
         {{0xC0, 5, 0x0A, 0x00, 0x00, 0x00}, {0xB0, 5}}},
        {"increment of a block that is no value", valueBlock(1, 6), [&] { return reader.MifareIncrement(5, 1); },
         -43, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cardAnswers(c.stored);
        const std::size_t before = sent().size();
        EXPECT_EQ(c.call(), c.result);
        const std::vector<Bytes> all = frontEnd();
        // The read and the listed changes, and no other request.
        ASSERT_EQ(all.size(), before + 1 + c.changes.size());
        EXPECT_EQ(all[before], (Bytes{0x40, 0x01, 0x30, 5}));
        for (std::size_t i = 0; i < c.changes.size(); ++i) EXPECT_EQ(all[before + 1 + i], cat({0x40, 0x01}, c.changes[i]));
    }
    // The value of the one successful read, from valueBlock(0xCAFE, 5).
    EXPECT_EQ(value, 0xCAFEu);
    // A failed read is a failed value read.
    responses[0x40].push_back({0x01});
    EXPECT_EQ(reader.MifareReadVal(5, value), -43);
}

// --- Direct contactless operations ------------------------------------------------

TEST_F(ContactlessFixture, DirectOperations) {
    Bytes status;
    responses[0x4E].push_back({0x00});  // the parameter selection's status
    // Each direct call sends exactly the listed front-end command and returns 0; RfReset sends the
    // same 32 01 00 that mode 1 activation sends.
    const std::vector<std::pair<std::function<int()>, Bytes>> cases = {
        {[&] { return reader.RfReset(); }, {0x32, 0x01, 0x00}},
        {[&] { return reader.RfConfiguration(5, {1, 2}); }, {0x32, 0x05, 1, 2}},
        {[&] { return reader.RfEnableAutoAts(1); }, {0x12, 0x14}},
        {[&] { return reader.RfEnableAutoAts(0); }, {0x12, 0x00}},
        {[&] { return reader.GetGeneralStatus(status); }, {0x04}},
        {[&] { return reader.RfPps({0x01, 0x00}); }, {0x4E, 0x01, 0x00}},
        {[&] { return reader.CloseCard(); }, {0x52, 0x01}},
    };
    for (const auto& [call, command] : cases) {
        SCOPED_TRACE(testing::PrintToString(command));
        EXPECT_EQ(call(), 0);
        EXPECT_EQ(frontEnd().back(), command);
    }
    responses[0x4E].push_back({0x27});
    // Status 0x27 from the parameter selection comes back negated.
    EXPECT_EQ(reader.RfPps({0x01}), -0x27);
}

TEST_F(ContactlessFixture, CardSerialThroughTheReader) {
    // Answer to a reader command outside the front end: four serial bytes with status 0.
    script.push_back({0, {0x11, 0x22, 0x33, 0x44}});
    std::uint64_t number = 0;
    EXPECT_EQ(reader.IcCard(0, number), 0);
    // The bytes are read low byte first: 11 22 33 44 give 0x44332211.
    EXPECT_EQ(number, 0x44332211u);
    EXPECT_EQ(reader.cardUid(), (Bytes{0x11, 0x22, 0x33, 0x44}));
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].code, 0x50);
    // Reader command 0x50 with the mode as the sixth data byte.
    EXPECT_EQ(sent()[0].data, (Bytes{0x80, 0x00, 0x00, 0x00, 0x00, 0x00}));

    // Mode 1 switches the field off first.
    script.push_back({0, {0x01}});
    EXPECT_EQ(reader.IcCard(1, number), 0);
    // Mode 1 first sends 32 01 00 through the front end, then the 0x50 request ending in 01.
    ASSERT_EQ(sent().size(), 3u);
    EXPECT_EQ(frontEnd()[1], (Bytes{0x32, 0x01, 0x00}));
    EXPECT_EQ(sent()[2].data, (Bytes{0x80, 0x00, 0x00, 0x00, 0x00, 0x01}));
    EXPECT_EQ(number, 0x01u);

    // Reader status 0x86 comes back as -134.
    script.push_back({0x86, {}});
    EXPECT_EQ(reader.IcCard(0, number), -134);  // untranslated
}
