// Card functions end to end: the exported functions of the library against
// the virtual reader's processor cards, contactless cards and Mifare
// Classic card, over a pseudo-terminal.
#include <gtest/gtest.h>

#include <atomic>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ContactlessCard.h"
#include "CpuCard.h"
#include "MifareClassic.h"
#include "e2e/E2eSupport.h"
#include "ykReader.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Appends b to a copy of a and returns it.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Writes upper-case hex, high nibble first, with no separators: {0x3B, 0x0A} gives "3B0A". This
// matches the text the _HEX functions write.
std::string hex(const Bytes& b) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// A SELECT with Lc 06 and six name bytes, 11 bytes in all.
const Bytes kSelectDf{0x00, 0xA4, 0x04, 0x00, 0x06, 0xF0, 0x59, 0x4B, 0x56, 0x52, 0x01};
// These 14 bytes are the 0x0E announced in the card's 61 0E, and the Le of the GET RESPONSE the
// extended exchange sends.
const Bytes kDfFci{0x6F, 0x0C, 0x83, 0x02, 0x10, 0x01, 0x84, 0x06, 0xF0, 0x59, 0x4B, 0x56, 0x52, 0x01};
// Le 08 asks for the 8 identifier bytes.
const Bytes kGetUid{0x00, 0x36, 0x00, 0x00, 0x08};
// These are the six 0xFF key bytes the Mifare tests authenticate with.
const unsigned char kFF[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

class CardsTest : public e2e::VirtualReaderTest {
protected:
    void configure(ykvr::VirtualReader& vr) override {
        vr.addModule(seats);
        vr.addModule(field);
    }

    // Data of the APDUs the device received for a seat command code.
    std::vector<Bytes> apdus(std::uint16_t code) {
        // Returns the data of each logged command with this code, in the order the device received
        // them.
        std::vector<Bytes> out;
        for (const auto& c : vr().commands(code)) out.push_back(c.data);
        return out;
    }

    // The tests keep these module handles to place, change and remove cards while a test runs.
    std::shared_ptr<ykvr::CpuCardModule> seats = std::make_shared<ykvr::CpuCardModule>();
    std::shared_ptr<ykvr::ContactlessModule> field = std::make_shared<ykvr::ContactlessModule>();
};

}  // namespace

TEST_F(CardsTest, ContactCardSelectNeedsGetResponse) {
    unsigned char atr[64] = {};
    const Bytes userAtr = ykvr::IsoCard::userCard().atr();
    // The reset returns the ATR length and copies the ATR of the default user card.
    ASSERT_EQ(ykSmartCardReset(h(), 0, atr, 0), static_cast<int>(userAtr.size()));
    EXPECT_EQ(Bytes(atr, atr + userAtr.size()), userAtr);

    // The plain exchange hands the 61xx through; the extended one fetches.
    unsigned char out[300] = {};
    // The plain exchange returns only the 2 status bytes 61 0E and sends no GET RESPONSE.
    ASSERT_EQ(ykSmartCardCommand(h(), 0, kSelectDf.data(), static_cast<int>(kSelectDf.size()), out), 2);
    EXPECT_EQ(Bytes(out, out + 2), (Bytes{0x61, 0x0E}));
    const Bytes expected = cat(kDfFci, {0x90, 0x00});
    // Clearing the log lets apdus() see only the extended exchange.
    vr().clearLog();
    ASSERT_EQ(ykSmartCardCommand_EXT(h(), 0, kSelectDf.data(), static_cast<int>(kSelectDf.size()), out),
              static_cast<int>(expected.size()));
    EXPECT_EQ(Bytes(out, out + expected.size()), expected);
    // The extended exchange sends the SELECT, then a GET RESPONSE whose Le 0E is taken from the
    // card's 61 0E.
    EXPECT_EQ(apdus(0xC031), (std::vector<Bytes>{kSelectDf, {0x00, 0xC0, 0x00, 0x00, 0x0E}}));

    // READ BINARY with Le 00 on a 30-byte file: 6C1E, repeated with Le 1E.
    char text[200] = {};
    vr().clearLog();
    // Spaces in the hex text are accepted. The card answers 30 data bytes plus 90 00, which is 32
    // bytes or 64 hex characters. The file bytes run 00 to 1D, so the text starts 00010203 and
    // ends 1C1D9000.
    ASSERT_EQ(ykSmartCardCommand_HEXEXT(h(), 0, "00 B0 95 00 00", text), 64);
    EXPECT_EQ(std::string(text).substr(0, 8), "00010203");
    EXPECT_EQ(std::string(text).substr(56), "1C1D9000");
    // The APDU is repeated with Le 1E, which is the 30 bytes the card announced in 6C1E.
    EXPECT_EQ(apdus(0xC031).back(), (Bytes{0x00, 0xB0, 0x95, 0x00, 0x1E}));

    // 8 challenge bytes plus 90 00 make 10 bytes, 20 characters, with the status at character 16.
    ASSERT_EQ(ykSmartCardCommand_HEX(h(), 0, "0084000008", text), 20);
    EXPECT_EQ(std::string(text).substr(16), "9000");
    // Without the spaces the text has nine hex digits, an odd count, and it is refused with -8.
    EXPECT_EQ(ykSmartCardCommand_HEX(h(), 0, "0084 0000 0", text), -8);
    // Claiming 6 bytes of the 11-byte SELECT cuts it inside its name; the test expects -23.
    EXPECT_EQ(ykSmartCardCommand(h(), 0, kSelectDf.data(), 6, out), -23);

    EXPECT_EQ(ykSmartCardPowerDown(h(), 0), 0);
    EXPECT_FALSE(seats->powered(0));
    EXPECT_EQ(ykSmartCardCommand_HEX(h(), 0, "0084000008", text), -27);  // card not powered
}

TEST_F(CardsTest, SamSeatsAndResetForms) {
    char text[200] = {};
    const Bytes samAtr = ykvr::IsoCard::samCard(2).atr();
    // Seat 3 holds samCard(2). The hex form returns twice the ATR length, in characters.
    ASSERT_EQ(ykSmartCardReset_HEX(h(), 3, text, 0), static_cast<int>(2 * samAtr.size()));
    EXPECT_EQ(std::string(text), hex(samAtr));
    // The seat number shows in the command code: seat 3's reset goes out as 0xC330, where seat 0
    // resets with 0xC030.
    EXPECT_EQ(vr().lastCommand()->code, 0xC330);

    // The whole reset answer is status 00, the two reader bytes 11 00, and then the ATR.
    const Bytes whole = ykvr::resetAnswer(0x00, {0x11, 0x00}, samAtr);
    unsigned char out[64] = {};
    vr().clearLog();
    // The _EXT form hands out the whole reset answer, not only the ATR.
    ASSERT_EQ(ykSmartCardReset_EXT(h(), 3, out, 0x99), static_cast<int>(whole.size()));
    EXPECT_EQ(Bytes(out, out + whole.size()), whole);
    EXPECT_EQ(vr().lastCommand()->data, Bytes{0x00});  // the option is not passed on
    // An option of 0x01 does reach the wire, as the single data byte.
    ASSERT_EQ(ykSmartCardReset_HEXEXT(h(), 3, text, 0x01), static_cast<int>(2 * whole.size()));
    EXPECT_EQ(std::string(text), hex(whole));
    EXPECT_EQ(vr().lastCommand()->data, Bytes{0x01});

    const Bytes readSerial{0x00, 0xB0, 0x96, 0x00, 0x06};
    // The 6 serial bytes plus 90 00 make 8 bytes.
    ASSERT_EQ(ykSmartCardCommand(h(), 3, readSerial.data(), 5, out), 8);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{0x53, 0x41, 0x4D, 0x00, 0x00, 0x02, 0x90, 0x00}));
    EXPECT_EQ(vr().lastCommand()->code, 0xC331);

    // A seat number of 6 gives -15. Seat 5, once its card is removed, gives -26.
    EXPECT_EQ(ykSmartCardReset(h(), 6, out, 0), -15);
    seats->removeCard(5);
    EXPECT_EQ(ykSmartCardReset(h(), 5, out, 0), -26);

    // An empty answer copies nothing and counts 0.
    unsigned char untouched[4] = {0x77, 0x77, 0x77, 0x77};
    // The next single command answers status 0x0000 with no data bytes.
    vr().failNext(0x0000, 1, {});
    EXPECT_EQ(ykSmartCardCommand(h(), 3, readSerial.data(), 5, untouched), 0);
    EXPECT_EQ(untouched[0], 0x77);
}

TEST_F(CardsTest, EndlessMoreDataEndsWithApduFailure) {
    // With this quirk the card keeps announcing more data (the 0x10 goes with it), so the extended
    // exchange never reaches a final status.
    seats->configureCard(0, [](ykvr::IsoCard& c) { c.setQuirk(ykvr::IsoCard::Quirk::EndlessMoreData, 0x10); });
    unsigned char atr[64];
    ASSERT_GT(ykSmartCardReset(h(), 0, atr, 0), 0);
    vr().clearLog();
    // Only out[0] is set to 0x77. The check below shows that the failing exchange copied nothing.
    unsigned char out[64] = {0x77};
    const Bytes readBinary{0x00, 0xB0, 0x00, 0x00, 0x00};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ykSmartCardCommand_EXT(h(), 0, readBinary.data(), 5, out), -25);
    // The give-up must come within a bounded time, not from an endless loop.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // 65 commands are the READ BINARY and 64 GET RESPONSE follow-ups, after which the exchange
    // stops with -25.
    EXPECT_EQ(vr().count(0xC031), 65u);
    EXPECT_EQ(out[0], 0x77);
}

TEST_F(CardsTest, MifareSession) {
    field->placeMifare(ykvr::MifareClassicCard(ykvr::MifareClassicCard::Layout::Classic1K, {0x78, 0x56, 0x34, 0x12}));
    uint64_t serial = 0;
    // 0x52 opens the card and returns the UID length 4. The serial 305419896 is 0x12345678, the
    // four UID bytes read with the first byte as the lowest.
    ASSERT_EQ(ykOpenCardDecimal(h(), 0x52, &serial), 4);
    EXPECT_EQ(serial, 305419896u);

    // Sector 1 (blocks 4 to 7) with the transport key A.
    ASSERT_EQ(ykMifareAuth(h(), 0, 1, kFF), 0);
    // The wire data is key type 0, then block 4 (the first block of sector 1), then the six key
    // bytes.
    EXPECT_EQ(vr().lastCommand()->data, cat({0x00, 0x04}, Bytes(kFF, kFF + 6)));
    unsigned char block[16];
    // The block holds C0 to CF, so a read that comes back shifted or from another block fails the
    // memcmp.
    for (int i = 0; i < 16; ++i) block[i] = static_cast<unsigned char>(0xC0 + i);
    ASSERT_EQ(ykMifareWrite(h(), 4, block), 0);
    unsigned char read[16] = {};
    ASSERT_EQ(ykMifareRead(h(), 4, read), 16);
    EXPECT_EQ(0, std::memcmp(read, block, 16));

    uint32_t value = 0;
    // The value goes 100, then 100 + 20 = 120, then 120 - 50 = 70.
    ASSERT_EQ(ykMifareInitVal(h(), 5, 100), 0);
    ASSERT_EQ(ykMifareReadVal(h(), 5, &value), 16);
    EXPECT_EQ(value, 100u);
    ASSERT_EQ(ykMifareIncrement(h(), 5, 20), 0);
    ASSERT_EQ(ykMifareReadVal(h(), 5, &value), 16);
    EXPECT_EQ(value, 120u);
    ASSERT_EQ(ykMifareDecrement(h(), 5, 50), 0);
    ASSERT_EQ(ykMifareReadVal(h(), 5, &value), 16);
    EXPECT_EQ(value, 70u);
    // Restore and transfer copy the value block, address byte included.
    ASSERT_EQ(ykMifareRestore(h(), 5), 0);
    ASSERT_EQ(ykMifareTransfer(h(), 6), 0);
    ASSERT_EQ(ykMifareRead(h(), 6, read), 16);
    EXPECT_EQ(Bytes(read, read + 16),
              (Bytes{70, 0, 0, 0, 0xB9, 0xFF, 0xFF, 0xFF, 70, 0, 0, 0, 0x05, 0xFA, 0x05, 0xFA}));
    value = 7;
    // Block 6, carrying address 05, and block 4, holding plain data, both give -20 and leave value
    // untouched.
    EXPECT_EQ(ykMifareReadVal(h(), 6, &value), -20);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(ykMifareReadVal(h(), 4, &value), -20);
    // A second transfer right after the first gives -33.
    EXPECT_EQ(ykMifareTransfer(h(), 6), -33);  // nothing left to transfer
    EXPECT_EQ(ykMifareRead(h(), 8, read), -30);  // sector 2 is not open

    // A wrong key fails and closes the card.
    const unsigned char wrong[6] = {1, 2, 3, 4, 5, 6};
    // The failed authentication gives -29, and reads then give -30 until the card is opened and
    // authenticated again.
    EXPECT_EQ(ykMifareAuth(h(), 0, 1, wrong), -29);
    EXPECT_EQ(ykMifareRead(h(), 4, read), -30);
    ASSERT_EQ(ykOpenCardDecimal(h(), 0x52, &serial), 4);
    // The hex key is accepted in lower case.
    ASSERT_EQ(ykMifareAuthHex(h(), 0, 1, "ffffffffffff"), 0);
    ASSERT_EQ(ykMifareRead(h(), 4, read), 16);
    EXPECT_EQ(0, std::memcmp(read, block, 16));

    // Checks before anything is sent.
    vr().clearLog();
    EXPECT_EQ(ykMifareAuth(h(), 0, 1, nullptr), -12);
    // The key type is checked before the key pointer: a null key gives -14 here, not the -12
    // above.
    EXPECT_EQ(ykMifareAuth(h(), 4, 1, nullptr), -14);  // the operation refuses key type 4
    EXPECT_EQ(ykMifareAuth(h(), 0, 40, kFF), -19);
    // Six hex digits make only three key bytes, refused with -12 like a null key.
    EXPECT_EQ(ykMifareAuthHex(h(), 0, 1, "FFFFFF"), -12);
    EXPECT_TRUE(vr().commands().empty());
}

TEST_F(CardsTest, OpenCardNumberForms) {
    struct Case {
        Bytes uid;
        uint64_t number;
    };
    const std::vector<Case> cases = {
        {{0x78, 0x56, 0x34, 0x12}, 305419896u},
        {{0xF0, 0xDE, 0xBC, 0x9A}, 2596069104u},
        {{0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, 0x33221104u},  // 7 bytes: the first 4 count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hex(c.uid));
        ykvr::TypeACpuCard card;
        card.uid = c.uid;
        field->placeCpuCard(card);
        // Starting at all ones shows that every one of the 64 bits is written.
        uint64_t number = ~0ull;
        EXPECT_EQ(ykOpenCardDecimal(h(), 0x26, &number), static_cast<int>(c.uid.size()));
        EXPECT_EQ(number, c.number);
        unsigned char serial[16] = {};
        ASSERT_EQ(ykOpenCard(h(), 0x52, serial), static_cast<int>(c.uid.size()));
        EXPECT_EQ(Bytes(serial, serial + c.uid.size()), c.uid);
        uint16_t atqa = 0;
        uint8_t sak = 0;
        ASSERT_EQ(ykOpenCard_EXT(h(), 0x52, serial, &atqa, &sak), static_cast<int>(c.uid.size()));
        // ATQA 0004 and SAK 20 are the values the placed TypeACpuCard answers with.
        EXPECT_EQ(atqa, 0x0004);
        EXPECT_EQ(sak, 0x20);
    }
    field->removeTypeA();
    uint64_t number = 99;
    // With no Type A card in the field the result is -28, and number keeps its 99.
    EXPECT_EQ(ykOpenCardDecimal(h(), 0x26, &number), -28);
    EXPECT_EQ(number, 99u);
}

TEST_F(CardsTest, TypeAActivationStepByStep) {
    field->placeCpuCard(ykvr::TypeACpuCard{});
    uint16_t atqa = 0;
    uint8_t sak = 0;
    unsigned char uid[16] = {}, ats[32] = {};
    // 0x26 (REQA) wakes an idle card and fills ATQA 0004.
    ASSERT_EQ(ykRequest(h(), 0x26, &atqa), 0);
    EXPECT_EQ(atqa, 0x0004);
    // The anticollision returns the UID length, 4 for the default card.
    ASSERT_EQ(ykAnticoll(h(), uid), 4);
    EXPECT_EQ(Bytes(uid, uid + 4), ykvr::TypeACpuCard{}.uid);
    ASSERT_EQ(ykSelect(h(), uid, 4, &sak), 0);
    EXPECT_EQ(sak, 0x20);
    // The default card's ATS is 9 bytes, and that count is returned.
    ASSERT_EQ(ykRats(h(), ats), 9);
    EXPECT_EQ(Bytes(ats, ats + 9), ykvr::TypeACpuCard{}.ats);
    EXPECT_EQ(ykHalt(h()), 0);
    EXPECT_EQ(ykRequest(h(), 0x26, &atqa), -28);  // a halted card ignores REQA
    // 0x52 still reaches the halted card, unlike the 0x26 just refused.
    EXPECT_EQ(ykRequest(h(), 0x52, &atqa), 0);
    EXPECT_EQ(ykCloseCard(h()), 0);
    EXPECT_EQ(vr().device().rfField(), 129);
}

TEST_F(CardsTest, TypeB) {
    field->placeTypeB(ykvr::TypeBCard{});
    unsigned char answer[32] = {};
    // The operation's result, which for answers in bytes is their count.
    ASSERT_EQ(ykRequestTypeB(h(), 0x00, 0x00, 0x00, answer), 12);
    EXPECT_EQ(Bytes(answer, answer + 12),
              (Bytes{0x50, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x71, 0x85}));
    const unsigned char pupi[4] = {0x01, 0x02, 0x03, 0x04};
    // answer[0] is preset to 0x77 so that the check below proves the one-byte ATTRIB answer 00 was
    // written.
    answer[0] = 0x77;
    ASSERT_EQ(ykTypeBAttrib(h(), pupi, answer), 1);
    EXPECT_EQ(answer[0], 0x00);
    // Only the four PUPI bytes go to the device.
    EXPECT_EQ(vr().lastCommand()->data, Bytes(pupi, pupi + 4));
    EXPECT_EQ(ykHaltTypeB(h()), 0);
    // After the halt, the request with 0x00 as its second argument gets no answer (-28), while
    // 0x08 reaches the card.
    EXPECT_EQ(ykRequestTypeB(h(), 0x00, 0x00, 0x00, answer), -28);
    EXPECT_EQ(ykRequestTypeB(h(), 0x00, 0x08, 0x00, answer), 12);  // WUPB
}

TEST_F(CardsTest, PhysicalUid) {
    ykvr::TypeACpuCard card;
    // The card answers 8 identifier bytes followed by 90 00.
    card.card.setFixedResponse(kGetUid, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x90, 0x00});
    field->placeCpuCard(card);
    char uid[64];
    std::memset(uid, 'x', sizeof uid);
    // The 8 bytes become 16 hex characters plus a terminator, written over the 'x' fill.
    ASSERT_EQ(ykIDCardPhysicalUid(uid), 16);
    EXPECT_STREQ(uid, "1122334455667788");
    std::vector<std::uint16_t> codes;
    for (const auto& c : vr().commands()) codes.push_back(c.code);
    // Three commands go out in this order. 0xC131 carries the identifier APDU, and 0xC132 is the
    // one counted below when the card answers an error.
    EXPECT_EQ(codes, (std::vector<std::uint16_t>{0xC130, 0xC131, 0xC132}));
    EXPECT_EQ(apdus(0xC131), std::vector<Bytes>{kGetUid});

    // Status 6A82: the length of the whole hex answer, uid untouched; the card
    // is powered down all the same.
    field->configureCpuCard([](ykvr::IsoCard& c) { c.setFixedResponse(kGetUid, {0x6A, 0x82}); });
    vr().clearLog();
    std::memset(uid, 'x', sizeof uid);
    // 4 is the length of the hex text "6A82", the card's whole answer.
    EXPECT_EQ(ykIDCardPhysicalUid(uid), 4);
    EXPECT_EQ(uid[0], 'x');
    EXPECT_EQ(vr().count(0xC132), 1u);

    // A null buffer is refused before the card is touched.
    vr().clearLog();
    EXPECT_EQ(ykIDCardPhysicalUid(nullptr), -8);
    EXPECT_TRUE(vr().commands().empty());

    // A Mifare Classic card cannot be reset as a processor card.
    field->placeMifare(ykvr::MifareClassicCard(ykvr::MifareClassicCard::Layout::Classic1K, {1, 2, 3, 4}));
    // Returns -65, with uid untouched.
    EXPECT_EQ(ykIDCardPhysicalUid(uid), -65);
    EXPECT_EQ(uid[0], 'x');
}

TEST_F(CardsTest, UnknownHandleWritesNothing) {
    // This handle is 1000 past the open one, so it names no open reader.
    const int64_t bogus = h() + 1000;
    unsigned char out[8] = {0x77};
    char text[8] = {'k', 0};
    uint16_t atqa = 0x7777;
    uint32_t value = 0x77;
    EXPECT_EQ(ykSmartCardReset(bogus, 0, out, 0), -11);
    EXPECT_EQ(ykSmartCardCommand_HEX(bogus, 0, "0084000008", text), -11);
    EXPECT_EQ(ykRequest(bogus, 0x26, &atqa), -11);
    // A null key still gives -11 here, so the handle is checked before the key; a null key alone
    // gives -12.
    EXPECT_EQ(ykMifareAuth(bogus, 0, 1, nullptr), -11);
    EXPECT_EQ(ykMifareReadVal(bogus, 4, &value), -11);
    EXPECT_EQ(ykCloseCard(bogus), -11);
    EXPECT_EQ(out[0], 0x77);
    EXPECT_EQ(text[0], 'k');
    EXPECT_EQ(atqa, 0x7777);
    EXPECT_EQ(value, 0x77u);
    // No call on the unknown handle sent anything.
    EXPECT_TRUE(vr().commands().empty());
}

TEST(CardsNoReader, MifareBlockAbs) {
    // Sectors 0 to 31 have four blocks each: s * 4 (15 gives 60, 31 gives 124). From 32 on, each
    // has sixteen: 128 + (s - 32) * 16 (33 gives 144, 39 gives 240). 40 and -1 give -19.
    const std::vector<std::pair<int, int>> cases = {
        {0, 0}, {15, 60}, {31, 124}, {32, 128}, {33, 144}, {35, 176}, {39, 240}, {40, -19}, {-1, -19}};
    for (const auto& [sector, block] : cases) {
        EXPECT_EQ(ykMifareBlockAbs(sector), block) << "sector " << sector;
    }
}

// One reader shared by threads: an APDU's GET RESPONSE follow-up belongs to
// that APDU. The virtual card drops waiting response data on any other
// command, so a GET CHALLENGE slipped in between SELECT and its GET
// RESPONSE would turn the SELECT's answer into 6985.
using CardsThreadTest = CardsTest;

TEST_F(CardsThreadTest, FollowUpsAreNotInterleavedWithOtherThreadsCommands) {
    unsigned char atr[64] = {};
    // The reset powers seat 0 for both threads.
    ASSERT_GT(ykSmartCardReset(h(), 0, atr, 0), 0);
    const Bytes expected = cat(kDfFci, {0x90, 0x00});
    const Bytes getChallenge{0x00, 0x84, 0x00, 0x00, 0x08};
    constexpr int kCalls = 40;
    // Each counter is increased by its own thread only and read after both joins.
    std::atomic<int> wrongSelects{0}, wrongChallenges{0};
    std::thread selecting([&] {
        for (int i = 0; i < kCalls; ++i) {
            unsigned char out[300] = {};
            // The extended SELECT needs its GET RESPONSE follow-up. Any answer other than the FCI
            // plus 90 00 counts as wrong.
            const int n = ykSmartCardCommand_EXT(h(), 0, kSelectDf.data(), static_cast<int>(kSelectDf.size()), out);
            if (n != static_cast<int>(expected.size()) || Bytes(out, out + n) != expected) ++wrongSelects;
        }
    });
    std::thread challenging([&] {
        for (int i = 0; i < kCalls; ++i) {
            unsigned char out[300] = {};
            // A plain GET CHALLENGE answers 8 bytes plus 90 00. Any other length or status counts
            // as wrong.
            const int n = ykSmartCardCommand(h(), 0, getChallenge.data(), 5, out);
            if (n != 10 || out[8] != 0x90 || out[9] != 0x00) ++wrongChallenges;
        }
    });
    // Both threads must finish before the counters are read.
    selecting.join();
    challenging.join();
    EXPECT_EQ(wrongSelects.load(), 0);
    EXPECT_EQ(wrongChallenges.load(), 0);
}
