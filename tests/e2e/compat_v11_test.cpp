// The compatibility family (symbol version VERS_1.1) end to end: the adapters
// over the main family against the virtual reader, checked on the wire and
// against what the main family's own functions return.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ContactlessCard.h"
#include "CpuCard.h"
#include "MifareClassic.h"
#include "e2e/E2eSupport.h"
#include "ykReader.h"

namespace {

using Bytes = std::vector<unsigned char>;

// These command codes pick the beep and LED commands out of the log.
constexpr std::uint16_t kBeep = 0x0002;
constexpr std::uint16_t kLed = 0x0003;

// This UID is sent in this order by select and shown as "12345678" by the text functions.
const Bytes kSampleUid{0x12, 0x34, 0x56, 0x78};

// A reader with the sample cards: the processor card in seat 0 and the
// Mifare Classic 1K card 12 34 56 78 in the field.
class CompatV11 : public e2e::VirtualReaderTest {
protected:
    // The version and serial are read back by TextsAndCardStatusReturnZero, and status 0x81 is set
    // for seat 0. The field holds the 1K card from the start.
    void configure(ykvr::VirtualReader& v) override {
        v.device().setVersion("YK-VIRTUAL V2.10.07");
        v.device().setSerialNumber("SN-1234567890ABC");
        v.device().setCardStatus(0, 0x81);
        v.addModule(field);
        v.addModule(seats);
        field->placeMifare(ykvr::MifareClassicCard(ykvr::MifareClassicCard::Layout::Classic1K, kSampleUid));
    }

    std::shared_ptr<ykvr::CpuCardModule> seats = std::make_shared<ykvr::CpuCardModule>();
    std::shared_ptr<ykvr::ContactlessModule> field = std::make_shared<ykvr::ContactlessModule>();
};

}  // namespace

// --- device --------------------------------------------------------------------

TEST_F(CompatV11, LedMaskArrivesAsTheLedByte) {
    // The reader packs the four switches as first * 8 + second * 4 +
    // third * 2 + fourth; the mask has to come out of that unchanged.
    const std::vector<std::pair<int, unsigned char>> cases = {
        {0x0F, 0x0F}, {0xA5, 0xA5}, {0xF0, 0xF0}, {0x5A, 0x5A}, {0xFF, 0xFF}, {0x00, 0x00},
        {0x1C3, 0xC3},  // only the low 8 bits of the mask count
    };
    // Only the mask's low byte reaches the wire, so 0x1C3 goes out as C3.
    for (const auto& [mask, wire] : cases) {
        SCOPED_TRACE(mask);
        vr().clearLog();
        // The call returns 0 and sends exactly one LED command.
        ASSERT_EQ(yk_dev_led(h(), mask), 0);
        const auto led = vr().commands(kLed);
        ASSERT_EQ(led.size(), 1u);
        EXPECT_EQ(led[0].data, Bytes{wire});
    }
}

TEST_F(CompatV11, BeepAndAntennaValues) {
    struct Case {
        const char* what;
        std::function<int(int64_t)> call;
        Bytes wire;
    };
    // Each beep argument is cut to its low 8 bits: 0x101 gives 01, 2 gives 02, 0x3FF gives FF.
    // Antenna selection also goes out under the beep code: 0x61 gives 01 02 02, 0x64 gives 04 02
    // 02, and anything below 0x60 gives F0 02 02.
    const std::vector<Case> cases = {
        {"beep, low 8 bits", [](int64_t h) { return yk_dev_beep(h, 0x101, 2, 0x3FF); }, {0x01, 0x02, 0xFF}},
        {"antenna 0x61", [](int64_t h) { return yk_dev_selectAntenna(h, 0x61); }, {0x01, 0x02, 0x02}},
        {"antenna 0x64", [](int64_t h) { return yk_dev_selectAntenna(h, 0x64); }, {0x04, 0x02, 0x02}},
        {"antenna below 0x60", [](int64_t h) { return yk_dev_selectAntenna(h, 0x50); }, {0xF0, 0x02, 0x02}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vr().clearLog();
        ASSERT_EQ(c.call(h()), 0);
        // Each call sends exactly one command under the beep code.
        const auto beep = vr().commands(kBeep);
        ASSERT_EQ(beep.size(), 1u);
        EXPECT_EQ(beep[0].data, c.wire);
    }
}

TEST_F(CompatV11, TextsAndCardStatusReturnZero) {
    char text[300];
    std::memset(text, 'X', sizeof text);
    EXPECT_EQ(yk_dev_readVer(h(), text), 0) << "0, not the length";
    EXPECT_STREQ(text, "YK-VIRTUAL V2.10.07");
    EXPECT_EQ(yk_dev_readSn(h(), text), 0);
    EXPECT_STREQ(text, "SN-1234567890ABC");

    unsigned char status = 0;
    // The test reads 0x81, the status set for seat 0, although 7 is passed.
    EXPECT_EQ(yk_dev_getCardStatus(h(), 7, &status), 0);
    EXPECT_EQ(status, 0x81);
    // A device status of 0x0200 on the next command gives -28.
    vr().failNext(0x0200);
    status = 0x55;
    EXPECT_EQ(yk_dev_getCardStatus(h(), 0, &status), -28);
    EXPECT_EQ(status, 0x55) << "written only on success";
    std::strcpy(text, "untouched");
    // A device status of 0x8000 gives -23, and the text is left untouched.
    vr().failNext(0x8000);
    EXPECT_EQ(yk_dev_readVer(h(), text), -23);
    EXPECT_STREQ(text, "untouched");

    // The two functions that do nothing send nothing.
    vr().clearLog();
    EXPECT_EQ(yk_dev_reset(h()), 0);
    EXPECT_EQ(yk_dev_writeSn(h(), "SN-0000000000000"), 0);
    EXPECT_TRUE(vr().commands().empty());
}

// --- processor cards -----------------------------------------------------------------

TEST_F(CompatV11, ResetGivesTheAtrOfTheWholeAnswer) {
    // Reader information of 2 bytes (the default) and of 10 (a full UID): the
    // ATR sits behind it either way.
    const std::vector<Bytes> prefixes = {{0x11, 0x00}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
    for (const Bytes& information : prefixes) {
        SCOPED_TRACE(information.size());
        // This sets the reader bytes that the seat's reset answer carries before the ATR.
        seats->setResetPrefix(0x00, information);
        unsigned char atr[64] = {};
        // The main family's reset gives the ATR that the compatibility reset must match.
        const int atrSize = ykSmartCardReset(h(), 0, atr, 0);
        ASSERT_GT(atrSize, 0);
        unsigned char out[64];
        // The 0xEE fill shows any write past the ATR.
        std::memset(out, 0xEE, sizeof out);
        unsigned char length = 0;
        // The call returns 0 and reports the ATR length in the length byte.
        ASSERT_EQ(yk_cpu_reset(h(), 0, out, &length), 0);
        EXPECT_EQ(static_cast<int>(length), atrSize);
        EXPECT_EQ(Bytes(out, out + length), Bytes(atr, atr + atrSize));
        EXPECT_EQ(out[length], 0xEE) << "nothing past the ATR";
    }
    // The codes of the reset pass through, nothing written.
    unsigned char out[4] = {0x77};
    unsigned char length = 0x77;
    // Seat 6 gives -15 and an unknown handle gives -11, with neither output written.
    EXPECT_EQ(yk_cpu_reset(h(), 6, out, &length), -15);
    EXPECT_EQ(yk_cpu_reset(h() + 1000, 0, out, &length), -11);
    EXPECT_EQ(out[0], 0x77);
    EXPECT_EQ(length, 0x77);
}

TEST_F(CompatV11, ResetAnswerLayoutIsChecked) {
    // Answers the reader might send in place of a reset answer. Every count
    // in it is checked against what arrived.
    Bytes longAtr{0x00, 0x00, 34};
    longAtr.resize(3 + 34, 0x3B);
    // The ATR length 33 fits inside these bytes, but 47 in all is more than 46.
    Bytes overlong{0x00, 0x00, 33};
    overlong.resize(47, 0x3B);  // more than the reader's longest reset answer
    struct Case {
        const char* what;
        Bytes answer;
        int expected;
        Bytes atr;
    };
    // The layout is: status, count n, n reader bytes, ATR length m, m ATR bytes. In the
    // well-formed case count 1 takes AA and length 2 takes 3B 00.
    const std::vector<Case> cases = {
        {"well formed", {0x00, 0x01, 0xAA, 0x02, 0x3B, 0x00}, 0, {0x3B, 0x00}},
        {"no ATR bytes", {0x00, 0x00, 0x00}, 0, {}},
        {"empty", {}, -55, {}},
        {"no count", {0x00}, -55, {}},
        {"count runs past the end", {0x00, 0x05, 0x01, 0x02, 0x03}, -55, {}},
        {"no ATR length", {0x00, 0x01, 0xAA}, -55, {}},
        {"ATR length runs past the end", {0x00, 0x00, 0x04, 0x3B, 0x00}, -55, {}},
        {"ATR longer than 33 bytes", longAtr, -55, {}},
        {"answer longer than 46 bytes", overlong, -55, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned char out[64];
        std::memset(out, 0xEE, sizeof out);
        unsigned char length = 0xEE;
        // The next single command answers OK with c.answer in place of the reset answer.
        vr().failNext(0x0000, 1, c.answer);
        ASSERT_EQ(yk_cpu_reset(h(), 0, out, &length), c.expected);
        // On success only the ATR is written, with the next byte still 0xEE.
        if (c.expected == 0) {
            EXPECT_EQ(static_cast<std::size_t>(length), c.atr.size());
            EXPECT_EQ(Bytes(out, out + c.atr.size()), c.atr);
            EXPECT_EQ(out[c.atr.size()], 0xEE);
        } else {
            // On refusal neither the length nor the buffer changes.
            EXPECT_EQ(length, 0xEE);
            EXPECT_EQ(out[0], 0xEE);
        }
    }
}

TEST_F(CompatV11, ApduLengthGoesToItsOutput) {
    unsigned char atr[64];
    unsigned char atrLength = 0;
    // The compatibility reset powers seat 0 for the exchanges below.
    ASSERT_EQ(yk_cpu_reset(h(), 0, atr, &atrLength), 0);
    const Bytes challenge{0x00, 0x84, 0x00, 0x00, 0x08};
    const Bytes selectDf{0x00, 0xA4, 0x04, 0x00, 0x06, 0xF0, 0x59, 0x4B, 0x56, 0x52, 0x01};
    struct Case {
        Bytes apdu;
        int length;
        Bytes tail;
    };
    // GET CHALLENGE answers 10 bytes ending 90 00. The SELECT yields only 61 0E, 2 bytes, so no
    // GET RESPONSE is fetched, as with ykSmartCardCommand.
    for (const Case& c : {Case{challenge, 10, {0x90, 0x00}}, Case{selectDf, 2, {0x61, 0x0E}}}) {
        unsigned char response[300] = {};
        int length = -1;
        ASSERT_EQ(yk_cpu_apdu(h(), 0, c.apdu.data(), static_cast<int>(c.apdu.size()), response, &length), 0);
        ASSERT_EQ(length, c.length);
        // The last two bytes of each answer are its status.
        EXPECT_EQ(Bytes(response + length - 2, response + length), c.tail);
    }
    // After power down the exchange gives -27 and neither output changes.
    EXPECT_EQ(yk_cpu_powerDown(h(), 0), 0);
    EXPECT_FALSE(seats->powered(0));
    unsigned char response[16] = {0x77};
    int length = 99;
    EXPECT_EQ(yk_cpu_apdu(h(), 0, challenge.data(), 5, response, &length), -27);
    EXPECT_EQ(length, 99);
    EXPECT_EQ(response[0], 0x77);
}

// --- contactless ------------------------------------------------------------------------

TEST_F(CompatV11, SerialNumbersAsHexText) {
    char text[32];
    std::memset(text, 'X', sizeof text);
    // The call returns 0 and writes the UID as terminated hex text over the 'X' fill.
    ASSERT_EQ(yk_mifare_openCard(h(), 0x52, text), 0);
    EXPECT_STREQ(text, "12345678");

    unsigned short atqa = 0;
    std::memset(text, 'X', sizeof text);
    // After the halt, 0x52 still reaches the card, and anticollision gives the same UID text.
    ASSERT_EQ(yk_mifare_halt(h()), 0);
    ASSERT_EQ(yk_mifare_requestCard(h(), 0x52, &atqa), 0);
    EXPECT_EQ(atqa, 0x0004);
    ASSERT_EQ(yk_mifare_anticoll(h(), text), 0);
    EXPECT_STREQ(text, "12345678");

    // A 7-byte UID: 14 digits.
    ykvr::TypeACpuCard card;
    card.uid = {0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0xA6};
    // The 7-byte UID comes out as 14 upper-case digits, ending A6.
    field->placeCpuCard(card);
    ASSERT_EQ(yk_mifare_openCard(h(), 0x52, text), 0);
    EXPECT_STREQ(text, "041122334455A6");

    field->removeTypeA();
    std::strcpy(text, "kept");
    // With no Type A card the result is -28, and the text keeps "kept".
    EXPECT_EQ(yk_mifare_openCard(h(), 0x52, text), -28);
    EXPECT_STREQ(text, "kept");
}

TEST_F(CompatV11, SelectByText) {
    struct Case {
        const char* text;
        int expected;
        Bytes sent;  // the UID on the wire; nothing sent when empty
    };
    // The accepted texts are 8 and 12 characters and the refused ones 11 and 7. Refused texts send
    // nothing and leave sak as it was.
    const std::vector<Case> cases = {
        {"12345678", 0, kSampleUid},
        {"12:34:56:78:", 0, kSampleUid},  // separators are skipped
        {"12 34 56 78", -8, {}},          // 11 characters
        {"1234567", -8, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        unsigned short atqa = 0;
        char uid[32];
        // Each case requests and runs anticollision first, so select has an answering card.
        ASSERT_EQ(yk_mifare_requestCard(h(), 0x52, &atqa), 0);
        ASSERT_EQ(yk_mifare_anticoll(h(), uid), 0);
        vr().clearLog();
        // Presetting sak to all ones shows whether select wrote it.
        uint32_t sak = 0xFFFFFFFF;
        ASSERT_EQ(yk_mifare_select(h(), c.text, &sak), c.expected);
        if (c.expected == 0) {
            // 08 is the Classic card's SAK, and the four UID bytes are what went out.
            EXPECT_EQ(sak, 0x08u);
            ASSERT_TRUE(vr().lastCommand().has_value());
            EXPECT_EQ(vr().lastCommand()->data, c.sent);
        } else {
            EXPECT_EQ(sak, 0xFFFFFFFFu);
            EXPECT_TRUE(vr().commands().empty());
        }
    }
}

TEST_F(CompatV11, RatsCountsTheAnswer) {
    // A Type A processor card gives RATS an ATS to answer.
    field->placeCpuCard(ykvr::TypeACpuCard{});
    char uid[32];
    ASSERT_EQ(yk_mifare_openCard(h(), 0x52, uid), 0);
    unsigned char ats[300] = {};
    const Bytes expected = ykvr::TypeACpuCard{}.ats;
    // RATS returns the ATS length, unlike the other compatibility functions, which return 0.
    ASSERT_EQ(yk_custom_rfRats(h(), 0, ats), static_cast<int>(expected.size()));
    EXPECT_EQ(Bytes(ats, ats + expected.size()), expected);
    EXPECT_EQ(yk_mifare_closeCard(h()), 0);
    EXPECT_EQ(vr().device().rfField(), 129);
}

TEST_F(CompatV11, AuthenticationSectorRange) {
    // The 4K card has a sector 39.
    field->placeMifare(ykvr::MifareClassicCard(ykvr::MifareClassicCard::Layout::Classic4K, kSampleUid));
    char uid[32];
    ASSERT_EQ(yk_mifare_openCard(h(), 0x52, uid), 0);
    vr().clearLog();
    // Sector 40 and sector -1 are both refused with -19 before anything is sent.
    EXPECT_EQ(yk_mifare_authentication(h(), 0, 40, "FFFFFFFFFFFF"), -19);
    EXPECT_EQ(yk_mifare_authentication(h(), 0, -1, "FFFFFFFFFFFF"), -19);
    EXPECT_TRUE(vr().commands().empty());

    // Sector 39 is the last one of a 4K card: blocks 240 to 255.
    ASSERT_EQ(yk_mifare_authentication(h(), 0, 39, "ffffffffffff"), 0);
    // Block F0, which is 240, is the first block of sector 39, as ykMifareBlockAbs(39) gives.
    EXPECT_EQ(vr().lastCommand()->data, (Bytes{0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    unsigned char block[16] = {};
    // A read inside the open sector returns 0.
    EXPECT_EQ(yk_mifare_read(h(), 240, block), 0);
}

TEST_F(CompatV11, MifareBlocksAndValues) {
    char uid[32];
    ASSERT_EQ(yk_mifare_openCard(h(), 0x52, uid), 0);
    // Sector 1 opens blocks 4 to 7 for the writes and values below.
    ASSERT_EQ(yk_mifare_authentication(h(), 0, 1, "FFFFFFFFFFFF"), 0);

    unsigned char block[16];
    for (int i = 0; i < 16; ++i) block[i] = static_cast<unsigned char>(0xC0 + i);
    ASSERT_EQ(yk_mifare_write(h(), 4, block), 0);
    unsigned char read[16] = {};
    ASSERT_EQ(yk_mifare_read(h(), 4, read), 0) << "0, not the 16 bytes read";
    EXPECT_EQ(0, std::memcmp(read, block, 16));

    // The value functions return what the main family returns.
    uint32_t value = 0, direct = 0;
    ASSERT_EQ(yk_mifare_initVal(h(), 5, 100), 0);
    ASSERT_EQ(yk_mifare_increment(h(), 5, 20), 0);
    ASSERT_EQ(yk_mifare_decrement(h(), 5, 50), 0);
    // The same value block is read through both families, and their return codes must agree.
    const int rc = yk_mifare_readVal(h(), 5, &value);
    EXPECT_GE(rc, 0);
    EXPECT_EQ(rc, ykMifareReadVal(h(), 5, &direct));
    EXPECT_EQ(value, 70u);
    ASSERT_EQ(yk_mifare_restore(h(), 5), 0);
    // Block 6 ends up with the same bytes as in the main family's session test.
    ASSERT_EQ(yk_mifare_transfer(h(), 6), 0);
    ASSERT_EQ(yk_mifare_read(h(), 6, read), 0);
    EXPECT_EQ(Bytes(read, read + 16),
              (Bytes{70, 0, 0, 0, 0xB9, 0xFF, 0xFF, 0xFF, 70, 0, 0, 0, 0x05, 0xFA, 0x05, 0xFA}));

    // Codes pass through, outputs untouched.
    value = 7;
    // Block 4 holds plain data, so reading it as a value gives -20 and leaves value at 7.
    EXPECT_EQ(yk_mifare_readVal(h(), 4, &value), -20);
    EXPECT_EQ(value, 7u);
    // A second transfer gives -33.
    EXPECT_EQ(yk_mifare_transfer(h(), 6), -33);
    std::memset(read, 0x77, sizeof read);
    // Sector 2 was never opened, so block 8 gives -30 and read keeps its 0x77 fill.
    EXPECT_EQ(yk_mifare_read(h(), 8, read), -30);
    EXPECT_EQ(read[0], 0x77);
    EXPECT_EQ(yk_mifare_halt(h()), 0);
    unsigned short atqa = 0;
    EXPECT_EQ(yk_mifare_requestCard(h(), 0x26, &atqa), -28) << "a halted card ignores REQA";
}

TEST_F(CompatV11, NullOutputsSendNothing) {
    // Each case passes one null pointer and expects -8. A null key is -8 here, where ykMifareAuth
    // returns -12.
    const std::vector<std::pair<const char*, std::function<int(int64_t)>>> cases = {
        {"readVer", [](int64_t h) { return yk_dev_readVer(h, nullptr); }},
        {"readSn", [](int64_t h) { return yk_dev_readSn(h, nullptr); }},
        {"getCardStatus", [](int64_t h) { return yk_dev_getCardStatus(h, 0, nullptr); }},
        {"reset atr", [](int64_t h) { unsigned char n; return yk_cpu_reset(h, 0, nullptr, &n); }},
        {"reset length", [](int64_t h) { unsigned char atr[64]; return yk_cpu_reset(h, 0, atr, nullptr); }},
        {"apdu response",
         [](int64_t h) {
             const unsigned char apdu[5] = {0x00, 0x84, 0x00, 0x00, 0x08};
             int n;
             return yk_cpu_apdu(h, 0, apdu, 5, nullptr, &n);
         }},
        {"apdu length",
         [](int64_t h) {
             const unsigned char apdu[5] = {0x00, 0x84, 0x00, 0x00, 0x08};
             unsigned char out[16];
             return yk_cpu_apdu(h, 0, apdu, 5, out, nullptr);
         }},
        {"apdu command", [](int64_t h) { unsigned char out[16]; int n; return yk_cpu_apdu(h, 0, nullptr, 5, out, &n); }},
        {"openCard", [](int64_t h) { return yk_mifare_openCard(h, 0x52, nullptr); }},
        {"anticoll", [](int64_t h) { return yk_mifare_anticoll(h, nullptr); }},
        {"requestCard", [](int64_t h) { return yk_mifare_requestCard(h, 0x52, nullptr); }},
        {"select text", [](int64_t h) { uint32_t sak; return yk_mifare_select(h, nullptr, &sak); }},
        {"select answer", [](int64_t h) { return yk_mifare_select(h, "12345678", nullptr); }},
        {"authentication key", [](int64_t h) { return yk_mifare_authentication(h, 0, 1, nullptr); }},
        {"read", [](int64_t h) { return yk_mifare_read(h, 4, nullptr); }},
        {"write", [](int64_t h) { return yk_mifare_write(h, 4, nullptr); }},
        {"readVal", [](int64_t h) { return yk_mifare_readVal(h, 5, nullptr); }},
        {"rfRats", [](int64_t h) { return yk_custom_rfRats(h, 0, nullptr); }},
    };
    for (const auto& [what, call] : cases) {
        SCOPED_TRACE(what);
        // Clearing the log before each call lets the empty check prove the refusal came before any
        // traffic.
        vr().clearLog();
        EXPECT_EQ(call(h()), -8);
        EXPECT_TRUE(vr().commands().empty());
    }
}
