// Processor-card, contactless and Mifare operations of ReaderRP against a
// scripted YKRP device: the exact commands, the answer decoding, and the
// checks that send nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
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

// Returns a copy of a with b appended, used to build expected payloads.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The six-byte key whose hex spelling, in either case, is used by the hex-key variants below.
const Bytes kKey{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};

// Feeds queued answers to the scripted device in order; once the queue is empty, each request gets
// status 0 with no data.
struct CardsFixture : yk::test::ScriptedRpFixture {
    // Answers handed out in order; once they run out, status 0 without data.
    std::deque<YkrpAnswer> script;
    CardsFixture() {
        answer = [this](const YkrpRequest&) {
            if (script.empty()) return std::optional<YkrpAnswer>(YkrpAnswer{});
            YkrpAnswer a = script.front();
            script.pop_front();
            return std::optional<YkrpAnswer>(a);
        };
    }

    // Queues status-0 answers carrying the given data, in order.
    void answers(std::initializer_list<Bytes> data) {
        for (const Bytes& d : data) script.push_back(YkrpAnswer{0, d});
    }
};

// One call paired with the single command code and payload it must send.
struct Sent {
    const char* what;
    std::function<int()> call;
    int code;
    Bytes data;
};

// Each call must succeed and add exactly one command, whose code and payload are compared with the
// last one sent. Because the ASSERT returns only from this helper, a failure skips the remaining
// cases.
void expectOneCommandEach(CardsFixture& f, const std::vector<Sent>& cases) {
    for (const Sent& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = f.sent().size();
        EXPECT_GE(c.call(), 0);
        ASSERT_EQ(f.sent().size(), before + 1);
        EXPECT_EQ(f.sent().back().code, c.code);
        EXPECT_EQ(f.sent().back().data, c.data);
    }
}

}  // namespace

// --- Processor cards ---------------------------------------------------------

TEST_F(CardsFixture, SeatCommandsOnTheWire) {
    const Bytes select{0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00};
    Bytes out;
    // The seat number is the second hex digit of the code: seat n gives 0xCn30 to reset, 0xCn31
    // for an APDU and 0xCn32 to power down. Seat 9 is sent as seat 0 for an APDU, while the
    // type-12 typed variant uses seat 1 and passes a three-byte APDU that the length test would
    // refuse. DevCommand53 sends 0x01, the command byte, the data length, then the data.
    expectOneCommandEach(*this, {
        {"reset seat 0", [&] { return reader.SmartCardReset_EXT(0, out, 0x5A); }, 0xC030, {0x5A}},
        {"reset seat 4", [&] { return reader.SmartCardReset_EXT(4, out, 0x00); }, 0xC430, {0x00}},
        {"APDU seat 3", [&] { return reader.SmartCardCommand(3, select, out); }, 0xC331, select},
        {"APDU seat 9 goes to seat 0", [&] { return reader.SmartCardCommand(9, select, out); }, 0xC031, select},
        {"power down seat 5", [&] { return reader.SmartCardPowerDown(5); }, 0xC532, {}},
        {"hex APDU with spaces", [&] {
             std::string t;
             // The hex variant fails with -8 on an empty answer, so a status word is queued for
             // it.
             script.push_back(YkrpAnswer{0, {0x90, 0x00}});
             return reader.SmartCardCommand_HEX(2, "00 84 00 00 08", t);
         }, 0xC231, {0x00, 0x84, 0x00, 0x00, 0x08}},
        {"typed 12 skips the length test", [&] { return reader.SmartCardCommandTyped(12, 1, {0x00, 0x84, 0x00}, out); },
         0xC131, {0x00, 0x84, 0x00}},
        {"command 0x0053", [&] { return reader.DevCommand53(0x07, {0xAA, 0xBB}); }, 0x0053, {0x01, 0x07, 0x02, 0xAA, 0xBB}},
    });
}

// Accepted APDUs are a bare four-byte header, a header with Le, or a header with Lc followed by
// exactly Lc data bytes and an optional Le, that is Lc + 5 or Lc + 6 bytes. Anything else returns
// -23, sends nothing and leaves the output alone. For example, Lc 1 in eight bytes is Lc + 7 and
// is refused.
TEST_F(CardsFixture, ApduLengthTest) {
    struct Case {
        Bytes apdu;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {{0x00, 0x84, 0x00, 0x00}, true},
        {{0x00, 0x84, 0x00, 0x00, 0x08}, true},
        {{0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00}, true},        // Lc + 5
        {{0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00, 0x00}, true},  // Lc + 6
        {{0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F}, false},             // data cut short
        {{0x00, 0xA4, 0x04, 0x00, 0x01, 0x3F, 0x00, 0x00}, false}, // Lc + 7
        {{0x00, 0xA4, 0x04}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.apdu));
        // Type 39 is run alongside the plain call to show the typed variant applies the same
        // length test.
        for (int type : {0, 39}) {  // the typed variant tests like the plain one
            const std::size_t before = sent().size();
            Bytes out{0x77};
            const int rc = type == 0 ? reader.SmartCardCommand(0, c.apdu, out)
                                     : reader.SmartCardCommandTyped(type, 0, c.apdu, out);
            if (c.accepted) {
                EXPECT_EQ(rc, 0);  // the device answers no data
                ASSERT_EQ(sent().size(), before + 1);
                EXPECT_EQ(sent().back().data, c.apdu);
            } else {
                EXPECT_EQ(rc, -23);
                EXPECT_EQ(sent().size(), before);
                EXPECT_EQ(out, Bytes{0x77});
            }
        }
    }
}

// Seats above 5 give -15 for resets and power-down.
TEST_F(CardsFixture, ChecksThatSendNothing) {
    Bytes bytes{0x77};
    std::string text = "kept";
    const std::vector<std::pair<const char*, std::function<int()>>> minus15 = {
        {"reset seat 6", [&] { return reader.SmartCardReset(6, bytes, 0); }},
        {"reset ext seat 255", [&] { return reader.SmartCardReset_EXT(255, bytes, 0); }},
        {"reset hexext seat 6", [&] { return reader.SmartCardReset_HEXEXT(6, text, 0); }},
        {"reset hex seat 7", [&] { return reader.SmartCardReset_HEX(7, text, 0); }},
        {"power down seat 6", [&] { return reader.SmartCardPowerDown(6); }},
    };
    for (const auto& [what, call] : minus15) {
        SCOPED_TRACE(what);
        EXPECT_EQ(call(), -15);
    }
    // Empty or blank text, an odd digit count, a non-hex character and a 0x prefix all fail hex
    // parsing with -8.
    for (const char* hex : {"", "   ", "008", "00 84 00 0G 08", "0x00840000"}) {
        SCOPED_TRACE(hex);
        EXPECT_EQ(reader.SmartCardCommand_HEX(0, hex, text), -8);
        EXPECT_EQ(reader.SmartCardCommand_HEXEXT(0, hex, text), -8);
    }
    // The text parses to six bytes with Lc 2, which fails the APDU length test and gives -23.
    EXPECT_EQ(reader.SmartCardCommand_HEX(0, "00A4040002 3F", text), -23);
    // The data length must fit the one length byte, so 256 bytes are refused with -12.
    EXPECT_EQ(reader.DevCommand53(1, Bytes(256, 0)), -12);
    EXPECT_TRUE(port->writes().empty());
    EXPECT_EQ(bytes, Bytes{0x77});
    EXPECT_EQ(text, "kept");
}

// The reset answer is parsed as byte 0, a length E at byte 1 followed by E bytes, then an ATR
// length A and A ATR bytes, with any trailing bytes ignored. The plain call returns the three ATR
// bytes, the hex call six characters, and the extended calls the whole 9-byte answer or 18
// characters.
TEST_F(CardsFixture, ResetAnswerDecoding) {
    // Byte 0, E = 2 and two bytes, A = 3 and the ATR, one trailing byte.
    const Bytes whole{0x00, 0x02, 0x11, 0x00, 0x03, 0x3B, 0x01, 0x02, 0xEE};
    answers({whole, whole, whole, whole});
    Bytes atr, ext;
    std::string atrHex, extHex;
    EXPECT_EQ(reader.SmartCardReset(0, atr, 0), 3);
    EXPECT_EQ(atr, (Bytes{0x3B, 0x01, 0x02}));
    EXPECT_EQ(reader.SmartCardReset_HEX(2, atrHex, 0), 6);
    EXPECT_EQ(atrHex, "3B0102");
    EXPECT_EQ(reader.SmartCardReset_EXT(0, ext, 0), 9);
    EXPECT_EQ(ext, whole);
    EXPECT_EQ(reader.SmartCardReset_HEXEXT(0, extHex, 0), 18);
    EXPECT_EQ(extHex, "00021100033B0102EE");
}

// Each length is checked against the answer's real size: a missing length byte, an E or A that
// runs past the end, or a short answer gives -55 and keeps the output. A zero-length ATR succeeds
// with 0 and an emptied output.
TEST_F(CardsFixture, ResetAnswersTooShortForTheirLengths) {
    struct Case {
        Bytes answer;
        int expected;
    };
    const std::vector<Case> cases = {
        {{}, -55},
        {{0x00}, -55},
        {{0x00, 0x02, 0x11, 0x00}, -55},              // no ATR length byte
        {{0x00, 0xFF, 0x11}, -55},                    // E beyond the answer
        {{0x00, 0x00, 0x05, 0x3B, 0x01}, -55},        // ATR cut short
        {{0x00, 0x00, 0x00}, 0},                      // an empty ATR
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.answer));
        // Copies of the answer on the heap of its exact size, so that any
        // read past the end shows under the address sanitizer.
        answers({c.answer});
        Bytes atr{0x77};
        EXPECT_EQ(reader.SmartCardReset(0, atr, 0), c.expected);
        EXPECT_EQ(atr, c.expected < 0 ? Bytes{0x77} : Bytes{});
    }
    // The hex reset variant refuses the empty ATR with -8 and keeps its text.
    answers({{0x00, 0x00, 0x00}});
    std::string hex = "kept";
    EXPECT_EQ(reader.SmartCardReset_HEX(0, hex, 0), -8);
    EXPECT_EQ(hex, "kept");
}

// Hex text may mix case, spaces and tabs. The answer comes back as upper-case hex, and its length,
// 8 characters, is returned.
TEST_F(CardsFixture, HexCommandAnswersInUpperCaseHex) {
    answers({{0x1A, 0x2B, 0x90, 0x00}, {}});
    std::string text;
    EXPECT_EQ(reader.SmartCardCommand_HEX(0, "00b0 8200\t04", text), 8);
    EXPECT_EQ(text, "1A2B9000");
    EXPECT_EQ(sent().back().data, (Bytes{0x00, 0xB0, 0x82, 0x00, 0x04}));
    // An empty answer gives -8, and the previous text stays.
    EXPECT_EQ(reader.SmartCardCommand_HEX(0, "00B0820004", text), -8);  // empty answer
    EXPECT_EQ(text, "1A2B9000");
}

// Status 61xx triggers GET RESPONSE 00 C0 00 00 xx and keeps any data before the status word. For
// example, AA 61 02, then BB CC 61 01, then DD 6A 82 builds AA BB CC DD 6A 82. Status 6Cxx resends
// the command with Le xx, replacing an existing Le or appending one after an Lc-form or
// header-only command.
TEST_F(CardsFixture, ExtendedExchangeFetchesAndCorrects) {
    struct Case {
        const char* what;
        Bytes apdu;
        std::vector<Bytes> answers;
        std::vector<Bytes> expectedApdus;
        Bytes expectedResponse;
    };
    const Bytes select{0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00};
    const std::vector<Case> cases = {
        {"61 10 asks for GET RESPONSE",
         select,
         {{0x61, 0x10}, cat(Bytes(16, 0x42), {0x90, 0x00})},
         {select, {0x00, 0xC0, 0x00, 0x00, 0x10}},
         cat(Bytes(16, 0x42), {0x90, 0x00})},
        {"data before 61xx is kept, chained GET RESPONSE",
         select,
         {{0xAA, 0x61, 0x02}, {0xBB, 0xCC, 0x61, 0x01}, {0xDD, 0x6A, 0x82}},
         {select, {0x00, 0xC0, 0x00, 0x00, 0x02}, {0x00, 0xC0, 0x00, 0x00, 0x01}},
         {0xAA, 0xBB, 0xCC, 0xDD, 0x6A, 0x82}},
        {"6C 08 repeats with Le 08",
         {0x00, 0xB0, 0x00, 0x00, 0x00},
         {{0x6C, 0x08}, {1, 2, 3, 4, 5, 6, 7, 8, 0x90, 0x00}},
         {{0x00, 0xB0, 0x00, 0x00, 0x00}, {0x00, 0xB0, 0x00, 0x00, 0x08}},
         {1, 2, 3, 4, 5, 6, 7, 8, 0x90, 0x00}},
        {"6Cxx after a command without Le appends one",
         select,
         {{0x6C, 0x05}, {0x90, 0x00}},
         {select, cat(select, {0x05})},
         {0x90, 0x00}},
        {"6Cxx after a header-only command appends one",
         {0x80, 0xCA, 0x9F, 0x36},
         {{0x6C, 0x02}, {0x00, 0x07, 0x90, 0x00}},
         {{0x80, 0xCA, 0x9F, 0x36}, {0x80, 0xCA, 0x9F, 0x36, 0x02}},
         {0x00, 0x07, 0x90, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        script.clear();
        for (const Bytes& a : c.answers) script.push_back(YkrpAnswer{0, a});
        const std::size_t before = sent().size();
        Bytes response;
        const int rc = reader.SmartCardCommand_EXT(2, c.apdu, response);
        // The return value is the size of the last exchange's answer, not of the collected
        // response: 3 for the chained case.
        EXPECT_EQ(rc, static_cast<int>(c.answers.back().size()));  // the last exchange's result
        EXPECT_EQ(response, c.expectedResponse);
        ASSERT_EQ(sent().size(), before + c.expectedApdus.size());
        for (std::size_t i = 0; i < c.expectedApdus.size(); ++i) {
            EXPECT_EQ(sent()[before + i].code, 0xC231);
            EXPECT_EQ(sent()[before + i].data, c.expectedApdus[i]);
        }
    }
}

// The hex form follows 61 02 with a GET RESPONSE and returns the 8 characters of 6F009000.
TEST_F(CardsFixture, ExtendedExchangeHexText) {
    answers({{0x61, 0x02}, {0x6F, 0x00, 0x90, 0x00}});
    std::string text;
    EXPECT_EQ(reader.SmartCardCommand_HEXEXT(0, "00A4 0400 02 3F00", text), 8);
    EXPECT_EQ(text, "6F009000");
}

// The follow-up loop stops after 64 retries, 65 commands in all, returns -25 and leaves the
// response unchanged. The time check guards against a loop that never ends.
TEST_F(CardsFixture, ExtendedExchangeIsBounded) {
    struct Case {
        const char* what;
        Bytes endless;
    };
    for (const Case& c : {Case{"61xx for ever", {0x01, 0x02, 0x61, 0x02}}, Case{"6Cxx for ever", {0x6C, 0x05}}}) {
        SCOPED_TRACE(c.what);
        answer = [&](const YkrpRequest&) { return std::optional<YkrpAnswer>(YkrpAnswer{0, c.endless}); };
        const std::size_t before = sent().size();
        Bytes response{0x77};
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(reader.SmartCardCommand_EXT(0, {0x00, 0xB0, 0x00, 0x00, 0x00}, response), -25);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(sent().size() - before, 65u);  // the command and 64 follow-ups
        EXPECT_EQ(response, Bytes{0x77});
    }
}

// An answer shorter than a two-byte status word gives -25, and so does a follow-up exchange that
// fails with a device status.
TEST_F(CardsFixture, ExtendedExchangeWithoutStatusWord) {
    for (const Bytes& shortAnswer : {Bytes{}, Bytes{0x90}}) {
        answers({shortAnswer});
        Bytes response{0x77};
        EXPECT_EQ(reader.SmartCardCommand_EXT(0, {0x00, 0x84, 0x00, 0x00, 0x08}, response), -25);
        EXPECT_EQ(response, Bytes{0x77});
    }
    // A failing exchange in the middle ends the loop with its code.
    script.push_back(YkrpAnswer{0, {0x61, 0x04}});
    script.push_back(YkrpAnswer{0xC001, {}});
    Bytes response{0x77};
    EXPECT_EQ(reader.SmartCardCommand_EXT(0, {0x00, 0x84, 0x00, 0x00, 0x08}, response), -25);
    EXPECT_EQ(response, Bytes{0x77});
}

// --- Contactless ---------------------------------------------------------------

TEST_F(CardsFixture, ContactlessCommandsOnTheWire) {
    // The Request, Select and extended open-card calls need data in their answers, so those cases
    // queue an answer first. Every code in this group has the high byte 0xC1.
    Bytes out;
    std::uint16_t atqa = 0;
    std::uint8_t sak = 0;
    expectOneCommandEach(*this, {
        {"request", [&] { answers({{0x04, 0x00}}); return reader.Request(0x52, atqa); }, 0xC141, {0x52}},
        {"select", [&] { answers({{0x08}}); return reader.Select({1, 2, 3, 4}, sak); }, 0xC143, {1, 2, 3, 4}},
        {"rats", [&] { return reader.Rats(out); }, 0xC144, {}},
        {"halt", [&] { return reader.Halt(); }, 0xC145, {}},
        {"open card", [&] { return reader.OpenCardDecimal(0x26, out); }, 0xC140, {0x26}},
        {"open card ext", [&] { answers({{8, 0, 4, 1}}); return reader.OpenCard_EXT(1, out, atqa, sak); }, 0xC14D, {0x01}},
        {"type B request", [&] { return reader.RequestTypeB(0x00, 0x08, 0x03, out); }, 0xC13B, {0x00, 0x08, 0x03}},
        {"type B attrib", [&] { return reader.TypeBAttrib({1, 2, 3, 4}, out); }, 0xC13C, {1, 2, 3, 4}},
        {"type B halt", [&] { return reader.HaltTypeB(); }, 0xC13D, {}},
        {"C160", [&] { return reader.RfCommandC160(out); }, 0xC160, {}},
        {"C161", [&] { return reader.RfCommandC161(0x11); }, 0xC161, {0x11}},
        {"C162", [&] { return reader.RfReadC162(0x12, out); }, 0xC162, {0x12}},
        {"C163", [&] { return reader.RfReadC163(0x13, 0x04, out); }, 0xC163, {0x13, 0x04}},
        {"C164", [&] { return reader.RfWriteC164(0x14, {0xAB, 0xCD}); }, 0xC164, {0x14, 0xAB, 0xCD}},
    });
}

// Request needs two answer bytes and reads the ATQA little-endian: 04 03 gives 0x0304, and the
// extra byte is ignored. Anticoll and Select fail with -55 on an empty answer, and Select takes
// the SAK from the first byte.
TEST_F(CardsFixture, TypeAAnswerDecoding) {
    std::uint16_t atqa = 0x7777;
    std::uint8_t sak = 0x77;
    Bytes uid{0x77};

    answers({{0x44}, {0x04, 0x03, 0xFF}});
    EXPECT_EQ(reader.Request(0x26, atqa), -55);
    EXPECT_EQ(atqa, 0x7777);
    EXPECT_EQ(reader.Request(0x26, atqa), 0);
    EXPECT_EQ(atqa, 0x0304);  // first byte at the lower address

    answers({{}, {0x11, 0x22, 0x33, 0x44}});
    EXPECT_EQ(reader.Anticoll(uid), -55);
    EXPECT_EQ(uid, Bytes{0x77});
    EXPECT_EQ(reader.Anticoll(uid), 0);
    EXPECT_EQ(uid, (Bytes{0x11, 0x22, 0x33, 0x44}));

    answers({{}, {0x20, 0x99}});
    EXPECT_EQ(reader.Select(uid, sak), -55);
    EXPECT_EQ(sak, 0x77);
    EXPECT_EQ(reader.Select(uid, sak), 0);
    EXPECT_EQ(sak, 0x20);

    Bytes serial{0x77};
    answers({{0x08, 0x00}, {0x18, 0x00, 0x02, 0xDE, 0xAD, 0xBE, 0xEF}});
    EXPECT_EQ(reader.OpenCard_EXT(0, serial, atqa, sak), -55);
    EXPECT_EQ(serial, Bytes{0x77});
    // The extended open-card answer holds the SAK, a big-endian ATQA and then the serial. The
    // two-byte answer above has no serial and gives -55. This one returns the serial's length, 4.
    EXPECT_EQ(reader.OpenCard_EXT(0, serial, atqa, sak), 4);
    EXPECT_EQ(sak, 0x18);
    EXPECT_EQ(atqa, 0x0002);  // high byte first here
    EXPECT_EQ(serial, (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
}

// --- Mifare Classic ------------------------------------------------------------

TEST_F(CardsFixture, MifareSectorsAndKeys) {
    // Authentication maps sector s to its first block: 4s below 32 (31 gives 124) and 128 + 16(s −
    // 32) from 32 on (35 gives 176, 39 gives 240). Loading a key sends the sector number unmapped.
    // The value-block write stores the value little-endian, its inverse, the value again, then the
    // block number, its inverse, the number and its inverse: 1 in block 4 gives 01 00 00 00 FE FF
    // FF FF 01 00 00 00 04 FB 04 FB.
    expectOneCommandEach(*this, {
        {"sector 35 is block 176", [&] { return reader.MifareAuth(0, 35, kKey); }, 0xC15F, cat({0x00, 176}, kKey)},
        {"sector 31", [&] { return reader.MifareAuth(1, 31, kKey); }, 0xC15F, cat({0x01, 124}, kKey)},
        {"sector 32", [&] { return reader.MifareAuth(1, 32, kKey); }, 0xC15F, cat({0x01, 128}, kKey)},
        {"sector 39", [&] { return reader.MifareAuth(0, 39, kKey); }, 0xC15F, cat({0x00, 240}, kKey)},
        {"hex key", [&] { return reader.MifareAuthHex(1, 2, "a0A1a2A3a4A5"); }, 0xC15F, cat({0x01, 8}, kKey)},
        {"loaded key", [&] { return reader.MifareAuthLoadedKey(1, 33); }, 0xC150, {0x01, 144}},
        {"load key, sector unmapped", [&] { return reader.MifareLoadKey(0, 35, kKey); }, 0xC151, cat({0x00, 35}, kKey)},
        {"load hex key", [&] { return reader.MifareLoadKeyHex(1, 3, "A0A1A2A3A4A5"); }, 0xC151, cat({0x01, 3}, kKey)},
        {"read", [&] { Bytes d; return reader.MifareRead(9, d); }, 0xC146, {9}},
        {"write, no length check", [&] { return reader.MifareWrite(9, {1, 2, 3}); }, 0xC147, {9, 1, 2, 3}},
        {"restore", [&] { return reader.MifareRestore(6); }, 0xC14A, {6}},
        {"transfer", [&] { return reader.MifareTransfer(6); }, 0xC14B, {6}},
        {"init value 4, 1", [&] { return reader.MifareInitVal(4, 1); }, 0xC147,
         {0x04, 0x01, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00, 0x04, 0xFB, 0x04, 0xFB}},
    });
}

TEST_F(CardsFixture, MifareChecksSendNothing) {
    // Sectors outside 0 to 39 give -19, key types other than 0 and 1 give -14, keys not of six
    // bytes or twelve hex digits give -12, and non-hex digits give -8. None of these sends
    // anything.
    const std::vector<std::tuple<const char*, std::function<int()>, int>> cases = {
        {"sector 40", [&] { return reader.MifareAuth(0, 40, kKey); }, -19},
        {"sector -1", [&] { return reader.MifareAuth(0, -1, kKey); }, -19},
        {"key type 2", [&] { return reader.MifareAuth(2, 1, kKey); }, -14},
        {"key of 5 bytes", [&] { return reader.MifareAuth(0, 1, Bytes(5, 0xFF)); }, -12},
        {"empty key", [&] { return reader.MifareAuth(0, 1, Bytes{}); }, -12},
        {"hex key of 11", [&] { return reader.MifareAuthHex(0, 1, "FFFFFFFFFFF"); }, -12},
        {"hex key of 14", [&] { return reader.MifareAuthHex(0, 1, "FFFFFFFFFFFFFF"); }, -12},
        {"hex key not hex", [&] { return reader.MifareAuthHex(0, 1, "FFFFFFFFFFFG"); }, -8},
        {"hex key, sector 40", [&] { return reader.MifareAuthHex(0, 40, "FFFFFFFFFFFF"); }, -19},
        {"hex key type 3", [&] { return reader.MifareAuthHex(3, 1, "FFFFFFFFFFFF"); }, -14},
        {"load key type 2", [&] { return reader.MifareLoadKey(2, 1, kKey); }, -14},
        {"load key of 7", [&] { return reader.MifareLoadKey(0, 1, Bytes(7, 0)); }, -12},
        {"load hex key empty", [&] { return reader.MifareLoadKeyHex(0, 1, ""); }, -12},
        {"load hex key not hex", [&] { return reader.MifareLoadKeyHex(0, 1, "FFFFFFFFFFFZ"); }, -8},
        {"load hex key of 5 bytes", [&] { return reader.MifareLoadKeyHex(0, 1, "FFFFFFFFFF"); }, -12},
        {"loaded key, sector 40", [&] { return reader.MifareAuthLoadedKey(0, 40); }, -19},
        {"loaded key type 7", [&] { return reader.MifareAuthLoadedKey(7, 1); }, -14},
    };
    for (const auto& [what, call, expected] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(call(), expected);
    }
    EXPECT_TRUE(port->writes().empty());
}

// Reading a value block checks the value against its inverse and its copy, and the four address
// bytes against the block that was read. Any mismatch gives -20 and keeps the output, so block 5
// holding address 4 is refused. Little-endian 78 56 34 12 reads as 0x12345678.
TEST_F(CardsFixture, MifareValueBlockReading) {
    const Bytes valueOne{0x01, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00, 0x04, 0xFB, 0x04, 0xFB};
    Bytes corrupted = valueOne;
    corrupted[6] = 0xFE;
    Bytes badAddressCopy = valueOne;
    badAddressCopy[15] = 0xFA;
    Bytes badAddressInverse = valueOne;
    badAddressInverse[13] = 0x04;
    const Bytes big{0x78, 0x56, 0x34, 0x12, 0x87, 0xA9, 0xCB, 0xED, 0x78, 0x56, 0x34, 0x12, 0x07, 0xF8, 0x07, 0xF8};
    struct Case {
        const char* what;
        int block;
        YkrpAnswer read;
        int expected;
        std::uint32_t value;
    };
    const std::vector<Case> cases = {
        {"value 1 in block 4", 4, {0, valueOne}, 16, 1},
        {"block 5 holding address 4", 5, {0, valueOne}, -20, 0x77},
        {"inverse broken", 4, {0, corrupted}, -20, 0x77},
        {"address copy broken", 4, {0, badAddressCopy}, -20, 0x77},
        {"address inverse broken", 4, {0, badAddressInverse}, -20, 0x77},
        {"value 0x12345678 in block 7", 7, {0, big}, 16, 0x12345678},
        {"15 bytes", 4, {0, Bytes(valueOne.begin(), valueOne.end() - 1)}, -12, 0x77},
        {"failed read", 4, {0x0202, {}}, -12, 0x77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        script.push_back(c.read);
        std::uint32_t value = 0x77;
        EXPECT_EQ(reader.MifareReadVal(c.block, value), c.expected);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(sent().back().code, 0xC146);
        EXPECT_EQ(sent().back().data, Bytes{static_cast<std::uint8_t>(c.block)});
    }
}

// Increment (0xC148) and decrement (0xC149) send the block and a little-endian value, and each is
// followed by a transfer (0xC14B) to the same block.
TEST_F(CardsFixture, MifareIncrementAndDecrementTransfer) {
    EXPECT_EQ(reader.MifareIncrement(5, 0x01020304), 0);
    EXPECT_EQ(reader.MifareDecrement(6, 2), 0);
    ASSERT_EQ(sent().size(), 4u);
    EXPECT_EQ(sent()[0].code, 0xC148);
    EXPECT_EQ(sent()[0].data, (Bytes{0x05, 0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(sent()[1].code, 0xC14B);
    EXPECT_EQ(sent()[1].data, Bytes{0x05});
    EXPECT_EQ(sent()[2].code, 0xC149);
    EXPECT_EQ(sent()[2].data, (Bytes{0x06, 0x02, 0x00, 0x00, 0x00}));
    EXPECT_EQ(sent()[3].code, 0xC14B);
    EXPECT_EQ(sent()[3].data, Bytes{0x06});

    // A failed value operation is not followed by a transfer; a failed
    // transfer is the result.
    script.push_back(YkrpAnswer{0x0209, {}});
    // Status 0x0209 maps to -57, and no transfer follows, so only one command is added.
    EXPECT_EQ(reader.MifareIncrement(5, 1), -57);
    EXPECT_EQ(sent().size(), 5u);
    script.push_back(YkrpAnswer{0, {}});
    script.push_back(YkrpAnswer{0x0205, {}});
    // The decrement succeeds, but its transfer fails with status 0x0205, mapped to -33, which
    // becomes the result.
    EXPECT_EQ(reader.MifareDecrement(5, 1), -33);
    EXPECT_EQ(sent().size(), 7u);
}
