// The virtual reader's display against hand-written command data: glyph
// placement and bit order, clipping, malformed data, and the PNG picture.

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <vector>

#include "unit/sim/SimTestUtil.h"

using namespace simtest;
using ykvr::LcdModule;
using ykvr::VirtualReader;

namespace {

// A cell whose upper page is a diagonal (bit i in column i) and whose lower
// page has column 0 full and both end bits of column 7 lit: every mix-up of
// bit order, column order or page order draws something else.
const Bytes kBlock = hx("01 02 04 08 10 20 40 80  FF 00 00 00 00 00 00 81");
// Bit 0 of each byte is the top row of its 8-row page and byte i is column i. So 01 lights (0,0)
// and 80 lights (7,7) in the upper page. FF lights all of column 0 in rows 8 to 15, and 81 lights
// column 7 in rows 8 and 15 only.
const std::string kBlockArt =
    "#.......\n"
    ".#......\n"
    "..#.....\n"
    "...#....\n"
    "....#...\n"
    ".....#..\n"
    "......#.\n"
    ".......#\n"
    "#......#\n"
    "#.......\n"
    "#.......\n"
    "#.......\n"
    "#.......\n"
    "#.......\n"
    "#.......\n"
    "#......#\n";
// Eight diagonal pixels, plus eight in the lower half of column 0, plus two at the ends of column
// 7, gives 18.
constexpr std::size_t kBlockLit = 18;

// Command data is the line byte, the cell byte, then 16 bytes per block. For example,
// textCommand(1, 2, 1) is 18 bytes.
Bytes textCommand(std::uint8_t row, std::uint8_t column, std::size_t blocks) {
    Bytes d{row, column};
    for (std::size_t i = 0; i < blocks; ++i) d = cat(d, kBlock);
    return d;
}

// Only '#' is counted, so the '.' cells and the newlines of the art never add to the total.
std::size_t litPixels(const std::string& art) { return static_cast<std::size_t>(std::count(art.begin(), art.end(), '#')); }

}  // namespace

TEST(SimLcd, GlyphBlocksArePlacedCellByCellAndClippedAtTheRightEdge) {
    struct Case {
        const char* name;
        std::uint8_t row, column;
        std::size_t blocks;
        // The screen has 16 cells per line. Starting at cell 14 with three blocks draws cells 14
        // and 15 and drops the third block, so drawn is 2.
        std::size_t drawn;  // cells that must show the block, from `column` on
    } cases[] = {
        {"one cell inside", 1, 2, 1, 1},
        {"a 16x16 glyph: two cells", 0, 0, 2, 2},
        {"last cell, second block dropped", 0, 15, 2, 1},
        {"bottom line, three blocks from cell 14", 3, 14, 3, 2},
        {"a whole line", 2, 0, 16, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualReader vr;
        auto a = ask(vr, 0x0011, 0x21, textCommand(c.row, c.column, c.blocks));
        ASSERT_TRUE(a.wellFormed);
        EXPECT_EQ(a.status, 0x0000);
        for (std::size_t k = 0; k < c.drawn; ++k)
            EXPECT_EQ(vr.lcd().textArt(int(c.column + k) * 8, c.row * 16, 8, 16), kBlockArt) << "cell " << k;
        // Nothing else lit: no wrap to the start of the line or the next line.
        EXPECT_EQ(litPixels(vr.lcd().textArt()), c.drawn * kBlockLit);
        // One command counts as one change, however many cells it draws.
        EXPECT_EQ(vr.lcd().changeCount(), 1u);
    }
}

TEST(SimLcd, TextArtLayoutAndPixelAgree) {
    VirtualReader vr;
    ASSERT_EQ(ask(vr, 0x0011, 1, textCommand(0, 0, 1)).status, 0x0000);
    const std::string art = vr.lcd().textArt();
    // There are 64 rows, each with 128 columns plus a newline, so 8256 characters.
    ASSERT_EQ(art.size(), 64u * 129u);
    for (int y = 0; y < 64; ++y) {
        EXPECT_EQ(art[y * 129 + 128], '\n');
        for (int x = 0; x < 128; ++x)
            ASSERT_EQ(art[y * 129 + x] == '#', vr.lcd().pixel(x, y)) << x << "," << y;
    }
    // (7, 7) is the end of the diagonal; pixels outside 0..127 read as dark instead of failing.
    EXPECT_TRUE(vr.lcd().pixel(7, 7));
    EXPECT_FALSE(vr.lcd().pixel(7, 6));
    EXPECT_FALSE(vr.lcd().pixel(-1, 0));
    EXPECT_FALSE(vr.lcd().pixel(128, 0));
}

TEST(SimLcd, DrawingOverwritesClearAndBacklightAreChangesFixedMessagesAreNot) {
    VirtualReader vr;
    auto& lcd = vr.lcd();
    ASSERT_EQ(ask(vr, 0x0011, 1, cat(hx("01 03"), Bytes(16, 0xFF))).status, 0x0000);
    ASSERT_EQ(litPixels(lcd.textArt()), 128u);
    // The cell's dark bits darken what was lit before.
    ASSERT_EQ(ask(vr, 0x0011, 2, textCommand(1, 3, 1)).status, 0x0000);
    EXPECT_EQ(lcd.textArt(24, 16, 8, 16), kBlockArt);
    // Only the block's 18 pixels remain, so its zero bits clear pixels instead of being OR-ed over
    // the old cell.
    EXPECT_EQ(litPixels(lcd.textArt()), kBlockLit);

    // A fixed message is only recorded. The pixels and the change count stay as they were.
    EXPECT_EQ(ask(vr, 0x0008, 3, hx("02 05 07")).status, 0x0000);
    EXPECT_EQ(lcd.changeCount(), 2u);
    EXPECT_EQ(litPixels(lcd.textArt()), kBlockLit);
    ASSERT_EQ(lcd.fixedMessages().size(), 1u);
    EXPECT_EQ(lcd.fixedMessages()[0], (LcdModule::FixedMessage{2, 5, 7}));

    // With no backlight command received yet, the backlight reads as on.
    EXPECT_FALSE(lcd.backlight().has_value());
    EXPECT_TRUE(lcd.backlightOn());
    EXPECT_EQ(ask(vr, 0x000A, 4, hx("00")).status, 0x0000);
    EXPECT_EQ(lcd.backlight(), std::uint8_t{0});
    EXPECT_FALSE(lcd.backlightOn());
    EXPECT_EQ(lcd.changeCount(), 3u);

    // Clear wipes every pixel, keeps its argument byte in clearRequests, and counts as a change.
    EXPECT_EQ(ask(vr, 0x0009, 5, hx("01")).status, 0x0000);
    EXPECT_EQ(litPixels(lcd.textArt()), 0u);
    EXPECT_EQ(lcd.clearRequests(), (std::vector<std::uint8_t>{0x01}));
    EXPECT_EQ(lcd.changeCount(), 4u);
}

TEST(SimLcd, MalformedDataIsRefusedAndChangesNothing) {
    struct Case {
        const char* name;
        std::uint16_t code;
        Bytes data;
    } cases[] = {
        {"text without data", 0x0011, {}},
        {"text without glyph bytes", 0x0011, hx("00 00")},
        {"text with 15 glyph bytes", 0x0011, cat(hx("00 00"), Bytes(15, 0xFF))},
        {"text with 17 glyph bytes", 0x0011, cat(hx("00 00"), Bytes(17, 0xFF))},
        {"text on line 4", 0x0011, cat(hx("04 00"), Bytes(16, 0xFF))},
        {"text in cell 16", 0x0011, cat(hx("00 10"), Bytes(16, 0xFF))},
        {"fixed message of 2 bytes", 0x0008, hx("01 02")},
        {"fixed message of 4 bytes", 0x0008, hx("01 02 03 04")},
        {"clear without its byte", 0x0009, {}},
        {"backlight of 2 bytes", 0x000A, hx("01 01")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualReader vr;
        auto a = ask(vr, c.code, 0x30, c.data);
        ASSERT_TRUE(a.wellFormed);
        // Each case uses a fresh reader and is refused with 0x1002. Text needs exactly 16 glyph
        // bytes per block, a line of 0..3 and a cell of 0..15. Fixed message takes exactly 3
        // bytes, and clear and backlight take 1 byte each.
        EXPECT_EQ(a.status, 0x1002);
        EXPECT_EQ(vr.lcd().changeCount(), 0u);
        EXPECT_EQ(litPixels(vr.lcd().textArt()), 0u);
        EXPECT_TRUE(vr.lcd().fixedMessages().empty());
        EXPECT_TRUE(vr.lcd().clearRequests().empty());
        EXPECT_FALSE(vr.lcd().backlight().has_value());
    }
}

namespace {

struct Picture {
    bool ok = false;
    unsigned width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    // Pixels are packed row by row, 3 bytes each. For example, (x, y) = (2, 1) in a 512-wide
    // picture starts at byte (512 + 2) * 3 = 1542.
    const std::uint8_t* at(unsigned x, unsigned y) const { return &rgb[(y * width + x) * 3]; }
};

// Asking for PNG_FORMAT_RGB makes libpng convert any stored format to 8-bit RGB. ok stays false if
// the file can't be opened or decoded.
Picture readPng(const std::string& path) {
    Picture p;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return p;
    image.format = PNG_FORMAT_RGB;
    p.width = image.width;
    p.height = image.height;
    p.rgb.resize(PNG_IMAGE_SIZE(image));
    // Stride 0 means rows are packed with no padding, and the null colormap and background are not
    // needed for RGB output.
    p.ok = png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return p;
}

// Returns every entry except "." and "..", in readdir order, or an empty list if the directory
// can't be opened.
std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

}  // namespace

TEST(SimLcd, ScreenIsRewrittenAsAScaledPngAfterEveryChange) {
    std::string dir = ::testing::TempDir() + "yklcdXXXXXX";
    // mkdtemp replaces the XXXXXX in place in dir's buffer, so dir then names the new directory.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string path = dir + "/screen.png";

    VirtualReader vr;
    ASSERT_TRUE(vr.lcd().setPngPath(path)) << vr.lcd().pngError();
    // setPngPath writes the picture straight away, before any command is sent.
    Picture blank = readPng(path);  // written at once
    ASSERT_TRUE(blank.ok);

    ASSERT_EQ(ask(vr, 0x0011, 1, textCommand(1, 2, 1)).status, 0x0000);
    Picture p = readPng(path);
    ASSERT_TRUE(p.ok);
    // The 128 x 64 screen is drawn at 4 times its size, giving 512 x 256.
    EXPECT_EQ(p.width, 512u);
    EXPECT_EQ(p.height, 256u);
    // Screen pixel (16, 16) is lit, (17, 16) dark; each is a 4 x 4 square.
    const std::uint8_t* ink = p.at(16 * 4 + 3, 16 * 4 + 3);
    const std::uint8_t* paper = p.at(17 * 4, 16 * 4);
    EXPECT_LT(ink[0] + ink[1] + ink[2], 3 * 0x60);
    EXPECT_GT(paper[0] + paper[1] + paper[2], 3 * 0xA0);
    EXPECT_GT(paper[1], paper[0] + 0x10);  // backlit: greenish
    // The background of the blank picture matches the paper here, so drawing changes only the lit
    // pixels.
    EXPECT_EQ(std::vector<std::uint8_t>(blank.at(16 * 4, 16 * 4), blank.at(16 * 4, 16 * 4) + 3),
              std::vector<std::uint8_t>(paper, paper + 3));

    ASSERT_EQ(ask(vr, 0x000A, 2, hx("00")).status, 0x0000);
    Picture off = readPng(path);
    ASSERT_TRUE(off.ok);
    const std::uint8_t* grey = off.at(0, 0);
    // With the backlight off, the background is a neutral grey with all three channels equal.
    EXPECT_EQ(grey[0], grey[1]);
    EXPECT_EQ(grey[1], grey[2]);
    EXPECT_LT(off.at(16 * 4, 16 * 4)[0], 0x60);  // the text is still there

    ASSERT_EQ(ask(vr, 0x0009, 3, hx("00")).status, 0x0000);
    Picture cleared = readPng(path);
    ASSERT_TRUE(cleared.ok);
    // After the clear, the former ink square shows the same grey as the corner.
    EXPECT_EQ(cleared.at(16 * 4, 16 * 4)[0], grey[0]);

    // Only the picture itself remains: the temporary files were renamed.
    EXPECT_EQ(filesIn(dir), std::vector<std::string>{"screen.png"});

    // Fails because the parent directory does not exist, and pngError then holds a message.
    EXPECT_FALSE(vr.lcd().setPngPath(dir + "/missing/screen.png"));
    EXPECT_FALSE(vr.lcd().pngError().empty());
    // The file is removed first, because rmdir only removes an empty directory.
    unlink(path.c_str());
    rmdir(dir.c_str());
}
