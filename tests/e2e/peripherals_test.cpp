// PIN pad, LCD, voice, magnetic stripe and QR module end to end: the
// exported functions against the virtual reader's peripherals.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Cipher.h"
#include "E2eSupport.h"
#include "LcdModule.h"
#include "PinPadModule.h"
#include "QrModule.h"
#include "support/Unifont.h"
#include "ykReader.h"

namespace {

using e2e::VirtualReaderTest;
using ykvr::Bytes;

// Reads pairs of hex digits. An odd last digit is dropped, and a non-hex pair makes std::stoul
// throw.
Bytes fromHex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

struct PeripheralsTest : VirtualReaderTest {
    // Master key 0 and work key 1 of the PIN pad, made active.
    const Bytes workKey = fromHex("0123456789ABCDEFFEDCBA9876543210");

    // Loads master key 0 as hex text and work key 1 as bytes, then activates that pair; decipher
    // depends on workKey being the active key.
    void loadKeys() {
        ASSERT_EQ(ykKeyPadDownLoadMasterKey(h(), 0, "00112233445566778899AABBCCDDEEFF"), 0);
        ASSERT_EQ(ykKeyPadDownLoadWorkKeyAsc(h(), 1, static_cast<int>(workKey.size()), workKey.data()), 0);
        ASSERT_EQ(ykKeyPadActiveKey(h(), 0, 1), 0);
    }

    // The PIN block a hex text carries, deciphered with the work key.
    Bytes decipher(const std::string& hex) {
        Bytes plain;
        // hex is the 16-digit text the PIN functions return, and its 8 bytes are deciphered with
        // DES in ECB mode. A failed decipher fails the test but still returns plain.
        EXPECT_TRUE(ykvr::desEcbDecrypt(workKey, fromHex(hex), plain));
        return plain;
    }
};

TEST_F(PeripheralsTest, TextAppearsOnTheLcdDrawnFromUnifont) {
    using yk::test::unifontPixels;
    std::vector<yk::test::GlyphPixels> glyphs;
    for (unsigned cp : {0x48u, 0x65u, 0x6Cu, 0x6Cu, 0x6Fu, 0x20u, 0x4E2Du, 0x6587u})  // "Hello 中文"
        glyphs.push_back(unifontPixels(cp));
    for (const auto& g : glyphs) ASSERT_EQ(g.size(), 16u) << "glyph missing from " << yk::test::unifontPath();
    // Glyphs are 8 pixels wide for the six ASCII characters and 16 for the two CJK ones: 48 + 32 =
    // 80.
    const int width = 6 * 8 + 2 * 16;

    char dir[] = "/tmp/yk-lcd-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string png = std::string(dir) + "/lcd.png";
    // Setting the path already writes the picture; the stat checks that the file exists before any
    // text is drawn.
    ASSERT_TRUE(vr().lcd().setPngPath(png));
    struct stat before {};
    ASSERT_EQ(stat(png.c_str(), &before), 0);

    // Text line 1, cell 2: pixel rows 16-31 from column 16 on.
    ASSERT_EQ(ykLcdDispInfo(h(), 1, 2, "Hello 中文"), 0);
    EXPECT_EQ(vr().lcd().textArt(16, 16, width, 16), yk::test::textArt(glyphs));
    // Every pixel of the 128 by 64 screen outside the 80 by 16 text box must stay off.
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 128; ++x) {
            if (y >= 16 && y < 32 && x >= 16 && x < 16 + width) continue;
            ASSERT_FALSE(vr().lcd().pixel(x, y)) << "stray pixel at " << x << "," << y;
        }
    }

    // The picture follows the screen.
    struct stat after {};
    ASSERT_EQ(stat(png.c_str(), &after), 0);
    EXPECT_GT(after.st_size, 0);
    // YK_KEEP_LCD_PNG names an extra file that keeps the picture after the test.
    if (const char* keep = std::getenv("YK_KEEP_LCD_PNG")) {
        vr().lcd().writePng(keep);
    }
    vr().lcd().setPngPath("");
    unlink(png.c_str());
    rmdir(dir);

    ASSERT_EQ(ykLcdClear(h(), 0), 0);
    EXPECT_FALSE(vr().lcd().pixel(17, 20));
    EXPECT_EQ(ykLcdCtlBackLight(h(), 0), 0);
    EXPECT_FALSE(vr().lcd().backlightOn());
    EXPECT_EQ(ykLcdDispFixedInfo(h(), 1, 2, 5), 0);
    ASSERT_EQ(vr().lcd().fixedMessages().size(), 1u);
    EXPECT_EQ(vr().lcd().fixedMessages()[0].number, 5);
    EXPECT_EQ(ykVoiceControl(h(), 3), 0);
    EXPECT_EQ(vr().device().voicePrompts(), std::vector<std::uint8_t>{3});
}

TEST_F(PeripheralsTest, LcdRefusesTextItCannotDraw) {
    EXPECT_EQ(ykLcdDispInfo(h(), 0, 0, "\xE4\xB8\x82"), -46);  // U+4E02: GBK has it, GB2312 does not
    EXPECT_EQ(ykLcdDispInfo(h(), 0, 0, ""), -46);
    EXPECT_EQ(ykLcdDispInfo(h(), 0, 0, nullptr), -46);
    // None of the three refused texts sends an LCD text command.
    EXPECT_EQ(vr().count(ykvr::code::kLcdText), 0u);
}

TEST_F(PeripheralsTest, PinTypedOnThePadComesBackEnciphered) {
    loadKeys();
    vr().pinPad().type("1234");
    char out[512];
    // The 'x' fill lets strlen show where the terminator was written.
    std::memset(out, 'x', sizeof out);
    // The 16 hex digits decipher to a block of 2, the PIN length 4, the digits 1234 and F padding.
    ASSERT_EQ(ykPassGetInput(h(), 30, 0, 0, "PIN:", out), 16);
    EXPECT_EQ(std::strlen(out), 16u);
    EXPECT_EQ(decipher(out), fromHex("241234FFFFFFFFFF"));
    ASSERT_EQ(vr().pinPad().entryRequests().size(), 1u);
    EXPECT_EQ(vr().pinPad().entryRequests()[0].seconds, 30);

    vr().pinPad().cancelNext();
    std::strcpy(out, "untouched");
    // A cancelled entry answers -49 and leaves out unwritten.
    EXPECT_EQ(ykPassGetInput(h(), 30, 0, 0, "PIN:", out), -49);
    EXPECT_STREQ(out, "untouched");

    // A missing output is refused before anyone is asked to type.
    vr().pinPad().type("5555");
    EXPECT_EQ(ykPassGetInput(h(), 30, 0, 0, "PIN:", nullptr), -8);
    // The typed 5555 is still pending, so the refusal came before any entry started.
    EXPECT_EQ(vr().pinPad().pendingEntries(), 1u);
}

TEST_F(PeripheralsTest, PinEnteredInTheClear) {
    vr().pinPad().type("4321");
    char out[256] = "";
    // The clear form returns the PIN's length and its digits as text; a timed-out entry answers
    // -50.
    EXPECT_EQ(ykPassGetInputExt(h(), 20, 0, 0, out), 4);
    EXPECT_STREQ(out, "4321");
    vr().pinPad().timeOutNext();
    EXPECT_EQ(ykPassGetInputExt(h(), 20, 0, 0, out), -50);
}

TEST_F(PeripheralsTest, PinStartedAndCollected) {
    loadKeys();
    vr().pinPad().type("987654", 1);
    ASSERT_EQ(ykPassIn(h(), 6, 2, "PIN:"), 0);
    ASSERT_EQ(vr().pinPad().entryRequests().size(), 1u);
    EXPECT_EQ(vr().pinPad().entryRequests()[0].p1, 1);  // the enciphered form

    char out[512] = "";
    // The first collect comes while the entry still runs and answers -52, with one star per digit.
    // The next returns 16 hex digits whose block reads 2, length 6, 987654 and F padding.
    EXPECT_EQ(ykPassGet(h(), out), -52);
    EXPECT_STREQ(out, "******");
    ASSERT_EQ(ykPassGet(h(), out), 16);
    EXPECT_EQ(decipher(out), fromHex("26987654FFFFFFFF"));

    // No entry any more: the text is still written, empty.
    std::strcpy(out, "stale");
    EXPECT_EQ(ykPassGet(h(), out), -51);
    EXPECT_STREQ(out, "");

    vr().pinPad().type("1111", 5);
    ASSERT_EQ(ykPassIn(h(), 6, 2, "PIN:"), 0);
    // Cancelling a started entry stops it on the pad.
    EXPECT_EQ(ykPassCancel(h()), 0);
    EXPECT_FALSE(vr().pinPad().entryRunning());
}

TEST_F(PeripheralsTest, KeysOfTheWrongSizeAreNotSent) {
    const Bytes twelve(12, 0x11);
    // A 12-byte key, a 4-digit hex key and a null key all answer -8.
    EXPECT_EQ(ykKeyPadDownLoadMasterKeyAsc(h(), 0, 12, twelve.data()), -8);
    EXPECT_EQ(ykKeyPadDownLoadWorkKey(h(), 1, "0011"), -8);
    EXPECT_EQ(ykKeyPadDownLoadMasterKeyAsc(h(), 0, 8, nullptr), -8);
    EXPECT_TRUE(vr().commands().empty());
}

TEST_F(PeripheralsTest, SwipeComesBackAsTaggedTracks) {
    vr().magStripe().queueSwipe("", "6222020200112233=4912", "");
    char out[278];
    ASSERT_EQ(ykReadMagCard(h(), 10, out), 0);
    // Empty tracks still get their tags.
    EXPECT_STREQ(out, "<TRACK1></TRACK1><TRACK2>6222020200112233=4912</TRACK2><TRACK3></TRACK3>");

    const std::string t1(79, 'B'), t2(40, '2'), t3(107, '3');
    vr().magStripe().queueSwipe(t1, t2, t3);
    ASSERT_EQ(ykReadMagCard(h(), 10, out), 0);
    // 79 + 40 + 107 = 226 characters plus 51 of tags give 277, which fits out's 278 bytes with the
    // terminator.
    EXPECT_EQ(std::strlen(out), 277u);

    vr().magStripe().queueRawAnswer(Bytes(228, 0));
    std::strcpy(out, "untouched");
    // A 228-byte answer of zeros gives -12 and leaves out as it was. The bad swipe and the zero
    // byte below answer -59, also without writing out.
    EXPECT_EQ(ykReadMagCard(h(), 10, out), -12);
    EXPECT_STREQ(out, "untouched");
    vr().magStripe().queueBadSwipe();
    EXPECT_EQ(ykReadMagCard(h(), 10, out), -59);
    // A zero byte inside a track would cut the text short.
    vr().magStripe().queueSwipe(Bytes{}, Bytes{'6', '2', 0x00, '2'}, Bytes{});
    EXPECT_EQ(ykReadMagCard(h(), 10, out), -59);
    EXPECT_STREQ(out, "untouched");
}

TEST_F(PeripheralsTest, QrModuleOfTheLastOpenedReader) {
    const std::string link = "https://pay.example.invalid/?id=42";
    vr().qr().queueScan(link);
    unsigned char code[7089];
    // The QR functions take no handle and work on the reader opened last. The return is the length
    // of the scanned text.
    ASSERT_EQ(ykQRCodeOprate(5, code), static_cast<int>(link.size()));
    EXPECT_EQ(std::string(code, code + link.size()), link);
    EXPECT_EQ(ykQRCodeOprate(5, code), -56);  // nothing scanned in time

    const Bytes shown = {'4', '2'};
    EXPECT_EQ(ykQRCodeShow(1, 2, shown.data()), 0);
    EXPECT_EQ(ykQRCodeShow(1, -1, shown.data()), -8);
    EXPECT_EQ(ykQRCodeSetLed(1), 0);
    // The LED value 1 reaches the reader under 0xC175, and the shown bytes are sent under 0xC171.
    EXPECT_EQ(vr().qr().lastSetting(0xC175), std::optional<std::uint8_t>(1));
    ASSERT_EQ(vr().qr().commands(0xC171).size(), 1u);
    EXPECT_EQ(vr().qr().commands(0xC171)[0].bytes, shown);

    // A second reader opened later takes the QR functions; once it is
    // closed they answer -11, although the first is still open.
    ykvr::PtyReader other;
    uint64_t second = 0;
    ASSERT_EQ(ykDevOpen(other.path().c_str(), "115200", &second), 0);
    other.reader().qr().queueScan(std::string("other"));
    // The scan now comes from the second reader's queue: 5 is the length of "other".
    EXPECT_EQ(ykQRCodeOprate(5, code), 5);
    ASSERT_EQ(ykDevClose(static_cast<int64_t>(second)), 0);
    EXPECT_EQ(ykQRCodeOprate(5, code), -11);
    EXPECT_EQ(ykQRCodeSetLed(0), -11);
    // The first reader itself still answers through its handle.
    EXPECT_EQ(ykVoiceControl(h(), 1), 0);
}

}  // namespace
