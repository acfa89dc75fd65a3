// The virtual reader's contact memory cards, driven through the module as
// the device core drives it: SLE4442 and SLE4428 sessions and protection,
// the 24Cxx bus behaviour at the end of each chip, AT88SC102/1604 rights,
// the further command blocks, and the slot's answers to a card that speaks
// another protocol (or to no card at all).
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "MemoryCard.h"

using ykvr::Bytes;
using ykvr::MemoryCardModule;
using ykvr::MemoryChip;
using ykvr::Request;
using ykvr::Response;

namespace {

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// be16 is big-endian. range is the address then the length, and writeData adds the data with its
// own size as the length. Example: writeData(40, {0x11}) is 00 28 00 01 11.
Bytes be16(std::size_t v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }
Bytes range(std::size_t address, std::size_t length) { return cat(be16(address), be16(length)); }
Bytes writeData(std::size_t address, const Bytes& data) { return cat(range(address, data.size()), data); }

// Every request goes through handle the same way the device core sends it. The second and fourth
// Request fields are 0 and false throughout.
Response call(ykvr::Module& m, std::uint16_t code, Bytes data = {}) {
    return m.handle(Request{code, 0, std::move(data), false});
}

Bytes part(const Bytes& b, std::size_t from, std::size_t n) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

// The capacity probe a host runs on a 24Cxx card (single-byte reads and
// writes, a marker that differs from every saved byte). 1 to 5, -65 when the
// card does not keep what is written, -1 when a command fails.
int probe24(ykvr::Module& m) {
    // Reads and saves every probed byte first, so that keeps can restore each one and the card
    // ends unchanged (checked at 686).
    const std::size_t addresses[] = {2047, 1023, 511, 255, 127, 15};
    std::map<std::size_t, std::uint8_t> saved;
    bool failed = false;
    auto read = [&](std::size_t a) -> std::uint8_t {
        const Response r = call(m, 0xC060, range(a, 1));
        if (r.status != 0 || r.data.size() != 1) failed = true;
        return r.data.empty() ? 0 : r.data[0];
    };
    auto write = [&](std::size_t a, std::uint8_t v) {
        if (call(m, 0xC061, writeData(a, {v})).status != 0) failed = true;
    };
    for (std::size_t a : addresses) saved[a] = read(a);
    // The marker starts one above the byte at 2047 and is bumped whenever it equals a saved byte.
    // A byte past the chip reads FF, so it can never pass for the marker.
    std::uint8_t marker = static_cast<std::uint8_t>(saved[2047] + 1);
    for (std::size_t a : {1023, 511, 255, 127, 15}) {
        if (marker == saved[a]) marker = static_cast<std::uint8_t>(saved[a] + 1);
    }
    // keeps writes the marker, reads it back and restores the saved byte. It is true only where
    // the chip really stores data.
    auto keeps = [&](std::size_t a) {
        write(a, marker);
        const std::uint8_t back = read(a);
        write(a, saved[a]);
        return back == marker;
    };
    // 15 lies on every 24Cxx chip, so a card that fails here keeps nothing. Any failed command
    // overrides every result with -1.
    if (!keeps(15)) return failed ? -1 : -65;
    int capacityClass = 5;
    // The first high address that keeps sets the class. Example: on a 256-byte 24C02, 2047, 1023
    // and 511 fail and 255 keeps, giving 5 - 3 = 2. On a 128-byte chip all four fail, and 127
    // keeping gives 1.
    for (std::size_t a : {2047, 1023, 511, 255}) {
        if (keeps(a)) return failed ? -1 : capacityClass;
        --capacityClass;
    }
    const bool small = keeps(127);
    return failed ? -1 : small ? 1 : 2;
}

// A host's card-type detection over the memory commands: the identification
// reads in their usual order, then the 24Cxx capacity probe.
int identify(ykvr::Module& m) {
    auto answer = [&](std::uint16_t code, Bytes data, std::size_t need) -> Bytes {
        const Response r = call(m, code, std::move(data));
        // Only a status 0 answer with at least need bytes counts. Anything else becomes empty,
        // which matches no identifier below.
        return r.status == 0 && r.data.size() >= need ? r.data : Bytes{};
    };
    const Bytes b102 = answer(0xC070, range(0, 2), 2);
    const std::set<Bytes> ids102{{0x0F, 0x0F}, {0x71, 0x55}, {0x17, 0xAA}, {0x77, 0x57}};
    // The order matters: a foreign card answers FF bytes with status 0 (see the slot rows below).
    // None of these identifiers is all FF, so each check falls through to the next until the 24Cxx
    // probe.
    if (!b102.empty() && ids102.count(part(b102, 0, 2))) return 51;
    const Bytes b1604 = answer(0xC0A0, range(0, 2), 2);
    if (!b1604.empty() && (b1604[0] == 0x16 || b1604[0] == 0x31 || b1604[0] == 0x69) &&
        (b1604[1] == 0x3A || b1604[1] == 0x35 || b1604[1] == 0x04)) {
        return 52;
    }
    const Bytes c087 = answer(0xC087, {}, 4);
    if (!c087.empty() && part(c087, 0, 4) == Bytes{0x2C, 0xAA, 0x55, 0xA0}) return 13;
    const Bytes c095 = answer(0xC095, {}, 4);
    if (!c095.empty() && part(c095, 0, 4) == Bytes{0x2C, 0xAA, 0x55, 0xA1}) return 54;
    // The SLE4428 check compares the whole answer. A failed read is empty, so it can never equal
    // the four bytes.
    if (answer(0xC050, range(0, 4), 4) == Bytes{0x92, 0x23, 0x10, 0x91}) return 31;
    const Bytes b4442 = answer(0xC040, range(6, 2), 2);
    if (!b4442.empty() && (b4442[0] == 0x81 || b4442[0] == 0x88 || b4442[0] == 0xA0) && b4442[1] == 0x15) return 21;
    return probe24(m);
}

const MemoryChip kAllChips[] = {MemoryChip::Sle4442,   MemoryChip::Sle4428,    MemoryChip::At24C01A, MemoryChip::At24C02,
                                MemoryChip::At24C04,   MemoryChip::At24C08,    MemoryChip::At24C16,  MemoryChip::At88Sc102,
                                MemoryChip::At88Sc1604, MemoryChip::CardC087, MemoryChip::CardC095};

// The command block a chip answers itself (high nibble of the low byte).
std::uint8_t familyOf(MemoryChip chip) {
    switch (chip) {
    // familyOf gives the second-lowest hex digit of the chip's command codes. Example: 0xC045 has
    // (0xC045 >> 4) & 0xF = 4, the SLE4442 block. Every 24Cxx size shares block 6.
    case MemoryChip::Sle4442: return 0x4;
    case MemoryChip::Sle4428: return 0x5;
    case MemoryChip::At88Sc102: return 0x7;
    case MemoryChip::CardC087: return 0x8;
    case MemoryChip::CardC095: return 0x9;
    case MemoryChip::At88Sc1604: return 0xA;
    default: return 0x6;
    }
}

}  // namespace

TEST(SimMemory4442, VerificationProtectionAndLock) {
    MemoryCardModule slot;
    slot.insert(MemoryChip::Sle4442);
    // Bytes 0 to 7 are the chip's identification. Bytes 6 and 7, A0 15, are what identify checks.
    EXPECT_EQ(call(slot, 0xC040, range(0, 8)).data, (Bytes{0xA2, 0x13, 0x10, 0x91, 0xFF, 0xFF, 0xA0, 0x15}));
    // Protection comes back as one bit per byte of the first 32. Here 00 FF FF FF has bytes 0 to 7
    // protected and the rest free.
    EXPECT_EQ(call(slot, 0xC042, range(0, 32)).data, (Bytes{0x00, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(call(slot, 0xC040, range(250, 6)).data.size(), 6u);
    // The card holds 256 bytes: 250 plus 6 ends exactly there, and one byte more is out of range
    // (0x0304).
    EXPECT_EQ(call(slot, 0xC040, range(250, 7)).status, 0x0304);
    const Bytes before = slot.memory();

    // Nothing is written before the code is presented; wrong codes use attempts.
    EXPECT_EQ(call(slot, 0xC041, writeData(40, {0x11})).status, 0x0303);
    EXPECT_EQ(call(slot, 0xC047, {1, 2, 3}).status, 0x0301);
    EXPECT_EQ(call(slot, 0xC045, {0x12, 0x34, 0x56}).status, 0x0301);
    EXPECT_EQ(call(slot, 0xC048).data, Bytes{0x02});
    // 0xC046 reads the code back as zeros until the right code is presented, then shows its real
    // value.
    EXPECT_EQ(call(slot, 0xC046).data, (Bytes{0x00, 0x00, 0x00}));
    EXPECT_EQ(call(slot, 0xC045, {0xFF, 0xFF, 0xFF}).status, 0x0000);
    EXPECT_EQ(call(slot, 0xC048).data, Bytes{0x03});
    EXPECT_EQ(call(slot, 0xC046).data, (Bytes{0xFF, 0xFF, 0xFF}));

    // A range touching a protected byte is refused whole.
    EXPECT_EQ(call(slot, 0xC041, writeData(6, {1, 2, 3, 4})).status, 0x0303);
    EXPECT_EQ(slot.memory(), before);
    EXPECT_EQ(call(slot, 0xC041, writeData(40, {0x11, 0x22})).status, 0x0000);
    EXPECT_EQ(call(slot, 0xC040, range(40, 2)).data, (Bytes{0x11, 0x22}));

    // Protection: only bytes whose data matches memory become protected.
    const Bytes m = slot.memory();
    EXPECT_EQ(call(slot, 0xC043, writeData(8, {m[8], static_cast<std::uint8_t>(m[9] ^ 1), m[10]})).status, 0x0000);
    // Protect-by-comparison protected bytes 8 and 10 but not 9. The bits run from the most
    // significant down, so 0x5F (0101 1111) has bits 7 and 5 clear, for bytes 8 and 10.
    EXPECT_EQ(call(slot, 0xC042).data, (Bytes{0x00, 0x5F, 0xFF, 0xFF}));
    EXPECT_EQ(call(slot, 0xC041, writeData(8, {0x00})).status, 0x0303);
    EXPECT_EQ(call(slot, 0xC041, writeData(9, {0x00})).status, 0x0000);

    // A new code; after a reset the session is gone, the protection is not.
    EXPECT_EQ(call(slot, 0xC047, {0x01, 0x02, 0x03}).status, 0x0000);
    // reset ends the session but keeps the new code and the protection bits.
    slot.inspect([](ykvr::MemoryCard& card) { card.reset(); });
    EXPECT_EQ(call(slot, 0xC041, writeData(9, {0x01})).status, 0x0303);
    EXPECT_EQ(call(slot, 0xC042).data, (Bytes{0x00, 0x5F, 0xFF, 0xFF}));
    EXPECT_EQ(call(slot, 0xC045, {0xFF, 0xFF, 0xFF}).status, 0x0301);
    EXPECT_EQ(call(slot, 0xC045, {0x01, 0x02, 0x03}).status, 0x0000);
    // Data that no longer matches still gets status 0, but protection stays as it was.
    EXPECT_EQ(call(slot, 0xC043, writeData(8, {0x55})).status, 0x0000);  // no way back
    EXPECT_EQ(call(slot, 0xC042).data, (Bytes{0x00, 0x5F, 0xFF, 0xFF}));

    // Three wrong codes lock the card: the right one is no longer compared.
    for (std::uint8_t left : {2, 1, 0}) {
        EXPECT_EQ(call(slot, 0xC045, {0, 0, 0}).status, 0x0301);
        EXPECT_EQ(call(slot, 0xC048).data, Bytes{left});
    }
    // With the counter at 0 even the right code is refused (0x0300), and writes stay closed.
    EXPECT_EQ(call(slot, 0xC045, {0x01, 0x02, 0x03}).status, 0x0300);
    EXPECT_EQ(call(slot, 0xC041, writeData(40, {0x33})).status, 0x0303);
    // inspectAs returns true only when the card in the slot is of that type, running the check on
    // it.
    EXPECT_TRUE(slot.inspectAs<ykvr::Sle4442Card>([](ykvr::Sle4442Card& c) {
        EXPECT_EQ(c.errorCounter(), 0u);
        EXPECT_FALSE(c.verified());
    }));

    // Malformed data.
    EXPECT_EQ(call(slot, 0xC040, {0x00, 0x06, 0x00}).status, 0x1002);
    EXPECT_EQ(call(slot, 0xC041, cat(range(40, 2), {0x11})).status, 0x1002);
    EXPECT_EQ(call(slot, 0xC045, {0xFF, 0xFF}).status, 0x1002);
    EXPECT_EQ(call(slot, 0xC048, {0x00}).status, 0x1002);
}

TEST(SimMemory4428, PerByteProtectionAndLargeTransfers) {
    MemoryCardModule slot;
    slot.insert(MemoryChip::Sle4428);
    EXPECT_EQ(call(slot, 0xC050, range(0, 4)).data, (Bytes{0x92, 0x23, 0x10, 0x91}));
    // The SLE4428 reports protection one byte per address. Bytes 2 and 3 are protected (00), 4 and
    // 5 are free (01).
    EXPECT_EQ(call(slot, 0xC052, range(2, 4)).data, (Bytes{0x00, 0x00, 0x01, 0x01}));
    EXPECT_EQ(call(slot, 0xC051, writeData(300, {1})).status, 0x0303);
    EXPECT_EQ(call(slot, 0xC055, {0x00, 0x00}).status, 0x0301);
    // The two-byte code just failed, leaving 07 in the counter.
    EXPECT_EQ(call(slot, 0xC058).data, Bytes{0x07});
    ASSERT_EQ(call(slot, 0xC055, {0xFF, 0xFF}).status, 0x0000);
    EXPECT_EQ(call(slot, 0xC056).data, (Bytes{0xFF, 0xFF}));

    const Bytes before = slot.memory();
    EXPECT_EQ(call(slot, 0xC051, writeData(2, {1, 2, 3, 4})).status, 0x0303);
    // Writes touching bytes 2 or 3 are refused whole, both plain writes (C051) and
    // write-and-protect (C053).
    EXPECT_EQ(call(slot, 0xC053, writeData(3, {1, 2})).status, 0x0303);
    EXPECT_EQ(slot.memory(), before);

    // Write and protect; protect by comparison only when the data matches.
    EXPECT_EQ(call(slot, 0xC053, writeData(100, {0xAA, 0xBB})).status, 0x0000);
    // Write-and-protect stores the data and protects exactly bytes 100 and 101, so a later write
    // to 101 is refused.
    EXPECT_EQ(call(slot, 0xC052, range(99, 4)).data, (Bytes{0x01, 0x00, 0x00, 0x01}));
    EXPECT_EQ(call(slot, 0xC050, range(100, 2)).data, (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(call(slot, 0xC051, writeData(101, {0x00})).status, 0x0303);
    // Unlike the SLE4442, a comparison that fails on one byte (201) refuses the whole range and
    // protects nothing. Matching data FF FF then protects both bytes.
    EXPECT_EQ(call(slot, 0xC054, writeData(200, {0xFF, 0x00})).status, 0x0303);
    EXPECT_EQ(call(slot, 0xC052, range(200, 2)).data, (Bytes{0x01, 0x01}));
    EXPECT_EQ(call(slot, 0xC054, writeData(200, {0xFF, 0xFF})).status, 0x0000);
    EXPECT_EQ(call(slot, 0xC052, range(200, 2)).data, (Bytes{0x00, 0x00}));
    EXPECT_EQ(slot.memory()[200], 0xFF);

    // Transfers of 512 bytes at their absolute addresses, and the end of the card.
    Bytes upper(512);
    // i * 7 + 3 wraps modulo 256, giving a pattern that differs from the card's own content.
    for (std::size_t i = 0; i < upper.size(); ++i) upper[i] = static_cast<std::uint8_t>(i * 7 + 3);
    EXPECT_EQ(call(slot, 0xC051, writeData(512, upper)).status, 0x0000);
    EXPECT_EQ(call(slot, 0xC050, range(512, 512)).data, upper);
    EXPECT_EQ(call(slot, 0xC050, range(0, 512)).data, part(slot.memory(), 0, 512));
    EXPECT_EQ(call(slot, 0xC052, range(0, 1024)).data.size(), 1024u);
    // The card holds 1024 bytes. A read of 1000 plus 30 and a write of 1020 plus 5 both run past
    // byte 1023 and are refused whole.
    EXPECT_EQ(call(slot, 0xC050, range(1000, 30)).status, 0x0304);
    EXPECT_EQ(call(slot, 0xC051, writeData(1020, Bytes(5, 0))).status, 0x0304);
}

TEST(SimMemory24Cxx, NoAcknowledgeBeyondTheChip) {
    const struct {
        MemoryChip chip;
        std::size_t capacity;
        int probeClass;
    } cases[] = {{MemoryChip::At24C01A, 128, 1},
                 {MemoryChip::At24C02, 256, 2},
                 {MemoryChip::At24C04, 512, 3},
                 {MemoryChip::At24C08, 1024, 4},
                 {MemoryChip::At24C16, 2048, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capacity);
        MemoryCardModule slot;
        slot.insert(c.chip);
        const Bytes image = slot.memory();
        ASSERT_EQ(image.size(), c.capacity);
        // More than 64 distinct byte values make a read of the wrong address show up as a
        // mismatch.
        EXPECT_GT(std::set<std::uint8_t>(image.begin(), image.end()).size(), 64u);  // varied content
        const std::size_t last = c.capacity - 1;

        // The last byte answers, the next ones read as FF, untyped or typed alike.
        EXPECT_EQ(call(slot, 0xC060, range(last, 3)).data, (Bytes{image[last], 0xFF, 0xFF}));
        EXPECT_EQ(call(slot, 0xC062, cat({0x07}, range(last, 3))).data, (Bytes{image[last], 0xFF, 0xFF}));
        EXPECT_EQ(call(slot, 0xC060, range(4000, 2)).data, (Bytes{0xFF, 0xFF}));

        // A write across the end keeps its in-range part; beyond, nothing happens.
        Response r = call(slot, 0xC061, writeData(last, {0x5A, 0xA5}));
        EXPECT_EQ(r.status, 0x0000);
        Bytes expected = image;
        expected[last] = 0x5A;
        EXPECT_EQ(slot.memory(), expected);
        EXPECT_EQ(call(slot, 0xC061, writeData(c.capacity, {0x00})).status, 0x0000);
        EXPECT_EQ(call(slot, 0xC063, cat({0x02}, writeData(c.capacity + 100, {0x00}))).status, 0x0000);
        EXPECT_EQ(slot.memory(), expected);
        EXPECT_EQ(call(slot, 0xC063, cat({0x02}, writeData(last - 1, {0x01, 0x02}))).status, 0x0000);
        EXPECT_EQ(call(slot, 0xC060, range(last - 1, 2)).data, (Bytes{0x01, 0x02}));

        // A stated length of 3 with only 2 data bytes is malformed. A typed read lacking its
        // leading byte is too short and also malformed.
        EXPECT_EQ(call(slot, 0xC061, cat(range(0, 3), {1, 2})).status, 0x1002);
        EXPECT_EQ(call(slot, 0xC062, range(0, 1)).status, 0x1002);

        // A host's capacity probe tells the sizes apart and leaves the card as it was.
        slot.insert(c.chip);
        EXPECT_EQ(probe24(slot), c.probeClass);
        EXPECT_EQ(slot.memory(), image);
    }
}

TEST(SimMemorySlot, ForeignProtocolAndEmptySlot) {
    const struct {
        std::uint16_t code;
        Bytes data;
        std::uint16_t status;  // answer of a card that does not speak the protocol
        Bytes answer;
    } rows[] = {
        {0xC040, range(6, 2), 0x0000, Bytes(2, 0xFF)},
        {0xC050, range(0, 4), 0x0000, Bytes(4, 0xFF)},
        {0xC052, range(0, 3), 0x0000, Bytes(3, 0xFF)},
        {0xC060, range(2047, 1), 0x0000, Bytes(1, 0xFF)},
        {0xC062, cat({0x05}, range(15, 1)), 0x0000, Bytes(1, 0xFF)},
        {0xC070, range(0, 2), 0x0000, Bytes(2, 0xFF)},
        {0xC0A0, range(0, 2), 0x0000, Bytes(2, 0xFF)},
        {0xC0A7, cat(range(0, 3), {0x01}), 0x0000, Bytes(3, 0xFF)},
        {0xC042, range(0, 32), 0x0000, Bytes(4, 0xFF)},
        {0xC041, writeData(32, {0xAA}), 0x0000, {}},
        {0xC043, writeData(8, {0xAA}), 0x0000, {}},
        {0xC051, writeData(32, {0xAA}), 0x0000, {}},
        {0xC053, writeData(32, {0xAA}), 0x0000, {}},
        {0xC054, writeData(32, {0xAA}), 0x0000, {}},
        {0xC061, writeData(15, {0xAA}), 0x0000, {}},
        {0xC063, cat({0x05}, writeData(15, {0xAA})), 0x0000, {}},
        {0xC071, writeData(30, {0x00}), 0x0000, {}},
        {0xC0A1, writeData(300, {0x00}), 0x0000, {}},
        {0xC0A8, cat(cat(range(0, 1), {0x01}), {0x00}), 0x0000, {}},
        {0xC045, {0xFF, 0xFF, 0xFF}, 0xC006, {}},
        {0xC048, {}, 0xC006, {}},
        {0xC055, {0xFF, 0xFF}, 0xC006, {}},
        {0xC074, {0x00, 0xFF, 0xFF}, 0xC006, {}},
        {0xC076, {}, 0xC006, {}},
        {0xC080, {0x01, 0x00, 0x00}, 0xC006, {}},
        {0xC087, {}, 0xC006, {}},
        {0xC090, {0x00, 0x00, 0x01}, 0xC006, {}},
        {0xC095, {}, 0xC006, {}},
        {0xC0A4, {0x00, 0x00, 0xFF, 0xFF}, 0xC006, {}},
        {0xC0AA, {}, 0xC006, {}},
        {0xC040, {0x00, 0x06, 0x00}, 0x1002, {}},
        {0xC061, cat(range(15, 2), {0xAA}), 0x1002, {}},
    };
    auto run = [&](MemoryCardModule& slot, std::uint8_t ownFamily) {
        const Bytes before = slot.memory();
        for (const auto& row : rows) {
            // A card's own family is skipped because those commands would really act on it.
            if (((row.code >> 4) & 0xF) == ownFamily) continue;
            SCOPED_TRACE(row.code);
            const Response r = call(slot, row.code, row.data);
            EXPECT_EQ(r.status, row.status);
            EXPECT_EQ(r.data, row.answer);
        }
        EXPECT_EQ(slot.memory(), before);
    };

    // A processor card in the slot, then each memory card with the others' commands.
    auto seats = std::make_shared<ykvr::CpuCardModule>();
    MemoryCardModule withProcessorCard(seats);
    // 0xFF is no hex digit, so every row runs against the processor card.
    run(withProcessorCard, 0xFF);
    for (MemoryChip chip : kAllChips) {
        SCOPED_TRACE(static_cast<int>(chip));
        MemoryCardModule slot;
        slot.insert(chip);
        run(slot, familyOf(chip));
    }

    // Nothing in the slot: every command answers "card not detected".
    seats->removeCard(0);
    for (const auto& row : rows) {
        EXPECT_EQ(call(withProcessorCard, row.code, row.data).status, 0xC004) << row.code;
    }
    EXPECT_TRUE(withProcessorCard.memory().empty());

    // Only the catalogued codes belong to the slot.
    EXPECT_TRUE(withProcessorCard.handles(0xC040));
    EXPECT_TRUE(withProcessorCard.handles(0xC0AC));
    EXPECT_FALSE(withProcessorCard.handles(0xC044));
    EXPECT_FALSE(withProcessorCard.handles(0xC0AD));
    EXPECT_FALSE(withProcessorCard.handles(0xC030));
}

TEST(SimMemorySlot, SampleCardsAreToldApart) {
    const std::map<MemoryChip, int> expected{
        {MemoryChip::At88Sc102, 51}, {MemoryChip::At88Sc1604, 52}, {MemoryChip::CardC087, 13},
        {MemoryChip::CardC095, 54},  {MemoryChip::Sle4428, 31},    {MemoryChip::Sle4442, 21},
        {MemoryChip::At24C01A, 1},   {MemoryChip::At24C02, 2},     {MemoryChip::At24C04, 3},
        {MemoryChip::At24C08, 4},    {MemoryChip::At24C16, 5}};
    for (const auto& [chip, type] : expected) {
        MemoryCardModule slot;
        slot.insert(chip);
        const Bytes before = slot.memory();
        EXPECT_EQ(identify(slot), type) << static_cast<int>(chip);
        // identify must leave the card unchanged, since its probe restores every byte it wrote.
        EXPECT_EQ(slot.memory(), before);
    }
    // A processor card keeps nothing that is written: no memory card at all.
    MemoryCardModule slot(std::make_shared<ykvr::CpuCardModule>());
    // Every identification read is FF here, and the probe's marker at 15 is not kept, so the
    // result is -65.
    EXPECT_EQ(identify(slot), -65);
}

TEST(SimMemorySlot, InsertTakesTheProcessorCardOut) {
    auto seats = std::make_shared<ykvr::CpuCardModule>();
    MemoryCardModule slot(seats);
    ASSERT_TRUE(seats->hasCard(0));
    EXPECT_EQ(call(slot, 0xC045, {0xFF, 0xFF, 0xFF}).status, 0xC006);

    slot.insert(MemoryChip::Sle4442);
    // Inserting a memory card takes the processor card out of seat 0 only. The seat's own reset
    // then finds no card (0xC004).
    EXPECT_FALSE(seats->hasCard(0));
    EXPECT_TRUE(seats->hasCard(2));  // the SAM seats keep theirs
    EXPECT_EQ(call(*seats, 0xC030, {0x00}).status, 0xC004);
    EXPECT_EQ(call(slot, 0xC045, {0xFF, 0xFF, 0xFF}).status, 0x0000);
    EXPECT_EQ(slot.chip(), MemoryChip::Sle4442);

    slot.remove();
    EXPECT_FALSE(slot.chip().has_value());
    EXPECT_EQ(call(slot, 0xC040, range(0, 2)).status, 0xC004);
    seats->insertCard(0, ykvr::IsoCard::userCard());
    // With the memory card gone and a processor card back in seat 0, the slot answers as a foreign
    // card (FF bytes, status 0).
    EXPECT_EQ(call(slot, 0xC040, range(0, 2)).data, (Bytes{0xFF, 0xFF}));
    slot.insert(std::unique_ptr<ykvr::MemoryCard>{});
    EXPECT_TRUE(seats->hasCard(0));  // inserting nothing leaves the processor card
}

TEST(SimMemory102, BitClearingWritesEraseKeysAndZones) {
    MemoryCardModule slot;
    slot.insert(MemoryChip::At88Sc102);
    const std::size_t z1 = ykvr::At88Sc102Card::kZone1, z2 = ykvr::At88Sc102Card::kZone2;
    EXPECT_EQ(call(slot, 0xC070, range(0, 2)).data, (Bytes{0x0F, 0x0F}));
    // 170 plus 9 runs past the end of this card.
    EXPECT_EQ(call(slot, 0xC070, range(170, 9)).status, 0x0304);
    EXPECT_EQ(call(slot, 0xC071, writeData(z1, {0x0F})).status, 0x0303);
    // Key 0 reads back as 00 00 before it is presented.
    EXPECT_EQ(call(slot, 0xC073, {0x00}).data, (Bytes{0x00, 0x00}));
    EXPECT_EQ(call(slot, 0xC074, {0x00, 0x12, 0x34}).status, 0x0301);
    EXPECT_EQ(call(slot, 0xC077).data, Bytes{0x03});
    // The length of each key depends on its number. Key 1 takes six bytes, so four give a
    // malformed request.
    EXPECT_EQ(call(slot, 0xC074, {0x01, 0xFF, 0xFF, 0xFF, 0xFF}).status, 0x1002);  // erase key 1 has 6 bytes
    // A wrong code left 03; the right one raises the counter to 04.
    ASSERT_EQ(call(slot, 0xC074, {0x00, 0xFF, 0xFF}).status, 0x0000);
    EXPECT_EQ(call(slot, 0xC077).data, Bytes{0x04});
    EXPECT_EQ(call(slot, 0xC073, {0x02}).data, Bytes(4, 0xFF));

    // Writes clear bits only; erase brings the ones back.
    EXPECT_EQ(call(slot, 0xC071, writeData(z1, {0x0F, 0xF0})).status, 0x0000);
    EXPECT_EQ(call(slot, 0xC071, writeData(z1, {0xF0, 0x0F})).status, 0x0000);
    // A write ANDs into memory, so 0F F0 and then F0 0F leave 00 00. Only an erase (0xC072) sets
    // the bits back to FF.
    EXPECT_EQ(call(slot, 0xC070, range(z1, 2)).data, (Bytes{0x00, 0x00}));
    EXPECT_EQ(call(slot, 0xC071, writeData(1, {0x00})).status, 0x0303);  // fabrication zone
    EXPECT_EQ(call(slot, 0xC072, range(z1, 2)).status, 0x0000);
    EXPECT_EQ(call(slot, 0xC070, range(z1, 2)).data, (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(call(slot, 0xC076).data, Bytes{128});
    EXPECT_EQ(call(slot, 0xC072, range(z2, 1)).status, 0x0000);
    // Erasing in zone 2 takes the counter read by 0xC076 from 128 to 127, while the zone 1 erase
    // before it did not.
    EXPECT_EQ(call(slot, 0xC076).data, Bytes{127});

    // Zone access: 00 zone offset [length] reads, 01 zone offset length data writes.
    EXPECT_EQ(call(slot, 0xC078, {0x01, 0x01, 0x02, 0x02, 0xAA, 0x55}).status, 0x0000);
    // The read form is 00, zone, offset, length; the write form adds the data. So AA 55 lands at
    // zone 1 offset 2, which is z1 + 2 in memory.
    EXPECT_EQ(call(slot, 0xC078, {0x00, 0x01, 0x02, 0x02}).data, (Bytes{0xAA, 0x55}));
    EXPECT_EQ(slot.memory()[z1 + 2], 0xAA);
    EXPECT_EQ(call(slot, 0xC078, {0x00, 0x00, 0x00, 0x08}).data, (Bytes{'Y', 'K', 'V', 'R', '-', '1', '0', '2'}));
    // A read without the length byte returns no data, with status 0.
    EXPECT_EQ(call(slot, 0xC078, {0x00, 0x01, 0x05}).data, Bytes{});
    // Zone 2 offset 0x3F plus 2 bytes runs past the zone (0x0304). Zone 3 names no zone (0x1002),
    // and a length that disagrees with the data is malformed too.
    EXPECT_EQ(call(slot, 0xC078, {0x00, 0x02, 0x3F, 0x02}).status, 0x0304);
    EXPECT_EQ(call(slot, 0xC078, {0x00, 0x03, 0x00, 0x01}).status, 0x1002);
    EXPECT_EQ(call(slot, 0xC078, {0x01, 0x01, 0x00, 0x02, 0xAA}).status, 0x1002);
    EXPECT_EQ(call(slot, 0xC078, {0x00, 0x01, 0x02, 0x02, 0xAA}).status, 0x1002);  // a read carries no data

    // An erase key opens its own zone for erasing, nothing else.
    slot.inspect([](ykvr::MemoryCard& c) { c.reset(); });
    // The six-byte erase key 1 allows erasing inside zone 1 only: zone 2, a range running past
    // zone 1, and plain writes are all refused.
    EXPECT_EQ(call(slot, 0xC074, {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}).status, 0x0000);
    EXPECT_EQ(call(slot, 0xC072, range(z1 + 2, 2)).status, 0x0000);
    EXPECT_EQ(call(slot, 0xC072, range(z2, 2)).status, 0x0303);
    EXPECT_EQ(call(slot, 0xC072, range(z1 + 60, 8)).status, 0x0303);  // runs out of zone 1
    EXPECT_EQ(call(slot, 0xC071, writeData(z1, {0x00})).status, 0x0303);
    EXPECT_EQ(call(slot, 0xC075, {0x00, 0x12, 0x34}).status, 0x0301);
    // 0xC079 with 01 is accepted; 0xC07C without data is malformed.
    EXPECT_EQ(call(slot, 0xC079, {0x01}).status, 0x0000);
    EXPECT_EQ(call(slot, 0xC07C, {}).status, 0x1002);
}

TEST(SimMemory1604, ZoneCodesGrantTheirZone) {
    MemoryCardModule slot;
    slot.insert(MemoryChip::At88Sc1604);
    const std::size_t zone2 = ykvr::At88Sc1604Card::zoneStart(2), zone3 = ykvr::At88Sc1604Card::zoneStart(3);
    EXPECT_EQ(call(slot, 0xC0A0, range(0, 2)).data, (Bytes{0x16, 0x3A}));
    EXPECT_EQ(call(slot, 0xC0A0, range(2040, 9)).status, 0x0304);
    // Zone writes take an offset, a length, the zone and then the data. Before any code they are
    // refused.
    EXPECT_EQ(call(slot, 0xC0A8, cat(cat(range(0, 2), {0x02}), {0x11, 0x22})).status, 0x0303);

    // Presenting zone 2's code (second byte 00) opens zone 2 alone; zone 1 stays closed (see 871).
    ASSERT_EQ(call(slot, 0xC0A4, {0x02, 0x00, 0xFF, 0xFF}).status, 0x0000);
    EXPECT_EQ(call(slot, 0xC0A8, cat(cat(range(0, 2), {0x02}), {0x11, 0x22})).status, 0x0000);
    EXPECT_EQ(part(slot.memory(), zone2, 2), (Bytes{0x11, 0x22}));
    EXPECT_EQ(call(slot, 0xC0A7, cat(range(0, 2), {0x02})).data, (Bytes{0x11, 0x22}));
    EXPECT_EQ(call(slot, 0xC0A7, cat(range(446, 3), {0x02})).status, 0x0304);
    EXPECT_EQ(call(slot, 0xC0A7, cat(range(0, 1), {0x05})).status, 0x1002);
    EXPECT_EQ(call(slot, 0xC0A8, cat(cat(range(0, 1), {0x01}), {0x00})).status, 0x0303);
    const Bytes before = slot.memory();
    // The two bytes straddle zones 2 and 3, so the write is refused whole and memory is unchanged.
    EXPECT_EQ(call(slot, 0xC0A1, writeData(zone3 - 1, {0x00, 0x00})).status, 0x0303);  // into zone 3
    EXPECT_EQ(slot.memory(), before);
    // The code of an open zone reads back (FF FF), while zone 4's stays hidden as zeros.
    EXPECT_EQ(call(slot, 0xC0A3, {0x02, 0x00}).data, (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(call(slot, 0xC0A3, {0x04, 0x00}).data, (Bytes{0x00, 0x00}));
    EXPECT_EQ(call(slot, 0xC0A5, {0x04, 0x00, 0x12, 0x34}).status, 0x0301);

    // One counter for the card; the erase key opens its zone for erasing only.
    EXPECT_EQ(call(slot, 0xC0A4, {0x00, 0x00, 0x12, 0x34}).status, 0x0301);
    // A wrong card code and the zone 3 erase key share one counter: 07 after the failure, 08 again
    // after the right key.
    EXPECT_EQ(call(slot, 0xC0A6, {0x03, 0x01}).data, Bytes{0x07});
    EXPECT_EQ(call(slot, 0xC0A4, {0x03, 0x01, 0xFF, 0xFF}).status, 0x0000);
    EXPECT_EQ(call(slot, 0xC0A6, {0x00, 0x00}).data, Bytes{0x08});
    EXPECT_EQ(call(slot, 0xC0A1, writeData(zone3, {0x00})).status, 0x0303);
    EXPECT_EQ(call(slot, 0xC0A2, range(zone2, 2)).status, 0x0000);  // zone 2's code
    // Erasing works in zone 2 through its code and in zone 3 through the erase key, and clears the
    // 11 22 written before. A write to zone 3 and an erase reaching into zone 4 are refused.
    EXPECT_EQ(call(slot, 0xC0A2, range(zone3, 2)).status, 0x0000);  // zone 3's erase key
    EXPECT_EQ(call(slot, 0xC0A7, cat(range(0, 2), {0x02})).data, (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(call(slot, 0xC0A2, range(zone3 + 447, 2)).status, 0x0303);  // into zone 4

    // The card code opens everything but the fabrication bytes.
    EXPECT_EQ(call(slot, 0xC0A4, {0x00, 0x00, 0xFF, 0xFF}).status, 0x0000);
    EXPECT_EQ(call(slot, 0xC0A1, writeData(10, {0x42})).status, 0x0000);
    EXPECT_EQ(call(slot, 0xC0A1, writeData(1, {0x42})).status, 0x0303);
    EXPECT_EQ(call(slot, 0xC0A5, {0x04, 0x00, 0x12, 0x34}).status, 0x0000);
    EXPECT_EQ(call(slot, 0xC0A3, {0x04, 0x00}).data, (Bytes{0x12, 0x34}));
    // The card has no erase key, so asking for one is malformed.
    EXPECT_EQ(call(slot, 0xC0A3, {0x00, 0x01}).status, 0x1002);  // the card has no erase key
    EXPECT_EQ(call(slot, 0xC0AA, {}).status, 0x0000);
    EXPECT_EQ(call(slot, 0xC0A9, {}).status, 0x1002);
}

TEST(SimMemoryBlocks, FurtherCommandBlocks) {
    MemoryCardModule slot;
    slot.insert(MemoryChip::CardC087);
    // The first four identification bytes, 2C AA 55 A0, are what identify checks for this card.
    EXPECT_EQ(call(slot, 0xC087).data, (Bytes{0x2C, 0xAA, 0x55, 0xA0, 0x59, 0x4B, 0x00, 0x87}));
    // Here the content at 0x10 to 0x12 equals its address.
    EXPECT_EQ(call(slot, 0xC082, {0x10, 0x03}).data, (Bytes{0x10, 0x11, 0x12}));
    // 0xC080 takes a length, then a big-endian address. 0x00FF plus 2 bytes runs past the end,
    // while 0x20 reads back what 0xC083 (address, length, data) wrote.
    EXPECT_EQ(call(slot, 0xC080, cat({0x02}, be16(0x00FF))).status, 0x0304);
    EXPECT_EQ(call(slot, 0xC083, {0x20, 0x02, 0xAB, 0xCD}).status, 0x0000);
    EXPECT_EQ(call(slot, 0xC080, cat({0x02}, be16(0x0020))).data, (Bytes{0xAB, 0xCD}));
    EXPECT_EQ(call(slot, 0xC089, {0x05, 0x77}).status, 0x0000);
    EXPECT_EQ(call(slot, 0xC08A, {0x05}).data, Bytes{0x77});
    // Register 5 takes 77 and reads it back; index 1 is out of range.
    EXPECT_EQ(call(slot, 0xC088, {0x01, 0x00}).status, 0x0304);
    EXPECT_EQ(call(slot, 0xC08C, {0x5A}).status, 0x0000);
    EXPECT_EQ(call(slot, 0xC084).data, Bytes{0x5A});
    // 0xC08C sets the byte read by 0xC084, and 0xC085 clears it to 00.
    EXPECT_EQ(call(slot, 0xC085).status, 0x0000);
    EXPECT_EQ(call(slot, 0xC084).data, Bytes{0x00});
    // A stated length of 2 with one data byte is malformed.
    EXPECT_EQ(call(slot, 0xC081, cat(cat({0x30}, be16(2)), {0x01})).status, 0x1002);

    slot.insert(MemoryChip::CardC095);
    EXPECT_EQ(call(slot, 0xC095).data, (Bytes{0x2C, 0xAA, 0x55, 0xA1, 0x59, 0x4B, 0x00, 0x95}));
    // 0xC095 reads with a two-byte address and a length. Writing 01 02 at 0x00FE puts 02 at
    // 0x00FF, which both 0xC096 and 0xC098 read back.
    EXPECT_EQ(call(slot, 0xC090, {0x00, 0x10, 0x02}).data, (Bytes{0xEF, 0xEE}));
    EXPECT_EQ(call(slot, 0xC099, {0x00, 0xFE, 0x01, 0x02}).status, 0x0000);
    EXPECT_EQ(call(slot, 0xC096, {0x00, 0xFF}).data, Bytes{0x02});
    // Two bytes from 0x00FF run past the card's end, so 0xC094 is refused.
    EXPECT_EQ(call(slot, 0xC094, {0x00, 0xFF, 0x01, 0x02}).status, 0x0304);
    EXPECT_EQ(call(slot, 0xC098, {0xFE}).data, Bytes{0x01});
}
