// The YKDP family's operations that no exported function reaches yet (the
// AT88SC102 card, the keyboard entry) and the prompted PIN entry's screens,
// driven on the library's ReaderDP over a pseudo-terminal against the
// virtual YKDP reader.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Cipher.h"
#include "MemoryCard.h"
#include "PinPadModule.h"
#include "PtyReader.h"
#include "YkdpReader.h"
#include "reader_dp/ReaderDP.h"
#include "support/Unifont.h"

using yk::Bytes;
using yk::reader::ReaderDP;

namespace {

struct VirtualDp : ::testing::Test {
    ykvr::YkdpPtyReader pty;
    std::unique_ptr<ReaderDP> reader;

    void SetUp() override {
        reader = std::make_unique<ReaderDP>(pty.path(), "115200");
        ASSERT_EQ(reader->Open(), 0);
    }

    // Text art of Unifont's glyphs of the code points, side by side.
    static std::string unifontArt(const std::vector<unsigned>& codePoints) {
        std::vector<yk::test::GlyphPixels> glyphs;
        for (unsigned cp : codePoints) glyphs.push_back(yk::test::unifontPixels(cp));
        return yk::test::textArt(glyphs);
    }
};

TEST_F(VirtualDp, At88Sc102SecurityCodeChange) {
    pty.reader().insertMemoryCard(ykvr::MemoryChip::At88Sc102);
    const Bytes sample = {0xFF, 0xFF};
    const Bytes fresh = {0x12, 0x34};
    ASSERT_EQ(reader->VerifyPassword102(0, sample), 0);
    ASSERT_EQ(reader->ChangePassword102(0, fresh), 0);
    // A power cycle ends the card's session: the new code is asked for.
    ASSERT_EQ(reader->PowerOffSeat(0), 0);
    EXPECT_LT(reader->VerifyPassword102(0, sample), 0);
    EXPECT_EQ(reader->VerifyPassword102(0, fresh), 0);
}

TEST_F(VirtualDp, EncipheredKeyboardEntryDecipheresToTheDigits) {
    const Bytes key = {0x13, 0x57, 0x9B, 0xDF, 0x02, 0x46, 0x8A, 0xCE};
    pty.reader().pinPad().type("4321");
    std::string digits;
    ASSERT_GE(reader->GetKeyboardInput(4, 10, true, key, digits), 0);
    EXPECT_EQ(digits, "4321");
    pty.reader().pinPad().type("987654");
    ASSERT_GE(reader->GetKeyboardInput(6, 10, false, Bytes(), digits), 0);
    EXPECT_EQ(digits, "987654");
}

TEST_F(VirtualDp, PromptedPinEntryShowsThePromptThenTheIdleScreen) {
    pty.reader().pinPad().type("1234");
    std::vector<std::string> screens;
    pty.reader().setObserver([&](const ykvr::YkdpCommand& c) {
        if (c.code == 0x45) screens.push_back(pty.reader().lcd().textArt(8, 16, 80, 16));
    });
    Bytes pin;
    // Entry kind 1: "请输入密码" on the second line while the pad waits.
    ASSERT_GE(reader->PassGetInput(0, 10, 1, 0, "", pin), 0);
    EXPECT_EQ(std::string(pin.begin(), pin.end()), "1234");
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0], unifontArt({0x8BF7, 0x8F93, 0x5165, 0x5BC6, 0x7801}));
    // Afterwards: the idle screen, its first line from the second cell on.
    EXPECT_EQ(pty.reader().lcd().textArt(8, 0, 64, 16), unifontArt({0x6B22, 0x8FCE, 0x4F7F, 0x7528}));
    EXPECT_NE(pty.reader().lcd().textArt(8, 16, 64, 16).find("#"), std::string::npos) << "second idle line";
}

}  // namespace
