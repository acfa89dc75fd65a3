// Contact cards on YKDP readers end to end: processor cards in the user
// and SAM seats (the block exchange, GET RESPONSE), SLE4442, SLE4428 and
// 24Cxx memory cards, through the exported functions against the virtual
// YKDP reader.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CpuCard.h"
#include "MemoryCard.h"
#include "PtyReader.h"
#include "YkdpReader.h"
#include "ykReader.h"

namespace {

using ykvr::Bytes;

Bytes withStatus(Bytes data, std::uint8_t sw1, std::uint8_t sw2) {
    data.push_back(sw1);
    data.push_back(sw2);
    return data;
}

class YkdpCards : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ykDevOpen(pty.path().c_str(), "115200,ykdp", &handle), 0);
    }
    void TearDown() override { ykDevClose(h()); }
    int64_t h() const { return static_cast<int64_t>(handle); }

    // One APDU with the library's GET RESPONSE / Le handling.
    Bytes apdu(int slot, const Bytes& command) {
        std::vector<unsigned char> response(65538);
        const int n = ykSmartCardCommand_EXT(h(), slot, command.data(), static_cast<int>(command.size()),
                                             response.data());
        EXPECT_GE(n, 2);
        return n < 0 ? Bytes() : Bytes(response.begin(), response.begin() + n);
    }

    ykvr::YkdpPtyReader pty;
    uint64_t handle = 0;
};

TEST_F(YkdpCards, ProcessorCardsInTheUserAndSamSeats) {
    pty.reader().insertCpuCard(0, ykvr::IsoCard::userCard());
    pty.reader().insertCpuCard(1, ykvr::IsoCard::samCard(1));  // the reader's first SAM seat: slot 2

    unsigned char atr[33];
    ASSERT_EQ(ykSmartCardReset(h(), 0, atr, 0), static_cast<int>(ykvr::IsoCard::userCard().atr().size()));
    // SELECT by DF name: 61xx, fetched with GET RESPONSE.
    const Bytes selected = apdu(0, {0x00, 0xA4, 0x04, 0x00, 0x06, 0xF0, 0x59, 0x4B, 0x56, 0x52, 0x01, 0x00});
    ASSERT_GE(selected.size(), 2u);
    EXPECT_EQ(Bytes(selected.end() - 2, selected.end()), (Bytes{0x90, 0x00}));
    EXPECT_GT(selected.size(), 2u) << "the FCI was fetched";
    Bytes counting;
    for (std::uint8_t i = 0; i < 30; ++i) counting.push_back(i);
    EXPECT_EQ(apdu(0, {0x00, 0xB0, 0x95, 0x00, 0x1E}), withStatus(counting, 0x90, 0x00));
    // A 4-byte command goes out with Le 00 (the card hands out the MF's
    // FCI), and an APDU whose Lc does not fit one byte is refused.
    const Bytes mf = apdu(0, {0x00, 0xA4, 0x00, 0x00});
    ASSERT_GT(mf.size(), 2u);
    EXPECT_EQ(Bytes(mf.end() - 2, mf.end()), (Bytes{0x90, 0x00}));
    const Bytes tooLong(261, 0x00);
    std::vector<unsigned char> response(65538);
    EXPECT_EQ(ykSmartCardCommand(h(), 0, tooLong.data(), static_cast<int>(tooLong.size()), response.data()), -12);

    ASSERT_GT(ykSmartCardReset(h(), 2, atr, 0), 0);
    EXPECT_EQ(apdu(2, {0x00, 0xB0, 0x96, 0x00, 0x06}), withStatus({0x53, 0x41, 0x4D, 0x00, 0x00, 0x01}, 0x90, 0x00));
    const Bytes samDf = apdu(2, {0x00, 0xA4, 0x04, 0x00, 0x06, 0xF0, 0x59, 0x4B, 0x56, 0x52, 0x53, 0x00});
    ASSERT_GT(samDf.size(), 2u);
    EXPECT_EQ(Bytes(samDf.end() - 2, samDf.end()), (Bytes{0x90, 0x00}));
    EXPECT_EQ(ykSmartCardPowerDown(h(), 2), 0);
    EXPECT_FALSE(pty.reader().powered(1));

    // An empty seat.
    EXPECT_EQ(ykSmartCardReset(h(), 3, atr, 0), -28);
}

TEST_F(YkdpCards, Sle4442Session) {
    pty.reader().insertMemoryCard(ykvr::MemoryChip::Sle4442);
    unsigned char data[256];
    ASSERT_EQ(ykRead4442(h(), 0, 8, data), 8);
    EXPECT_EQ(Bytes(data, data + 8), (Bytes{0xA2, 0x13, 0x10, 0x91, 0xFF, 0xFF, 0xA0, 0x15}));
    int32_t counter = -1;
    ASSERT_EQ(ykGetErrorCounter4442(h(), &counter), 0);
    EXPECT_EQ(counter, 3);

    const Bytes text = {'Y', 'K', 'D', 'P'};
    EXPECT_LT(ykWrite4442(h(), 64, 4, text.data()), 0) << "not verified";
    const unsigned char wrong[3] = {0x12, 0x34, 0x56};
    EXPECT_LT(ykVerifyPassword4442(h(), wrong), 0);
    ASSERT_EQ(ykGetErrorCounter4442(h(), &counter), 0);
    EXPECT_EQ(counter, 2);
    const unsigned char code[3] = {0xFF, 0xFF, 0xFF};
    ASSERT_EQ(ykVerifyPassword4442(h(), code), 0);
    ASSERT_EQ(ykWrite4442(h(), 64, 4, text.data()), 0);
    ASSERT_EQ(ykRead4442(h(), 64, 4, data), 4);
    EXPECT_EQ(Bytes(data, data + 4), text);
    EXPECT_LT(ykWrite4442(h(), 2, 4, text.data()), 0) << "protected bytes";
    EXPECT_EQ(ykRead4442(h(), 250, 10, data), -21);
    ASSERT_EQ(ykGetErrorCounter4442(h(), &counter), 0);
    EXPECT_EQ(counter, 3);
}

TEST_F(YkdpCards, Sle4428AndEepromLimits) {
    pty.reader().insertMemoryCard(ykvr::MemoryChip::Sle4428);
    unsigned char data[1024];
    ASSERT_EQ(ykRead4428(h(), 0, 4, data), 4);
    EXPECT_EQ(Bytes(data, data + 4), (Bytes{0x92, 0x23, 0x10, 0x91}));
    const unsigned char code[2] = {0xFF, 0xFF};
    ASSERT_EQ(ykVerifyPassword4428(h(), code), 0);
    const Bytes text = {'4', '4', '2', '8'};
    ASSERT_EQ(ykWrite4428(h(), 500, 4, text.data()), 0);
    ASSERT_EQ(ykRead4428(h(), 500, 4, data), 4);
    EXPECT_EQ(Bytes(data, data + 4), text);
    ASSERT_EQ(ykRead4428(h(), 0, 1000, data), 1000) << "a read over many chunks";

    // On this family a 24Cxx write answers the number of bytes written.
    pty.reader().insertMemoryCard(ykvr::MemoryChip::At24C02);
    ASSERT_EQ(ykWrite24CXX(h(), 1, 100, 4, text.data()), 4);
    ASSERT_EQ(ykRead24CXX(h(), 1, 100, 4, data), 4);
    EXPECT_EQ(Bytes(data, data + 4), text);
    EXPECT_EQ(ykRead24CXX(h(), 1, 250, 10, data), -21);
    EXPECT_EQ(ykWrite24CXX(h(), 1, 255, 2, text.data()), -21);
}

}  // namespace
