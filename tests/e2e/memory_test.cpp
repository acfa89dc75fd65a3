// Memory-card functions end to end: the exported SLE4442, SLE4428 and
// AT24Cxx functions against the virtual reader's memory cards over a
// pseudo-terminal.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "CpuCard.h"
#include "MemoryCard.h"
#include "e2e/E2eSupport.h"
#include "ykReader.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Copies n bytes starting at from; the caller keeps from + n within b.
Bytes slice(const Bytes& b, std::size_t from, std::size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

// Address field (the first two data bytes) of every logged command with
// this code.
std::vector<int> addresses(const std::vector<ykvr::LoggedCommand>& commands) {
    std::vector<int> out;
    for (const auto& c : commands) {
        // The address is big-endian, so data 02 00 gives 512; commands with fewer than two data
        // bytes are skipped.
        if (c.data.size() >= 2) out.push_back(c.data[0] << 8 | c.data[1]);
    }
    return out;
}

class MemoryCardsTest : public e2e::VirtualReaderTest {
protected:
    // The memory module is built on the seat module, so removing the seat's card also stops the
    // memory-card functions.
    void configure(ykvr::VirtualReader& vr) override {
        vr.addModule(seat);
        vr.addModule(memory);
    }

    int32_t errorCounter4442() {
        // counter starts at -1 so that an unwritten value shows; EXPECT is used because ASSERT
        // needs a function returning void.
        int32_t counter = -1;
        EXPECT_EQ(ykGetErrorCounter4442(h(), &counter), 0);
        return counter;
    }

    std::shared_ptr<ykvr::CpuCardModule> seat = std::make_shared<ykvr::CpuCardModule>();
    // seat is declared first, so it is already built when memory receives it.
    std::shared_ptr<ykvr::MemoryCardModule> memory = std::make_shared<ykvr::MemoryCardModule>(seat);
};

TEST_F(MemoryCardsTest, Sle4442SessionThroughTheExportedFunctions) {
    memory->insert(ykvr::MemoryChip::Sle4442);
    const Bytes image = memory->memory();
    ASSERT_EQ(image.size(), 256u);

    unsigned char buf[256] = {};
    ASSERT_EQ(ykRead4442(h(), 0, 32, buf), 32);
    EXPECT_EQ(Bytes(buf, buf + 32), slice(image, 0, 32));
    EXPECT_EQ(buf[6], 0xA0);
    EXPECT_EQ(buf[7], 0x15);

    // Writing needs the security code.
    const unsigned char data[4] = {0x11, 0x22, 0x33, 0x44};
    // Before verification, the write answers -44 and the card image stays as it was.
    EXPECT_EQ(ykWrite4442(h(), 40, 4, data), -44);
    EXPECT_EQ(memory->memory(), image);

    // A wrong code costs one attempt; the right one restores them.
    EXPECT_EQ(errorCounter4442(), 3);
    const unsigned char wrong[3] = {0x12, 0x34, 0x56};
    const unsigned char right[3] = {0xFF, 0xFF, 0xFF};
    EXPECT_EQ(ykVerifyPassword4442(h(), wrong), -42);
    EXPECT_EQ(errorCounter4442(), 2);
    EXPECT_EQ(ykVerifyPassword4442(h(), right), 0);
    EXPECT_EQ(errorCounter4442(), 3);

    // Protected bytes stay as they are, the rest is written.
    const unsigned char overProtected[2] = {0x00, 0x00};
    // Bytes 2 and 3 are protected, so the whole two-byte write is refused and nothing changes.
    EXPECT_EQ(ykWrite4442(h(), 2, 2, overProtected), -44);
    EXPECT_EQ(memory->memory(), image);
    ASSERT_EQ(ykWrite4442(h(), 40, 4, data), 0);
    // Reading from 38 shows the unchanged neighbours 38, 39, 44 and 45 around the bytes written at
    // 40 to 43.
    ASSERT_EQ(ykRead4442(h(), 38, 8, buf), 8);
    EXPECT_EQ(Bytes(buf, buf + 8), (Bytes{image[38], image[39], 0x11, 0x22, 0x33, 0x44, image[44], image[45]}));

    // Protection flags: one byte per bit, 0 for a protected byte.
    unsigned char flags[32] = {};
    ASSERT_EQ(ykPRead4442(h(), 0, 32, flags), 32);
    EXPECT_EQ(Bytes(flags, flags + 10), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 1, 1}));
    // Protecting bytes 8 and 9 with their own data.
    const Bytes same = slice(image, 8, 2);
    ASSERT_EQ(ykPWrite4442(h(), 8, 2, same.data()), 0);
    // Reading from 6 shows bytes 6 to 9 now at 0 and bytes 10 and 11 still at 1.
    ASSERT_EQ(ykPRead4442(h(), 6, 6, flags), 6);
    EXPECT_EQ(Bytes(flags, flags + 6), (Bytes{0, 0, 0, 0, 1, 1}));

    // A new code, read back while verified.
    const unsigned char fresh[3] = {0x01, 0x02, 0x03};
    ASSERT_EQ(ykChangePassword4442(h(), fresh), 0);
    unsigned char code[3] = {};
    EXPECT_EQ(ykReadPassword4442(h(), code), 3);
    EXPECT_EQ(Bytes(code, code + 3), (Bytes{0x01, 0x02, 0x03}));

    // Three wrong presentations lock the card; then even the right code fails.
    for (int left = 2; left >= 0; --left) {
        EXPECT_EQ(ykVerifyPassword4442(h(), wrong), -42);
        EXPECT_EQ(errorCounter4442(), left);
    }
    // After the loop, left has run 2, 1, 0 and the counter is 0, so the right code answers -41
    // instead of -42.
    EXPECT_EQ(ykVerifyPassword4442(h(), fresh), -41);
}

TEST_F(MemoryCardsTest, MissingPasswordOrDataIsRefusedWithoutTouchingTheCard) {
    memory->insert(ykvr::MemoryChip::Sle4442);
    vr().clearLog();
    EXPECT_EQ(ykVerifyPassword4442(h(), nullptr), -8);
    EXPECT_EQ(ykVerifyPassword4428(h(), nullptr), -8);
    EXPECT_EQ(ykWrite4442(h(), 40, 4, nullptr), -8);
    EXPECT_TRUE(vr().commands().empty());
    // Read after the log check, the counter is still 3, so no attempt was spent.
    EXPECT_EQ(errorCounter4442(), 3);
}

TEST_F(MemoryCardsTest, Sle4428TransfersAreSplitIntoChunksWithAbsoluteAddresses) {
    memory->insert(ykvr::MemoryChip::Sle4428);
    const Bytes image = memory->memory();
    ASSERT_EQ(image.size(), 1024u);

    // The virtual reader announces 512 bytes per command.
    std::vector<unsigned char> buf(1024);
    // 1024 bytes over 512-byte commands give reads at 0 and 512 under code 0xC050.
    ASSERT_EQ(ykRead4428(h(), 0, 1024, buf.data()), 1024);
    EXPECT_EQ(buf, image);
    EXPECT_EQ(addresses(vr().commands(0xC050)), (std::vector<int>{0, 512}));

    // Beyond the card: refused before anything is sent.
    vr().clearLog();
    std::vector<unsigned char> big(3000, 0x5A);
    // 3000 bytes exceed the 1024-byte card, and 1000 + 30 passes its end by 6, so both answer -21.
    EXPECT_EQ(ykWrite4428(h(), 0, 3000, big.data()), -21);
    EXPECT_EQ(ykRead4428(h(), 1000, 30, buf.data()), -21);
    EXPECT_TRUE(vr().commands().empty());

    const unsigned char code[2] = {0xFF, 0xFF};
    ASSERT_EQ(ykVerifyPassword4428(h(), code), 0);
    std::vector<unsigned char> block(600);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 7);
    // 600 bytes from 300 go as 512 bytes at 300 and the remaining 88 at 812, under code 0xC051.
    ASSERT_EQ(ykWrite4428(h(), 300, 600, block.data()), 0);
    EXPECT_EQ(addresses(vr().commands(0xC051)), (std::vector<int>{300, 812}));
    EXPECT_EQ(slice(memory->memory(), 300, 600), block);
}

TEST_F(MemoryCardsTest, At24cxxTakesTheChipTypeFirst) {
    memory->insert(ykvr::MemoryChip::At24C16);
    const Bytes image = memory->memory();
    ASSERT_EQ(image.size(), 2048u);

    std::vector<unsigned char> buf(2048);
    // The first argument is the chip type; 48 + 2000 = 2048 reads up to the card's end.
    ASSERT_EQ(ykRead24CXX(h(), 5, 48, 2000, buf.data()), 2000);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 2000), slice(image, 48, 2000));

    const unsigned char data[3] = {0xC0, 0xFF, 0xEE};
    // 2045 + 3 ends exactly at the card's 2048 bytes.
    ASSERT_EQ(ykWrite24CXX(h(), 4, 2045, 3, data), 0);
    EXPECT_EQ(slice(memory->memory(), 2045, 3), Bytes(data, data + 3));

    vr().clearLog();
    // Type 9 is refused with -8, while type 6 at 0 and type 1 at 250 to 259 answer -21; none of
    // them sends a command.
    EXPECT_EQ(ykRead24CXX(h(), 9, 0, 16, buf.data()), -8);
    EXPECT_EQ(ykRead24CXX(h(), 6, 0, 16, buf.data()), -21);
    EXPECT_EQ(ykRead24CXX(h(), 1, 250, 10, buf.data()), -21);
    EXPECT_TRUE(vr().commands().empty());
}

TEST_F(MemoryCardsTest, EmptySeatAndUnknownHandle) {
    seat->removeCard(0);
    unsigned char buf[8];
    int32_t counter = 0;
    // With the seat empty, both memory calls answer -26; unknown handles answer -11 in both
    // families.
    EXPECT_EQ(ykRead4442(h(), 0, 8, buf), -26);
    EXPECT_EQ(ykGetErrorCounter4428(h(), &counter), -26);
    EXPECT_EQ(ykRead4442(h() + 1000, 0, 8, buf), -11);
    EXPECT_EQ(ykRead24CXX(h() + 1000, 1, 0, 8, buf), -11);
}

}  // namespace
