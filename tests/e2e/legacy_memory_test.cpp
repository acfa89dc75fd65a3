// The oldest interface's memory-card names end to end, on both reader
// families: the virtual YKRP reader (memory-card module over a
// pseudo-terminal) and the virtual YKDP reader. What each call sent is read
// from the virtual reader's command log, which tells the two families'
// operations apart.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CpuCard.h"
#include "MemoryCard.h"
#include "PtyReader.h"
#include "YkdpReader.h"
#include "ykReader.h"

namespace {

using Bytes = std::vector<unsigned char>;

// YKRP command codes.
constexpr std::uint16_t kRpRead4442 = 0xC040;
// In a typed AT24Cxx read, the first payload byte is the chip type.
constexpr std::uint16_t kRpRead24Typed = 0xC062;
// The AT88SC102 read payload starts with a big-endian address followed by a big-endian length.
constexpr std::uint16_t kRpRead102 = 0xC070;
// The AT88SC1604 read payload is a big-endian address, a big-endian length and then the zone byte.
constexpr std::uint16_t kRpRead1604 = 0xC0A7;
// The AT88SC1604 verify payload is the zone, the code kind and then the code bytes.
constexpr std::uint16_t kRpVerify1604 = 0xC0A4;
// YKDP memory-card commands and family bytes.
constexpr std::uint8_t kDpRead = 0x61;
// On YKDP, the first byte of a memory read payload names the chip family.
constexpr std::uint8_t kFamily4442 = 0x79;
constexpr std::uint8_t kFamily102 = 0x72;

// One reader of either family with a memory card slot, opened through
// ykDevOpen (answer-driven: no test here is about the protocol's pause);
// sent() counts the commands a call caused.
class LegacyReader {
public:
    // Virtual, so a reader used through a LegacyReader pointer is destroyed and closed as a whole.
    virtual ~LegacyReader() { ykDevClose(h()); }
    // ykDevOpen fills in an unsigned handle, while the legacy functions take a signed one.
    int64_t h() const { return static_cast<int64_t>(handle_); }
    virtual void insert(ykvr::MemoryChip chip) = 0;
    // Counts the whole log since the last clearLog, so tests clear the log just before the call
    // they measure.
    virtual std::size_t sent() = 0;
    virtual void clearLog() = 0;

protected:
    // Filled in by ykDevOpen in each derived constructor.
    uint64_t handle_ = 0;
};

// A YKRP reader built from a CPU-card module plus a memory-card module that is given that module
// as its seat. Both modules are added before the open.
class RpReader : public LegacyReader {
public:
    RpReader() {
        pty.reader().addModule(seat);
        pty.reader().addModule(memory);
        // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
        // void, which a constructor is not.
        EXPECT_EQ(ykDevOpen(pty.path().c_str(), "115200,nowait", &handle_), 0);
        // Drops the commands sent by the open, so that sent() starts at zero.
        clearLog();
    }
    void insert(ykvr::MemoryChip chip) override { memory->insert(chip); }
    std::size_t sent() override { return pty.reader().commands().size(); }
    void clearLog() override { pty.reader().clearLog(); }
    std::vector<ykvr::LoggedCommand> commands(std::uint16_t code) { return pty.reader().commands(code); }

    ykvr::PtyReader pty;
    std::shared_ptr<ykvr::CpuCardModule> seat = std::make_shared<ykvr::CpuCardModule>();
    // Declared after seat, so seat is already constructed when memory takes it.
    std::shared_ptr<ykvr::MemoryCardModule> memory = std::make_shared<ykvr::MemoryCardModule>(seat);
};

// A YKDP reader, selected by "ykdp" in the settings. It has no modules; memory cards are inserted
// on the reader itself.
class DpReader : public LegacyReader {
public:
    DpReader() {
        EXPECT_EQ(ykDevOpen(pty.path().c_str(), "115200,ykdp,nowait", &handle_), 0);
        clearLog();
    }
    void insert(ykvr::MemoryChip chip) override { pty.reader().insertMemoryCard(chip); }
    std::size_t sent() override { return pty.reader().commands().size(); }
    void clearLog() override { pty.reader().clearLog(); }
    std::vector<ykvr::YkdpCommand> commands(std::uint8_t code) { return pty.reader().commands(code); }

    ykvr::YkdpPtyReader pty;
};

// Reads a big-endian 16-bit value: the bytes 0x00, 0x3E give 62.
int be16(const Bytes& d, std::size_t at) { return d[at] << 8 | d[at + 1]; }

}  // namespace

// --- AT88SC102 zones ------------------------------------------------------------

TEST(LegacyMemory, At88sc102ZoneChecksComeBeforeTheCard) {
    // Each refused case must give the same code from read, write and erase, send nothing and leave
    // out[0] alone. 0x10003 is refused like zone 3, because only its low 16 bits (3) count.
    struct Case {
        int zone, offset, length, rc;
    };
    const std::vector<Case> refused = {
        {1, 60, 20, -143}, {1, 71, 1, -144}, {1, 70, 1, -143}, {3, 0, 1, -80},  {-1, 0, 1, -80},
        {0, -1, 1, -80},   {0, 0, -1, -80},  {0, 23, 0, -144}, {2, 80, 7, -143}, {0x10003, 0, 1, -80},
    };
    RpReader rp;
    DpReader dp;
    rp.insert(ykvr::MemoryChip::At88Sc102);
    dp.insert(ykvr::MemoryChip::At88Sc102);
    for (LegacyReader* reader : {static_cast<LegacyReader*>(&rp), static_cast<LegacyReader*>(&dp)}) {
        for (const Case& c : refused) {
            SCOPED_TRACE(std::to_string(c.zone) + "/" + std::to_string(c.offset) + "/" + std::to_string(c.length));
            reader->clearLog();
            unsigned char out[200] = {0xEE};
            const Bytes data(200, 0x00);
            EXPECT_EQ(srd_102(reader->h(), c.zone, c.offset, c.length, out), c.rc);
            EXPECT_EQ(swr_102(reader->h(), c.zone, c.offset, c.length, data.data()), c.rc);
            EXPECT_EQ(ser_102(reader->h(), c.zone, c.offset, c.length), c.rc);
            EXPECT_EQ(reader->sent(), 0u);
            EXPECT_EQ(out[0], 0xEE);
        }
    }

    // Accepted ranges reach the card at zone start + offset; the zone
    // number counts by its low 16 bits. Both readers return the same bytes.
    unsigned char fromRp[20] = {}, fromDp[20] = {};
    rp.clearLog();
    dp.clearLog();
    // 0x10001 counts as zone 1, like the YKDP call. Address 62 with offset 40 places zone 1's
    // start at 22.
    ASSERT_EQ(srd_102(rp.h(), 0x10001, 40, 20, fromRp), 0);
    ASSERT_EQ(srd_102(dp.h(), 1, 40, 20, fromDp), 0);
    EXPECT_EQ(Bytes(fromRp, fromRp + 20), Bytes(fromDp, fromDp + 20));
    const auto rpReads = rp.commands(kRpRead102);
    ASSERT_EQ(rpReads.size(), 1u);
    EXPECT_EQ(be16(rpReads[0].data, 0), 62);
    EXPECT_EQ(be16(rpReads[0].data, 2), 20);
    const auto dpReads = dp.commands(kDpRead);
    ASSERT_EQ(dpReads.size(), 1u);
    // 72 00 segment address length
    EXPECT_EQ(dpReads[0].data[0], kFamily102);
    EXPECT_EQ(dpReads[0].data[2], 1);
    EXPECT_EQ(be16(dpReads[0].data, 3), 62);
    EXPECT_EQ(be16(dpReads[0].data, 5), 20);
}

// --- AT24Cxx chip types -----------------------------------------------------------

TEST(LegacyMemory, At24cxxNamesSendTheirChipType) {
    using Read = int (*)(int64_t, int, int, unsigned char*);
    // Pairs each legacy AT24Cxx name with the type byte expected in the YKRP typed read and the
    // family byte expected in the YKDP read.
    struct Case {
        const char* name;
        Read read;
        int rpType;
        std::uint8_t dpByte;
    };
    const std::vector<Case> cases = {
        {"24c01a", srd_24c01a, 1, 0x60}, {"24c02", srd_24c02, 2, 0x61}, {"24c04", srd_24c04, 3, 0x62},
        {"24c08", srd_24c08, 4, 0x63},   {"24c16", srd_24c16, 5, 0x64}, {"24c32", srd_24c32, 11, 0x65},
        {"24c64", srd_24c64, 6, 0x66},
    };
    RpReader rp;
    DpReader dp;
    rp.insert(ykvr::MemoryChip::At24C16);
    dp.insert(ykvr::MemoryChip::At24C16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rp.clearLog();
        dp.clearLog();
        unsigned char out[4];
        // The YKRP result is not checked; only the type byte sent matters. The inserted card is a
        // 24C16 while the names cover other types.
        c.read(rp.h(), 16, 4, out);
        const auto rpReads = rp.commands(kRpRead24Typed);
        ASSERT_EQ(rpReads.size(), 1u);
        EXPECT_EQ(rpReads[0].data.at(0), c.rpType);
        // The YKDP reader answers every type from its 24Cxx card.
        EXPECT_EQ(c.read(dp.h(), 16, 4, out), 0);
        const auto dpReads = dp.commands(kDpRead);
        ASSERT_EQ(dpReads.size(), 1u);
        EXPECT_EQ(dpReads[0].data.at(0), c.dpByte);
    }

    // A write and read back through the legacy names.
    const unsigned char text[4] = {'2', '4', 'C', 'x'};
    unsigned char back[4] = {};
    for (LegacyReader* reader : {static_cast<LegacyReader*>(&rp), static_cast<LegacyReader*>(&dp)}) {
        // Offset 300 is written and then read back through the same 24c16 names on both families.
        ASSERT_EQ(swr_24c16(reader->h(), 300, 4, text), 0);
        ASSERT_EQ(srd_24c16(reader->h(), 300, 4, back), 0);
        EXPECT_EQ(Bytes(back, back + 4), Bytes(text, text + 4));
    }
}

// --- SLE4442 on both families -------------------------------------------------------

TEST(LegacyMemory, Sle4442SessionOnBothFamilies) {
    RpReader rp;
    DpReader dp;
    for (LegacyReader* reader : {static_cast<LegacyReader*>(&rp), static_cast<LegacyReader*>(&dp)}) {
        const bool ykdp = reader == &dp;
        SCOPED_TRACE(ykdp ? "YKDP" : "YKRP");
        reader->insert(ykvr::MemoryChip::Sle4442);
        const int64_t h = reader->h();
        // The card probes as a 4442 and not as a 4428.
        EXPECT_EQ(chk_4442(h), 0);
        EXPECT_NE(chk_4428(h), 0);

        // The legacy read returns 0 and the bytes the main family reads.
        unsigned char header[8] = {}, reference[8] = {};
        reader->clearLog();
        ASSERT_EQ(srd_4442(h, 0, 8, header), 0);
        if (ykdp) {
            const auto reads = dp.commands(kDpRead);
            ASSERT_EQ(reads.size(), 1u);
            EXPECT_EQ(reads[0].data.at(0), kFamily4442);
        } else {
            EXPECT_EQ(rp.commands(kRpRead4442).size(), 1u);
        }
        // The main-family read returns the byte count, 8, where the legacy name returns 0.
        ASSERT_EQ(ykRead4442(h, 0, 8, reference), 8);
        EXPECT_EQ(Bytes(header, header + 8), Bytes(reference, reference + 8));

        int16_t counter = -1;
        // The error counter starts at 3. One wrong code lowers it to 2, so the wrong code must be
        // presented before the right one.
        ASSERT_EQ(rsct_4442(h, &counter), 0);
        EXPECT_EQ(counter, 3);
        const unsigned char wrong[3] = {0x12, 0x34, 0x56}, right[3] = {0xFF, 0xFF, 0xFF};
        EXPECT_LT(csc_4442(h, 3, wrong), 0);
        ASSERT_EQ(rsct_4442(h, &counter), 0);
        EXPECT_EQ(counter, 2);
        ASSERT_EQ(csc_4442(h, 3, right), 0);
        unsigned char code[3] = {};
        // After the right code has been presented, reading the security code returns it.
        ASSERT_EQ(rsc_4442(h, 0, code), 0);
        EXPECT_EQ(Bytes(code, code + 3), Bytes(right, right + 3));

        // Offsets count by their low 16 bits; the 4432 names are the same
        // functions.
        const unsigned char text[4] = {'L', 'E', 'G', 'Y'};
        // Offset 0x10000 + 64 lands at 64, where srd_4432 reads the text back.
        ASSERT_EQ(swr_4442(h, 0x10000 + 64, 4, text), 0);
        unsigned char back[4] = {};
        ASSERT_EQ(srd_4432(h, 64, 4, back), 0);
        EXPECT_EQ(Bytes(back, back + 4), Bytes(text, text + 4));
        unsigned char flags[8] = {};
        ASSERT_EQ(prd_4432(h, 0, 8, flags), 0);
        // Each protection flag reads back as 0 or 1.
        for (unsigned char f : flags) EXPECT_LE(f, 1);

        // A failing read leaves the output alone.
        unsigned char untouched[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_LT(srd_4442(h, 250, 10, untouched), 0);
        EXPECT_EQ(untouched[0], 0xEE);
        // An unknown handle gives -11 before anything else.
        EXPECT_EQ(srd_4442(h + 1000, 0, 4, untouched), -11);
    }
}

// --- AT88SC1604: YKRP only -----------------------------------------------------------

TEST(LegacyMemory, At88sc1604ReachesOnlyYkrpReaders) {
    // Each 1604 call on the YKDP reader returns -23 and sends nothing. On the YKRP reader it
    // returns 0 and sends exactly one command.
    RpReader rp;
    DpReader dp;
    rp.insert(ykvr::MemoryChip::At88Sc1604);
    const unsigned char code[2] = {0xFF, 0xFF};
    unsigned char out[8] = {};
    int16_t counter = 0;
    const std::vector<std::pair<const char*, std::function<int(int64_t)>>> calls = {
        {"csc", [&](int64_t h) { return csc_1604(h, 0, 2, code); }},
        {"srd", [&](int64_t h) { return srd_1604(h, 2, 0, 8, out); }},
        {"swr", [&](int64_t h) { return swr_1604(h, 2, 0, 2, code); }},
        {"ser", [&](int64_t h) { return ser_1604(h, 2, 256, 2); }},
        {"cesc", [&](int64_t h) { return cesc_1604(h, 3, 2, code); }},
        {"wsc", [&](int64_t h) { return wsc_1604(h, 0, 2, code); }},
        {"wesc", [&](int64_t h) { return wesc_1604(h, 3, 2, code); }},
        {"rsc", [&](int64_t h) { return rsc_1604(h, 0, out); }},
        {"resc", [&](int64_t h) { return resc_1604(h, 3, out); }},
        {"rsct", [&](int64_t h) { return rsct_1604(h, 0, &counter); }},
        {"resct", [&](int64_t h) { return resct_1604(h, 3, &counter); }},
        {"clrpr", [&](int64_t h) { return clrpr_1604(h, 1); }},
        {"clrrd", [&](int64_t h) { return clrrd_1604(h, 1); }},
        {"fakefus", [&](int64_t h) { return fakefus_1604(h, 1); }},
        {"psnl", [&](int64_t h) { return psnl_1604(h); }},
    };
    // In this order: the card's security code first opens the card.
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        dp.clearLog();
        EXPECT_EQ(call(dp.h()), -23);
        EXPECT_EQ(dp.sent(), 0u);
        rp.clearLog();
        EXPECT_EQ(call(rp.h()), 0);
        EXPECT_EQ(rp.sent(), 1u);
    }

    // Zone and code kind on the wire: read of zone 2; erase key of zone 3.
    rp.clearLog();
    ASSERT_EQ(srd_1604(rp.h(), 2, 4, 8, out), 0);
    ASSERT_EQ(cesc_1604(rp.h(), 3, 2, code), 0);
    const auto reads = rp.commands(kRpRead1604);
    ASSERT_EQ(reads.size(), 1u);
    // Address 4 and length 8 as big-endian pairs, followed by zone 2.
    EXPECT_EQ(reads[0].data, (Bytes{0x00, 0x04, 0x00, 0x08, 0x02}));
    const auto verifies = rp.commands(kRpVerify1604);
    ASSERT_EQ(verifies.size(), 1u);
    // Zone 3, code kind 1 for the erase key, then the two code bytes.
    EXPECT_EQ(verifies[0].data, (Bytes{0x03, 0x01, 0xFF, 0xFF}));
}

// --- Names without a function -----------------------------------------------------------

TEST(LegacyMemory, UnsupportedNamesAnswerWithoutTouchingTheReader) {
    // Names without a function return -23 without sending anything, even for handle -5 or with no
    // handle at all.
    RpReader rp;
    unsigned char out[16] = {};
    EXPECT_EQ(cmp_dvsc(rp.h(), 3, out), -23);
    EXPECT_EQ(srd_4404(rp.h(), 0, 4, out), -23);
    EXPECT_EQ(srd_153(int64_t{-5}), -23);
    EXPECT_EQ(chk_93c46(), -23);
    EXPECT_EQ(rp.sent(), 0u);
    // The AT88SC153 probe says "invalid handle" for any handle.
    EXPECT_EQ(chk_153(rp.h()), -11);
    EXPECT_EQ(chk_153(rp.h() + 1000), -11);
    EXPECT_EQ(rp.sent(), 0u);
}
