// The virtual YKDP reader's contact seats: resets and blocks for processor
// cards in the user and module seats, and the memory-card commands for the
// card in the user seat. Blocks and command data are written out byte for
// byte; nothing here comes from the library under src/.

#include <gtest/gtest.h>

#include "YkdpReader.h"
#include "YkdpWire.h"
#include "unit/sim/SimTestUtil.h"

using simtest::cat;
using simtest::hx;
using simtest::text;
using ykvr::Bytes;
using ykvr::MemoryChip;
using ykvr::YkdpReader;
namespace ykdp = ykvr::ykdp;

namespace {

const Bytes kH = hx("80 00 00 00 00");
const Bytes kUserAtr = hx("3B 68 00 00 59 4B 56 52 2D 43 50 55");  // "YKVR-CPU"
const Bytes kSam1Atr = hx("3B 68 00 00 59 4B 56 52 2D 53 4D 31");  // "YKVR-SM1"

// One command sent and the answer expected; later rows see what earlier rows did.
struct Step {
    std::uint8_t code;
    Bytes data;
    std::uint8_t status;
    Bytes answer;
};

void run(YkdpReader& r, const std::vector<Step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        Bytes got;
        for (const auto& reply : r.receive(ykdp::requestFrame(s.code, s.data))) got = cat(got, reply.bytes);
        EXPECT_EQ(got, ykdp::answerFrame(s.status, s.answer))
            << "step " << i << ": " << ykvr::hex(&s.code, 1) << " [" << ykvr::hex(s.data) << "]";
    }
}

// Command data for a seat: address 20 + seat, four zero bytes, then `rest`.
Bytes seat(unsigned index, const Bytes& rest = {}) {
    return cat(Bytes{static_cast<std::uint8_t>(0x20 + index), 0, 0, 0, 0}, rest);
}

// A block with its check byte, for the long blocks of the chaining test.
Bytes block(std::uint8_t pcb, const Bytes& inf) {
    Bytes b{0x00, pcb, static_cast<std::uint8_t>(inf.size())};
    b = cat(b, inf);
    std::uint8_t x = 0;
    for (std::uint8_t v : b) x ^= v;
    b.push_back(x);
    return b;
}

// --- processor cards --------------------------------------------------------------

TEST(YkdpContact, BlocksCarryTheCheckByteAndTheCardsAlternatingSendSequence) {
    EXPECT_EQ(ykdp::blockCheck(hx("00 00 05 00 C0 00 00 10")), 0xD5);
    EXPECT_EQ(ykdp::block(0x00, 0x00, hx("00 C0 00 00 10")), hx("00 00 05 00 C0 00 00 10 D5"));

    YkdpReader r;
    r.insertCpuCard(ykdp::kUserSeat, ykvr::IsoCard::userCard());
    const Bytes fci = hx("6F 0C 83 02 10 01 84 06 F0 59 4B 56 52 01");
    run(r, {
               {0xB9, kH, 0x00, hx("01")},
               {0x20, seat(0), 0x00, kUserAtr},
               {0xB9, kH, 0x00, hx("11")},
               // READ BINARY SFI 2, twice: the card's I-blocks carry 00, then 40.
               {0x21, seat(0, hx("00 00 05 00 B0 82 00 0A 3D")), 0x00,
                hx("00 00 0C 59 4B 56 52 2D 30 30 30 30 31 90 00 96")},
               {0x21, seat(0, hx("00 40 05 00 B0 82 00 0A 7D")), 0x00,
                hx("00 40 0C 59 4B 56 52 2D 30 30 30 30 31 90 00 D6")},
               // SELECT by name: 61 0E; GET RESPONSE with a wrong Le: 6C 0E; then the FCI.
               {0x21, seat(0, hx("00 00 0B 00 A4 04 00 06 F0 59 4B 56 52 01 4A")), 0x00, hx("00 00 02 61 0E 6D")},
               {0x21, seat(0, hx("00 40 05 00 C0 00 00 10 95")), 0x00, hx("00 40 02 6C 0E 20")},
               {0x21, seat(0, hx("00 00 05 00 C0 00 00 0E CB")), 0x00, cat(cat(hx("00 00 10"), fci), hx("90 00 16"))},
               // A reset with a parameter starts the card's numbering again
               // (and forgets the selection: nothing waits for GET RESPONSE).
               {0x20, seat(0, hx("01")), 0x00, kUserAtr},
               {0x21, seat(0, hx("00 00 05 00 C0 00 00 10 D5")), 0x00, hx("00 00 02 69 85 EE")},
               {0x21, seat(0, hx("00 40 05 00 B0 82 00 0A 7D")), 0x00,
                hx("00 40 0C 59 4B 56 52 2D 30 30 30 30 31 90 00 D6")},
               {0x20, seat(0), 0x00, kUserAtr},  // so does the plain reset
               {0x21, seat(0, hx("00 00 05 00 B0 82 00 0A 3D")), 0x00,
                hx("00 00 0C 59 4B 56 52 2D 30 30 30 30 31 90 00 96")},
           });
    const auto apdus = r.apdus(0);
    ASSERT_EQ(apdus.size(), 8u);
    EXPECT_EQ(apdus[2].apdu, hx("00 A4 04 00 06 F0 59 4B 56 52 01"));
    EXPECT_EQ(apdus[3].response, hx("6C 0E"));
}

TEST(YkdpContact, RefusedBlocksAndSeatsWithoutAnAnsweringCard) {
    YkdpReader r;
    r.insertCpuCard(ykdp::kUserSeat, ykvr::IsoCard::userCard());
    const Bytes readBinary = hx("00 00 05 00 B0 82 00 0A 3D");
    run(r, {
               {0x21, seat(0, readBinary), 0x8B, {}},  // not powered yet
               {0x20, seat(3), 0x86, {}},              // empty module seat
               {0x21, seat(3, readBinary), 0x86, {}},
               {0x20, seat(0, hx("01 02")), 0x50, {}},
               {0x20, hx("26 00 00 00 00"), 0x50, {}},
               {0x21, seat(0, hx("00 00 00")), 0x50, {}},
               {0x20, hx("20 00 00 01 00"), 0x50, {}},
               {0xB2, seat(0), 0x00, {}},  // power-on resets the card as well
               {0x21, seat(0, readBinary), 0x00, hx("00 00 0C 59 4B 56 52 2D 30 30 30 30 31 90 00 96")},
               // Wrong check byte: R-block "EDC error", N(R) = 1 (the host's
               // last I-block carried 0); LEN that does not fit and unknown
               // S-blocks: "other error". None reaches the card.
               {0x21, seat(0, hx("00 00 05 00 B0 82 00 0A 3C")), 0x00, hx("00 91 00 91")},
               {0x21, seat(0, hx("00 00 04 00 B0 82 00 0A 3C")), 0x00, hx("00 92 00 92")},
               {0x21, seat(0, hx("00 C5 00 C5")), 0x00, hx("00 92 00 92")},
               {0xB3, seat(0), 0x00, {}},
               {0x21, seat(0, readBinary), 0x8B, {}},
           });
    EXPECT_EQ(r.apdus().size(), 1u);
    EXPECT_FALSE(r.powered(0));
    EXPECT_EQ(r.notes().size(), 3u);

    r.insertMemoryCard(MemoryChip::Sle4442);  // takes the processor card's place
    run(r, {{0x20, seat(0), 0x8B, {}}, {0x21, seat(0, readBinary), 0x8B, {}}, {0xB9, kH, 0x00, hx("01")}});
    r.removeCard(0);
    run(r, {{0x20, seat(0), 0x86, {}}, {0xB9, kH, 0x00, hx("00")}});
    EXPECT_FALSE(r.hasCard(0));
}

TEST(YkdpContact, ModuleSeatsAnswerForTheirOwnCard) {
    YkdpReader r;
    r.insertCpuCard(ykdp::kUserSeat, ykvr::IsoCard::userCard());
    for (unsigned s = ykdp::kFirstSam; s <= ykdp::kLastSam; ++s)
        r.insertCpuCard(s, ykvr::IsoCard::samCard(static_cast<std::uint8_t>(s)));
    run(r, {
               {0x20, seat(1), 0x00, kSam1Atr},
               {0x20, seat(0), 0x00, kUserAtr},
               // SAM 1's EF 0016 by SFI; its NAD is answered with the nibbles swapped.
               {0x21, seat(1, hx("00 00 05 00 B0 96 00 06 25")), 0x00, hx("00 00 08 53 41 4D 00 00 01 90 00 C6")},
               {0x21, seat(1, hx("12 00 04 00 CA 00 00 DC")), 0x00, hx("21 40 02 6D 00 0E")},
               // The user seat keeps its own numbering.
               {0x21, seat(0, hx("00 00 05 00 B0 96 00 06 25")), 0x00, hx("00 00 02 6A 82 EA")},
               {0x20, seat(5), 0x00, hx("3B 68 00 00 59 4B 56 52 2D 53 4D 35")},
               {0xB9, kH, 0x00, hx("11")},  // module seats leave the card-status byte alone
           });
    EXPECT_EQ(r.apdus(1).size(), 2u);
    EXPECT_EQ(r.apdus(0).size(), 1u);
    EXPECT_TRUE(r.powered(5));
    EXPECT_THROW(r.insertCpuCard(6, ykvr::IsoCard::userCard()), std::out_of_range);
}

TEST(YkdpContact, LongAnswersAndCommandsAreChained) {
    YkdpReader r;
    r.insertCpuCard(ykdp::kUserSeat, ykvr::IsoCard::userCard());
    Bytes longAnswer(300);
    for (std::size_t i = 0; i < longAnswer.size(); ++i) longAnswer[i] = static_cast<std::uint8_t>(i);
    r.configureCard(0, [&](ykvr::IsoCard& c) { c.setFixedResponse(hx("80 CA 00 00 00"), cat(longAnswer, hx("90 00"))); });
    const Bytes first(longAnswer.begin(), longAnswer.begin() + 254);
    const Bytes last = cat(Bytes(longAnswer.begin() + 254, longAnswer.end()), hx("90 00"));
    run(r, {
               {0x20, seat(0), 0x00, kUserAtr},
               {0x21, seat(0, block(0x00, hx("80 CA 00 00 00"))), 0x00, block(0x20, first)},  // more to come
               {0x21, seat(0, hx("00 90 00 90")), 0x00, block(0x40, last)},                   // R(1): next part
               {0x21, seat(0, hx("00 80 00 80")), 0x00, block(0x40, last)},                   // again
               // The host chains a READ BINARY in two blocks; the first is acknowledged.
               {0x21, seat(0, hx("00 20 03 00 B0 82 11")), 0x00, hx("00 90 00 90")},
               {0x21, seat(0, hx("00 40 02 00 0A 48")), 0x00, hx("00 00 0C 59 4B 56 52 2D 30 30 30 30 31 90 00 96")},
               // IFS request and RESYNCH: numbering back to 0.
               {0x21, seat(0, hx("00 C1 01 FE 3E")), 0x00, hx("00 E1 01 FE 1E")},
               {0x21, seat(0, hx("00 C0 00 C0")), 0x00, hx("00 E0 00 E0")},
               {0x21, seat(0, hx("00 00 05 00 B0 82 00 0A 3D")), 0x00,
                hx("00 00 0C 59 4B 56 52 2D 30 30 30 30 31 90 00 96")},
           });
    const auto apdus = r.apdus(0);
    ASSERT_EQ(apdus.size(), 3u);
    EXPECT_EQ(apdus[1].apdu, hx("00 B0 82 00 0A"));
}

// --- memory cards -----------------------------------------------------------------

TEST(YkdpMemory, Sle4442VerifyWriteProtectionAndErrorCounter) {
    YkdpReader r;
    r.insertMemoryCard(MemoryChip::Sle4442);
    run(r, {
               {0x61, hx("79 00 00 00 06 00 02"), 0x00, hx("A0 15")},
               {0x60, hx("79 00 00 00 20 AB CD"), 0x81, {}},  // not verified
               {0x64, hx("79 00 00 00 00 11 22 33"), 0x2A, {}},
               {0x67, hx("79 00 00 00 00 00 04"), 0x00, hx("03 00 00 00")},
               {0x64, hx("79 00 00 00 00 FF FF FF"), 0x00, {}},
               {0x67, hx("79 00 00 00 00 00 04"), 0x00, hx("07 FF FF FF")},
               {0x65, hx("79 00 00 00 00 00 04"), 0x00, hx("FF FF FF")},
               {0x60, hx("79 00 00 00 20 AB CD"), 0x00, {}},
               {0x61, hx("79 00 00 00 20 00 02"), 0x00, hx("AB CD")},
               {0x60, hx("79 00 00 00 06 00"), 0x81, {}},  // protected byte
               {0x74, hx("79 00 00 00 00 00 04"), 0x00, hx("00 FF FF FF")},
               {0x75, hx("79 00 00 00 08 59 00"), 0x00, {}},  // protects 8 ("Y" matches), not 9
               {0x74, hx("79 00 00 00 00 00 04"), 0x00, hx("00 7F FF FF")},
               {0x75, hx("79 00 00 00 1F 00 00"), 0x90, {}},
               {0x61, hx("79 00 00 00 FF 00 02"), 0x90, {}},
               {0x64, hx("79 00 00 00 00 FF FF"), 0x50, {}},
               {0x6E, hx("79 00 00 00 00 00 01"), 0x82, {}},  // not an SLE4442 command
               {0x61, hx("78 00 00 00 00 00 01"), 0x82, {}},  // no such family
               {0x61, hx("77 00 00 00 00 00 02"), 0x00, hx("FF FF")},  // SLE4428 protocol: the line floats
               {0x64, hx("77 00 00 00 00 FF FF"), 0x04, {}},
               {0x66, hx("79 00 00 00 00 12 34 56"), 0x00, {}},
               {0xB3, seat(0), 0x00, {}},  // power-off: verification gone
               {0x60, hx("79 00 00 00 20 00"), 0x81, {}},
               {0x65, hx("79 00 00 00 00 00 04"), 0x00, hx("00 00 00")},
               {0x64, hx("79 00 00 00 00 FF FF FF"), 0x2A, {}},
               {0x64, hx("79 00 00 00 00 FF FF FF"), 0x2A, {}},
               {0x64, hx("79 00 00 00 00 FF FF FF"), 0x2A, {}},
               {0x64, hx("79 00 00 00 00 12 34 56"), 0x29, {}},  // no attempt left
               {0x67, hx("79 00 00 00 00 00 01"), 0x00, hx("00")},
           });
    bool seen = r.inspectAs<ykvr::Sle4442Card>([](ykvr::Sle4442Card& c) {
        EXPECT_EQ(c.errorCounter(), 0u);
        EXPECT_EQ(c.securityCode(), hx("12 34 56"));
        EXPECT_TRUE(c.isProtected(8));
        EXPECT_FALSE(c.isProtected(9));
        const Bytes memory = c.memory();
        EXPECT_EQ(Bytes(memory.begin() + 0x20, memory.begin() + 0x22), hx("AB CD"));
    });
    EXPECT_TRUE(seen);
    EXPECT_FALSE(r.inspectAs<ykvr::Sle4428Card>([](ykvr::Sle4428Card&) {}));

    r.removeCard(0);
    run(r, {{0x61, hx("79 00 00 00 00 00 01"), 0x86, {}}});
    r.insertCpuCard(0, ykvr::IsoCard::userCard());  // a processor card does not speak it
    run(r, {{0x61, hx("79 00 00 00 00 00 02"), 0x00, hx("FF FF")},
            {0x60, hx("79 00 00 00 20 00"), 0x00, {}},
            {0x67, hx("79 00 00 00 00 00 04"), 0x04, {}}});
}

TEST(YkdpMemory, Sle4428ProtectionBitsAndTheCodeAtTheTopOfMemory) {
    YkdpReader r;
    r.insertMemoryCard(MemoryChip::Sle4428);
    run(r, {
               // One flag per address, 00 protected / 01 not: the header bytes are protected.
               {0x6E, hx("77 00 00 00 02 00 03"), 0x00, hx("00 00 01")},
               {0x6F, hx("77 00 00 00 10 AA BB"), 0x81, {}},  // not verified
               {0x64, hx("77 00 00 00 00 FF FF"), 0x00, {}},
               {0x6F, hx("77 00 00 00 10 AA BB"), 0x00, {}},
               {0x6E, hx("77 00 00 00 10 00 02"), 0x00, hx("00 00")},
               {0x60, hx("77 00 00 00 10 CC"), 0x81, {}},
               {0x6D, hx("77 00 00 00 04 59 4B"), 0x00, {}},  // equal to memory: protected
               {0x6E, hx("77 00 00 00 04 00 03"), 0x00, hx("00 00 01")},
               {0x6D, hx("77 00 00 00 06 00"), 0x81, {}},  // differs: nothing protected
               {0x6E, hx("77 00 00 00 06 00 01"), 0x00, hx("01")},
               {0x60, hx("77 00 00 03 FD 00"), 0x81, {}},  // 1021: the counter byte
               {0x61, hx("77 00 00 03 FD 00 03"), 0x00, hx("FF FF FF")},
               {0x60, hx("77 00 00 03 FE 12 34"), 0x00, {}},  // 1022..1023: a new code
               {0x61, hx("77 00 00 03 FE 00 02"), 0x00, hx("12 34")},
               {0x61, hx("77 00 00 03 FC 00 05"), 0x90, {}},
               {0xB3, seat(0), 0x00, {}},
               {0x61, hx("77 00 00 03 FD 00 03"), 0x00, hx("FF 00 00")},
               {0x64, hx("77 00 00 00 00 FF FF"), 0x2A, {}},
               {0x67, hx("77 00 00 00 00 00 01"), 0x00, hx("7F")},
               {0x64, hx("77 00 00 00 00 12 34"), 0x00, {}},
               {0x67, hx("77 00 00 00 00 00 03"), 0x00, hx("FF 12 34")},
           });
    EXPECT_TRUE(r.inspectAs<ykvr::Sle4428Card>([](ykvr::Sle4428Card& c) {
        EXPECT_TRUE(c.isProtected(0x10));
        EXPECT_TRUE(c.isProtected(5));
        EXPECT_FALSE(c.isProtected(6));
        EXPECT_EQ(c.securityCode(), hx("12 34"));
    }));
}

TEST(YkdpMemory, EepromRangesFollowTheTypeByteAndTheChip) {
    YkdpReader r;
    r.insertMemoryCard(MemoryChip::At24C02);  // 256 bytes
    const Bytes image = r.memoryCardImage();
    ASSERT_EQ(image.size(), 256u);
    run(r, {
               {0x61, hx("60 00 00 00 C8 00 39"), 0x90, {}},  // 200 + 57 beyond the 256 of type 60
               {0x61, hx("60 00 00 00 C8 00 38"), 0x00, Bytes(image.begin() + 200, image.end())},
               {0x61, hx("61 00 00 00 FE 00 04"), 0x00, cat(Bytes(image.end() - 2, image.end()), hx("FF FF"))},
               {0x61, hx("66 00 00 FF FF 00 01"), 0x00, hx("FF")},
               {0x62, hx("60 00 00 00 10 01 02"), 0x00, {}},
               {0x62, hx("60 00 00 00 FF 01 02"), 0x90, {}},
               {0x62, hx("61 00 00 00 FF 05 06"), 0x00, {}},  // 256 is not on the chip
               {0x61, hx("67 00 00 00 00 00 01"), 0x82, {}},
               {0x60, hx("60 00 00 00 00 00"), 0x82, {}},
               {0x61, hx("60 00 01 00 00 00 01"), 0x82, {}},
               {0x61, hx("79 00 00 00 00 00 02"), 0x00, hx("FF FF")},
           });
    const Bytes after = r.memoryCardImage();
    ASSERT_EQ(after.size(), 256u);
    EXPECT_EQ(Bytes(after.begin() + 16, after.begin() + 18), hx("01 02"));
    EXPECT_EQ(after[255], 0x05);
    EXPECT_EQ(r.memoryChip(), MemoryChip::At24C02);
}

TEST(YkdpMemory, At88Sc102CodeChangeEraseKeysAndSegments) {
    YkdpReader r;
    r.insertMemoryCard(MemoryChip::At88Sc102);
    run(r, {
               {0x61, hx("72 00 00 00 00 00 0A"), 0x00, cat(hx("0F 0F"), text("YKVR-102"))},
               {0x61, hx("72 00 00 00 0A 00 03"), 0x00, hx("00 00 FF")},  // code hidden, 4 attempts
               {0x61, hx("72 00 00 00 14 00 03"), 0x90, {}},              // past segment 0
               {0x61, hx("72 00 01 00 0A 00 02"), 0x90, {}},              // not in segment 1
               {0x61, hx("72 00 03 00 5C 00 01"), 0x82, {}},
               {0x60, hx("72 00 01 00 16 00"), 0x81, {}},  // security code not verified
               {0x64, hx("72 00 00 00 0A 12 34"), 0x2A, {}},
               {0x61, hx("72 00 00 00 0C 00 01"), 0x00, hx("EF")},
               {0x64, hx("72 00 00 00 0A FF FF"), 0x00, {}},
               {0x61, hx("72 00 00 00 0A 00 03"), 0x00, hx("FF FF FF")},
               {0x60, hx("72 00 00 00 0A 00 00"), 0x81, {}},  // the code only through 66
               {0x76, hx("72 00 00 00 0A 00 02"), 0x00, {}},
               {0x66, hx("72 00 00 00 0A 12 34"), 0x00, {}},
               {0x66, hx("72 00 02 00 9C 01 02 03 04"), 0x00, {}},
               {0x64, hx("72 00 00 00 0B 12 34"), 0x82, {}},
               {0x68, hx("72 00 01 00 56 FF FF FF FF FF"), 0x50, {}},
               {0xB3, seat(0), 0x00, {}},
               {0x64, hx("72 00 00 00 0A FF FF"), 0x2A, {}},
               {0x61, hx("72 00 00 00 0A 00 03"), 0x00, hx("00 00 EF")},
               {0x68, hx("72 00 02 00 9C 01 02 03 04"), 0x00, {}},  // erase key of zone 2
               {0x60, hx("72 00 02 00 5C 00"), 0x81, {}},
               {0x76, hx("72 00 02 00 5C 00 02"), 0x00, {}},
               {0x61, hx("72 00 02 00 A0 00 10"), 0x00, cat(Bytes(15, 0xFF), hx("FE"))},  // 127 erases left
               {0x76, hx("72 00 01 00 16 00 02"), 0x81, {}},
               {0x68, hx("72 00 01 00 56 00 00 00 00 00 00"), 0x2A, {}},
               {0x68, hx("72 00 01 00 56 FF FF FF FF FF FF"), 0x00, {}},
               {0x76, hx("72 00 01 00 16 00 02"), 0x00, {}},
               {0x64, hx("72 00 00 00 0A 12 34"), 0x00, {}},
               {0x61, hx("72 00 00 00 0A 00 03"), 0x00, hx("12 34 FF")},
               {0x80, hx("72 00 00 00 00 FF"), 0x00, {}},
               {0x73, hx("72 00 00 00 C2"), 0x00, {}},
           });
    EXPECT_TRUE(r.inspectAs<ykvr::At88Sc102Card>([](ykvr::At88Sc102Card& c) {
        EXPECT_EQ(c.code(0), hx("12 34"));
        EXPECT_EQ(c.code(2), hx("01 02 03 04"));
        EXPECT_EQ(c.eraseCounter(), 127u);
    }));
}

}  // namespace
