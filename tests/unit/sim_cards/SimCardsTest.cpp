// The virtual reader's card models on their own: Mifare Classic keys,
// access conditions and value semantics, the ISO 7816 card's T=0 answers,
// and the seat and field modules.
#include <gtest/gtest.h>

#include <climits>

#include "ContactlessCard.h"
#include "CpuCard.h"
#include "MifareClassic.h"

using ykvr::Bytes;
using ykvr::IsoCard;
using ykvr::MifareClassicCard;
using ykvr::MifareKey;
using ykvr::MifareResult;
using ykvr::Request;
using ykvr::Response;

namespace {

// Six FF bytes are the key this card accepts as both key A and key B until a trailer is changed
// (see 219, 233, 273).
const Bytes kFF(6, 0xFF);
const Bytes kKeyA{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
const Bytes kKeyB{0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};

// a is taken by value, so the caller's vectors stay unchanged and a fresh concatenation is
// returned.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Access bytes 6 to 9 for the conditions C1 C2 C3 (as a 3-bit number) of
// groups 0, 1, 2 and the trailer, written out from the card's bit layout.
Bytes accessBytes(int g0, int g1, int g2, int trailer, std::uint8_t user = 0x00) {
    // Bit g of c1, c2 and c3 holds C1, C2 or C3 of condition g. Each bit is stored once plain and
    // once inverted. Example: accessBytes(0,0,0,1) gives c3 = 0x8 and c1 = c2 = 0, so the bytes
    // are FF 07 80 00, the transport bytes at 224 apart from the user byte.
    const int conditions[4] = {g0, g1, g2, trailer};
    int c1 = 0, c2 = 0, c3 = 0;
    for (int g = 0; g < 4; ++g) {
        c1 |= ((conditions[g] >> 2) & 1) << g;
        c2 |= ((conditions[g] >> 1) & 1) << g;
        c3 |= (conditions[g] & 1) << g;
    }
    // Byte 6 is inverted C2 high and inverted C1 low. Byte 7 is C1 high and inverted C3 low. Byte
    // 8 is C3 high and C2 low. The card checks the plain copies against the inverted ones (see
    // 263).
    return {static_cast<std::uint8_t>(((~c2 & 0xF) << 4) | (~c1 & 0xF)),
            static_cast<std::uint8_t>((c1 << 4) | (~c3 & 0xF)), static_cast<std::uint8_t>((c3 << 4) | c2), user};
}

// Builds a value block: the value little-endian in bytes 0 to 3, inverted in 4 to 7, and repeated
// in 8 to 11, then the address, its inverse, the address and its inverse. Example: value(10, 5) is
// 0A 00 00 00 F5 FF FF FF 0A 00 00 00 05 FA 05 FA. A negative value goes in as two's complement,
// so -5 starts FB FF FF FF.
Bytes value(std::int32_t v, std::uint8_t address) {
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

// The status word is big-endian and follows any response data, as the ISO card's answers below
// expect.
Bytes sw(std::uint16_t w) { return {static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w)}; }

}  // namespace

// --- Mifare Classic ------------------------------------------------------------

TEST(SimMifare, TransportCardKeysAndSectors) {
    MifareClassicCard card(MifareClassicCard::Layout::Classic1K, {0x78, 0x56, 0x34, 0x12});
    Bytes out;
    // Block 0: UID, check byte, SAK, ATQA.
    const Bytes maker = card.block(0);
    // Byte 4 is the XOR of the four UID bytes. Then follow SAK 08 and the bytes 04 00, which the
    // contactless module's request answer at 399 repeats.
    EXPECT_EQ(Bytes(maker.begin(), maker.begin() + 8),
              (Bytes{0x78, 0x56, 0x34, 0x12, 0x78 ^ 0x56 ^ 0x34 ^ 0x12, 0x08, 0x04, 0x00}));

    EXPECT_EQ(card.read(4, out), MifareResult::NotAuthenticated);
    // Authenticating with block 5 opens its whole four-block sector (blocks 4 to 7), so block 4
    // reads but block 8 does not.
    EXPECT_EQ(card.authenticate(5, MifareKey::A, kFF), MifareResult::Ok);
    EXPECT_EQ(card.read(4, out), MifareResult::Ok);
    EXPECT_EQ(card.read(8, out), MifareResult::NotAuthenticated);  // another sector
    // The trailer: key A never reads back, access bytes and the readable key B do.
    EXPECT_EQ(card.read(7, out), MifareResult::Ok);
    // Key A reads back as zeros. The access bytes and key B come back as stored, because the
    // transport conditions make key B readable.
    EXPECT_EQ(out, cat(cat(Bytes(6, 0), {0xFF, 0x07, 0x80, 0x69}), kFF));
    EXPECT_EQ(card.write(0, Bytes(16, 0)), MifareResult::NotAuthenticated);
    EXPECT_EQ(card.authenticate(0, MifareKey::A, kFF), MifareResult::Ok);
    // Block 0 stays unwritable even with the sector open.
    EXPECT_EQ(card.write(0, Bytes(16, 0)), MifareResult::AccessDenied);  // maker block
    EXPECT_EQ(card.write(1, Bytes(16, 0)), MifareResult::Ok);

    // A wrong key closes the card; a key B that can be read opens no data.
    EXPECT_EQ(card.authenticate(5, MifareKey::A, kKeyA), MifareResult::AuthFailed);
    // A failed authentication also drops the authentication that was already in force.
    EXPECT_EQ(card.read(4, out), MifareResult::NotAuthenticated);
    EXPECT_EQ(card.authenticate(5, MifareKey::B, kFF), MifareResult::Ok);
    // When key B is readable it grants no data access, although the authentication itself
    // succeeds.
    EXPECT_EQ(card.read(4, out), MifareResult::AccessDenied);
    // A 1K card has blocks 0 to 63, so 64 names no sector.
    EXPECT_EQ(card.authenticate(64, MifareKey::A, kFF), MifareResult::NoSuchBlock);
}

TEST(SimMifare, AccessConditionsPerKey) {
    MifareClassicCard card(MifareClassicCard::Layout::Classic1K, {1, 2, 3, 4});
    // Block 4: read A|B, write B (100). Block 5: value block, increment B,
    // decrement A|B (110). Block 6: read only (010). Trailer: 011 (key B
    // secret, written with key B).
    card.setTrailer(1, kKeyA, accessBytes(4, 6, 2, 3), kKeyB);
    card.setBlock(5, value(10, 5));
    Bytes out;

    ASSERT_EQ(card.authenticate(4, MifareKey::A, kKeyA), MifareResult::Ok);
    EXPECT_EQ(card.read(4, out), MifareResult::Ok);
    EXPECT_EQ(card.write(4, Bytes(16, 1)), MifareResult::AccessDenied);
    EXPECT_EQ(card.increment(5, 1), MifareResult::AccessDenied);
    // With key A, decrement is allowed but increment is not, matching condition 110 for block 5.
    EXPECT_EQ(card.decrement(5, 1), MifareResult::Ok);
    EXPECT_EQ(card.write(6, Bytes(16, 1)), MifareResult::AccessDenied);
    EXPECT_EQ(card.read(7, out), MifareResult::Ok);
    // With trailer condition 011, key B is hidden and reads back as zeros, just like key A.
    EXPECT_EQ(out, cat(cat(Bytes(6, 0), accessBytes(4, 6, 2, 3)), Bytes(6, 0)));  // key B hidden

    ASSERT_EQ(card.authenticate(4, MifareKey::B, kKeyB), MifareResult::Ok);
    EXPECT_EQ(card.write(4, Bytes(16, 1)), MifareResult::Ok);
    EXPECT_EQ(card.increment(5, 1), MifareResult::Ok);
    // Block 6 (condition 010) stays read-only even to key B.
    EXPECT_EQ(card.write(6, Bytes(16, 1)), MifareResult::AccessDenied);
    // Key B may rewrite both keys and the access bits; bits that contradict
    // themselves are refused.
    Bytes badBits = accessBytes(0, 0, 0, 1);
    // Flipping the low bit of byte 6 makes group 0's inverted C1 disagree with its plain copy in
    // byte 7, so the card refuses the whole trailer write.
    badBits[0] ^= 0x01;
    EXPECT_EQ(card.write(7, cat(cat(kFF, badBits), kFF)), MifareResult::AccessDenied);
    EXPECT_EQ(card.write(7, cat(cat(kFF, accessBytes(0, 0, 0, 1)), kFF)), MifareResult::Ok);
    // Key A is now six FF bytes, so this authentication proves the trailer write took effect.
    EXPECT_EQ(card.authenticate(4, MifareKey::A, kFF), MifareResult::Ok);
}

TEST(SimMifare, ValueOperationsGoThroughTheTransferBuffer) {
    MifareClassicCard card(MifareClassicCard::Layout::Classic1K, {1, 2, 3, 4});
    card.setBlock(4, value(100, 4));
    card.setBlock(6, Bytes(16, 0x11));
    ASSERT_EQ(card.authenticate(4, MifareKey::A, kFF), MifareResult::Ok);

    EXPECT_EQ(card.increment(4, 5), MifareResult::Ok);
    // Increment and decrement only fill the transfer buffer. The block changes when transfer
    // writes it, and transfer empties the buffer again (see 279).
    EXPECT_EQ(card.block(4), value(100, 4));  // unchanged until the transfer
    EXPECT_EQ(card.transfer(4), MifareResult::Ok);
    EXPECT_EQ(card.block(4), value(105, 4));
    EXPECT_EQ(card.transfer(4), MifareResult::NothingToTransfer);

    // The buffer keeps the source's address byte.
    EXPECT_EQ(card.decrement(4, 110), MifareResult::Ok);
    EXPECT_EQ(card.transfer(5), MifareResult::Ok);
    // Trace: 105 minus 110 gives -5, written to block 5 with the buffer's address byte 4, not 5.
    EXPECT_EQ(card.block(5), value(-5, 4));
    EXPECT_EQ(card.restore(5), MifareResult::Ok);
    EXPECT_EQ(card.transfer(6), MifareResult::Ok);
    // restore loads block 5 into the buffer unchanged, so block 6 gets the same -5 with address 4.
    EXPECT_EQ(card.block(6), value(-5, 4));

    card.setBlock(5, Bytes(16, 0x11));
    // A block whose copies disagree is not a value block, so the value operation is refused.
    EXPECT_EQ(card.increment(5, 1), MifareResult::NotValueBlock);
    card.setBlock(5, value(INT32_MAX, 5));
    // INT32_MAX plus one would overflow, so the card refuses it.
    EXPECT_EQ(card.increment(5, 1), MifareResult::Overflow);
    EXPECT_EQ(card.increment(7, 1), MifareResult::AccessDenied);  // the trailer
    EXPECT_EQ(card.restore(4), MifareResult::Ok);
    // Block 8 is in sector 2, which is not authenticated, so the buffer filled from block 4 cannot
    // be transferred there.
    EXPECT_EQ(card.transfer(8), MifareResult::NotAuthenticated);
    ASSERT_EQ(card.authenticate(0, MifareKey::A, kFF), MifareResult::Ok);
    card.setBlock(1, value(7, 1));
    EXPECT_EQ(card.restore(1), MifareResult::Ok);
    // restore from block 1 succeeds, but transfer to block 0 is refused.
    EXPECT_EQ(card.transfer(0), MifareResult::AccessDenied);  // the maker block stays
}

TEST(SimMifare, FourKLayout) {
    MifareClassicCard card(MifareClassicCard::Layout::Classic4K, {1, 2, 3, 4});
    EXPECT_EQ(card.blockCount(), 256);
    EXPECT_EQ(card.sak(), 0x18);
    // The first 32 sectors have 4 blocks each (blocks 0 to 127). The last 8 have 16 each, so block
    // 176 = 128 + 3×16 starts sector 35, whose trailer is 176 + 15 = 191, and sector 39 ends at
    // 255.
    EXPECT_EQ(card.sectorOf(127), 31);
    EXPECT_EQ(card.sectorOf(176), 35);
    EXPECT_EQ(card.trailerBlock(35), 191);
    EXPECT_EQ(card.trailerBlock(39), 255);
    // Large sectors group their blocks by five: blocks 181 to 185 are group 1.
    card.setTrailer(35, kFF, accessBytes(0, 2, 0, 1), kKeyB);
    ASSERT_EQ(card.authenticate(176, MifareKey::A, kFF), MifareResult::Ok);
    EXPECT_EQ(card.write(180, Bytes(16, 1)), MifareResult::Ok);
    EXPECT_EQ(card.write(181, Bytes(16, 1)), MifareResult::AccessDenied);
    EXPECT_EQ(card.write(185, Bytes(16, 1)), MifareResult::AccessDenied);
    EXPECT_EQ(card.write(186, Bytes(16, 1)), MifareResult::Ok);
}

// --- ISO 7816 card ---------------------------------------------------------------

TEST(SimIsoCard, SelectAnswersThroughGetResponse) {
    IsoCard card = IsoCard::userCard();
    const Bytes selectByName{0x00, 0xA4, 0x04, 0x00, 0x06, 0xF0, 0x59, 0x4B, 0x56, 0x52, 0x01};
    const Bytes fci{0x6F, 0x0C, 0x83, 0x02, 0x10, 0x01, 0x84, 0x06, 0xF0, 0x59, 0x4B, 0x56, 0x52, 0x01};
    // 61 0E announces 14 bytes waiting, the length of fci.
    EXPECT_EQ(card.process(selectByName), (Bytes{0x61, 0x0E}));
    // Asking for 16 of the 14 waiting bytes gets 6C 0E, telling the exact length without dropping
    // the data.
    EXPECT_EQ(card.process({0x00, 0xC0, 0x00, 0x00, 0x10}), (Bytes{0x6C, 0x0E}));
    // A partial GET RESPONSE returns the first 4 bytes and 61 0A for the 10 left. The last 10 end
    // with 9000, and a further request finds nothing (6985).
    EXPECT_EQ(card.process({0x00, 0xC0, 0x00, 0x00, 0x04}), cat(Bytes(fci.begin(), fci.begin() + 4), {0x61, 0x0A}));
    EXPECT_EQ(card.process({0x00, 0xC0, 0x00, 0x00, 0x0A}), cat(Bytes(fci.begin() + 4, fci.end()), sw(0x9000)));
    EXPECT_EQ(card.process({0x00, 0xC0, 0x00, 0x00, 0x0A}), sw(0x6985));
    // Anything in between drops the waiting data.
    EXPECT_EQ(card.process(selectByName), (Bytes{0x61, 0x0E}));
    // GET CHALLENGE returns 8 bytes plus the status word. Any command like this between SELECT and
    // GET RESPONSE discards the waiting data.
    EXPECT_EQ(card.process({0x00, 0x84, 0x00, 0x00, 0x08}).size(), 10u);
    EXPECT_EQ(card.process({0x00, 0xC0, 0x00, 0x00, 0x0E}), sw(0x6985));

    EXPECT_EQ(card.process({0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x00}), sw(0x9000));
    // An unknown file and a partial AID both give 6A82. Lc 2 with only one data byte gives 6700.
    // The class byte 84 gives 6E00, and the unknown instruction 36 gives 6D00.
    EXPECT_EQ(card.process({0x00, 0xA4, 0x00, 0x0C, 0x02, 0x77, 0x77}), sw(0x6A82));
    EXPECT_EQ(card.process({0x00, 0xA4, 0x04, 0x00, 0x02, 0xF0, 0x59}), sw(0x6A82));
    EXPECT_EQ(card.process({0x00, 0xA4, 0x04, 0x00, 0x02, 0xF0}), sw(0x6700));
    EXPECT_EQ(card.process({0x84, 0xA4, 0x00, 0x00}), sw(0x6E00));
    EXPECT_EQ(card.process({0x00, 0x36, 0x00, 0x00, 0x08}), sw(0x6D00));
}

TEST(SimIsoCard, ReadsAnswerWrongLengthsWith6C) {
    IsoCard card = IsoCard::userCard();
    // P1 0x95 has bit 7 set, so its low five bits pick SFI 21 (0x15). That file is outside the
    // current directory until DF 1001 is selected.
    EXPECT_EQ(card.process({0x00, 0xB0, 0x95, 0x00, 0x00}), sw(0x6A82));  // EF 0015 lives in the DF
    EXPECT_EQ(card.process({0x00, 0xA4, 0x00, 0x0C, 0x02, 0x10, 0x01}), sw(0x9000));
    // Le 0 gets 6C 1E: the file holds 30 bytes, here numbered 0 to 29.
    EXPECT_EQ(card.process({0x00, 0xB0, 0x95, 0x00, 0x00}), (Bytes{0x6C, 0x1E}));
    Bytes all(30);
    for (int i = 0; i < 30; ++i) all[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(card.process({0x00, 0xB0, 0x95, 0x00, 0x1E}), cat(all, sw(0x9000)));
    // With P1 bit 7 clear, P1 and P2 form an offset into the EF the SFI read made current. Offset
    // 0x1C returns bytes 28 and 29, and offset 30 is past the end (6B00).
    EXPECT_EQ(card.process({0x00, 0xB0, 0x00, 0x1C, 0x02}), (Bytes{0x1C, 0x1D, 0x90, 0x00}));  // current EF
    EXPECT_EQ(card.process({0x00, 0xB0, 0x00, 0x1E, 0x01}), sw(0x6B00));

    Bytes record2{'R', 'E', 'C', 'O', 'R', 'D', '-', '2'};
    record2.resize(16, 0xFF);
    // P2 0x0C selects SFI 1 (0x0C >> 3) and addresses a record by number (low bits 100). Record 2
    // holds 16 bytes, so Le 0 gets 6C 10.
    EXPECT_EQ(card.process({0x00, 0xB2, 0x02, 0x0C, 0x00}), (Bytes{0x6C, 0x10}));
    EXPECT_EQ(card.process({0x00, 0xB2, 0x02, 0x0C, 0x10}), cat(record2, sw(0x9000)));
    EXPECT_EQ(card.process({0x00, 0xB2, 0x04, 0x0C, 0x10}), sw(0x6A83));
    // P2 0xAC selects SFI 21, the transparent file above, so a record read is refused with 6981.
    EXPECT_EQ(card.process({0x00, 0xB2, 0x01, 0xAC, 0x10}), sw(0x6981));  // SFI 21 is transparent
}

TEST(SimIsoCard, EndlessQuirks) {
    IsoCard card = IsoCard::userCard();
    card.setQuirk(IsoCard::Quirk::EndlessMoreData, 0x04);
    // EndlessMoreData answers every read with 61 and the given length. Each GET RESPONSE returns
    // that many A5 bytes and announces the same amount again, so the chain never ends.
    EXPECT_EQ(card.process({0x00, 0xB0, 0x00, 0x00, 0x00}), (Bytes{0x61, 0x04}));
    EXPECT_EQ(card.process({0x00, 0xC0, 0x00, 0x00, 0x04}), (Bytes{0xA5, 0xA5, 0xA5, 0xA5, 0x61, 0x04}));
    card.setQuirk(IsoCard::Quirk::EndlessWrongLength, 0x08);
    // EndlessWrongLength answers 6C 08 even when Le already is 08.
    EXPECT_EQ(card.process({0x00, 0xB0, 0x00, 0x00, 0x08}), (Bytes{0x6C, 0x08}));
    // A fixed response replaces the card's own answer for exactly this command.
    card.setFixedResponse({0x00, 0x36, 0x00, 0x00, 0x08}, {0x6A, 0x82});
    EXPECT_EQ(card.process({0x00, 0x36, 0x00, 0x00, 0x08}), (Bytes{0x6A, 0x82}));
}

// --- Modules -------------------------------------------------------------------

TEST(SimCardModules, ContactSeats) {
    ykvr::CpuCardModule seats;
    auto call = [&](std::uint16_t code, Bytes data) { return seats.handle(Request{code, 0, std::move(data), false}); };
    // An APDU before the seat is reset is refused as not powered (0xC003).
    EXPECT_EQ(call(0xC031, {0x00, 0x84, 0x00, 0x00, 0x08}).status, 0xC003);  // not powered yet
    const Response reset = call(0xC030, {0x00});
    EXPECT_EQ(reset.status, 0x0000);
    // The reset answer wraps the card's ATR with the seat's values 00 and 11 00. The processor
    // card in the field gets an empty middle part at 424.
    EXPECT_EQ(reset.data, ykvr::resetAnswer(0x00, {0x11, 0x00}, IsoCard::userCard().atr()));
    EXPECT_EQ(call(0xC031, {0x00, 0x84, 0x00, 0x00, 0x08}).data.size(), 10u);
    EXPECT_TRUE(seats.powered(0));
    // 0xC032 powers the seat down, so powered(0) turns false.
    EXPECT_EQ(call(0xC032, {}).status, 0x0000);
    EXPECT_FALSE(seats.powered(0));

    const Response sam = call(0xC430, {0x00});
    EXPECT_EQ(sam.data, ykvr::resetAnswer(0x00, {0x11, 0x00}, IsoCard::samCard(3).atr()));
    EXPECT_FALSE(seats.handles(0xC130));  // seat 1 belongs to the contactless field
    seats.removeCard(2);
    // Seat 2 without a card answers 0xC004, not detected.
    EXPECT_EQ(call(0xC230, {0x00}).status, 0xC004);
}

TEST(SimCardModules, ContactlessFieldStates) {
    ykvr::ContactlessModule field;
    auto call = [&](std::uint16_t code, Bytes data) { return field.handle(Request{code, 0, std::move(data), false}); };
    // With no card in the field the request (26) gets status 0x0200.
    EXPECT_EQ(call(0xC141, {0x26}).status, 0x0200);
    field.placeMifare(MifareClassicCard(MifareClassicCard::Layout::Classic1K, {0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(call(0xC141, {0x26}).data, (Bytes{0x04, 0x00}));
    EXPECT_EQ(call(0xC142, {}).data, (Bytes{0x11, 0x22, 0x33, 0x44}));
    // Selecting with a UID that differs in its last byte gives 0x020E. The right UID answers the
    // SAK 08.
    EXPECT_EQ(call(0xC143, {0x11, 0x22, 0x33, 0x45}).status, 0x020E);
    EXPECT_EQ(call(0xC143, {0x11, 0x22, 0x33, 0x44}).data, Bytes{0x08});
    EXPECT_EQ(call(0xC144, {}).status, 0xC005);  // no RATS for Mifare Classic
    // A Mifare Classic in the field cannot be reset as seat 1's processor card, so it gets 0xC006.
    EXPECT_EQ(call(0xC130, {0x00}).status, 0xC006);
    EXPECT_EQ(call(0xC145, {}).status, 0x0000);
    // After the halt (0xC145), request 26 gets no card while WUPA (52) wakes it with the SAK, two
    // bytes and the UID.
    EXPECT_EQ(call(0xC141, {0x26}).status, 0x0200);  // halted: only WUPA wakes it
    EXPECT_EQ(call(0xC14D, {0x52}).data, (Bytes{0x08, 0x00, 0x04, 0x11, 0x22, 0x33, 0x44}));

    // A failed authentication silences the card until it is selected again.
    EXPECT_EQ(call(0xC15F, cat({0x00, 0x04}, kKeyA)).status, 0x0201);
    // After a failed key, even the right key fails (0x0201) until 0xC140 selects the card again.
    // 0xC150 reads before authentication give 0x100A.
    EXPECT_EQ(call(0xC15F, cat({0x00, 0x04}, kFF)).status, 0x0201);
    EXPECT_EQ(call(0xC140, {0x26}).status, 0x0000);
    EXPECT_EQ(call(0xC150, {0x00, 0x04}).status, 0x100A);
    EXPECT_EQ(call(0xC151, cat({0x00, 0x01}, kFF)).status, 0x0000);
    EXPECT_EQ(call(0xC150, {0x00, 0x04}).status, 0x0000);
    EXPECT_EQ(call(0xC146, {0x05}).data, Bytes(16, 0));

    // The processor card: seat 1 reset gives the ATR built from the ATS.
    field.placeCpuCard(ykvr::TypeACpuCard{});
    const Bytes atr{0x3B, 0x84, 0x80, 0x01, 'Y', 'K', 'V', 'R',
                    static_cast<std::uint8_t>(0x84 ^ 0x80 ^ 0x01 ^ 'Y' ^ 'K' ^ 'V' ^ 'R')};
    EXPECT_EQ(ykvr::ContactlessModule::atrFromAts(ykvr::TypeACpuCard{}.ats), atr);
    EXPECT_EQ(call(0xC131, {0x00, 0x84, 0x00, 0x00, 0x08}).status, 0xC003);
    EXPECT_EQ(call(0xC130, {0x00}).data, ykvr::resetAnswer(0x00, {}, atr));
    EXPECT_EQ(call(0xC131, {0x00, 0x84, 0x00, 0x00, 0x08}).data.size(), 10u);
}
