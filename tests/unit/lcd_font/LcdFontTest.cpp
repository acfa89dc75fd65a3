#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "reader/LcdFont.h"
#include "support/Unifont.h"

using namespace yk::reader;
using yk::test::unifontPath;
using yk::test::unifontPixels;

namespace {

// A pixel as the LCD layout stores it: column c of block c / 8, byte 2c
// (rows 0-7) or 2c+1 (rows 8-15) of that block, top row in bit 0.
bool storedPixel(const std::uint8_t* glyph, int row, int column) {
    const int byte = (column / 8) * 16 + (column % 8) * 2 + row / 8;
    return (glyph[byte] >> (row % 8)) & 1;
}

// Every pixel of a stored glyph against the Unifont glyph, drawn `offset`
// columns to the right; stored columns outside the Unifont glyph are blank.
void expectSameGlyph(const std::uint8_t* glyph, int columns,
                     const std::vector<std::vector<bool>>& pixels, int offset) {
    ASSERT_EQ(pixels.size(), 16u) << "glyph missing from " << unifontPath();
    const int width = static_cast<int>(pixels[0].size());
    for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < columns; ++c) {
            const int source = c - offset;
            const bool expected = source >= 0 && source < width && pixels[r][source];
            EXPECT_EQ(storedPixel(glyph, r, c), expected) << "row " << r << " column " << c;
        }
    }
}

bool isBlank(const std::uint8_t* glyph, int size) {
    for (int i = 0; i < size; ++i) {
        if (glyph[i] != 0) return false;
    }
    return true;
}

TEST(LcdFontTest, AsciiGlyphsAreUnifontsPrintableCharacters) {
    for (const unsigned char c : {'A', 'g', '0', '~', '!'}) {
        SCOPED_TRACE(std::string("character ") + static_cast<char>(c));
        expectSameGlyph(asciiGlyph(c), 8, unifontPixels(c), 0);
    }
}

TEST(LcdFontTest, AsciiCodesOutsidePrintableAreBlank) {
    for (const unsigned code : {0x00u, 0x0Au, 0x1Fu, 0x20u, 0x7Fu, 0x80u, 0xA1u, 0xFFu}) {
        EXPECT_TRUE(isBlank(asciiGlyph(static_cast<std::uint8_t>(code)), 16)) << std::hex << code;
    }
}

TEST(LcdFontTest, Gb2312GlyphsAreUnifontsGlyphOfTheMappedCharacter) {
    // 0xB0A1 is U+554A (啊), 16 wide in Unifont. 0xA8A1 is U+0101 (ā), of
    // which Unifont has only an 8-wide glyph: it is centred (columns 4-11).
    struct Case {
        std::uint8_t first, second;
        unsigned codePoint;
        int offset;
    };
    for (const Case& k : {Case{0xB0, 0xA1, 0x554A, 0}, Case{0xA8, 0xA1, 0x0101, 4}}) {
        SCOPED_TRACE(testing::Message() << std::hex << "U+" << k.codePoint);
        const std::uint8_t* glyph = nullptr;
        ASSERT_TRUE(gb2312Glyph(k.first, k.second, glyph));
        expectSameGlyph(glyph, 16, unifontPixels(k.codePoint), k.offset);
    }
}

TEST(LcdFontTest, CodesGb2312LacksAreRefused) {
    // 0xAAA1: an unassigned row; 0xD7FA: past the last character of row 55;
    // the rest: bytes outside 0xA1..0xFE.
    const std::uint8_t sentinel[1] = {0};
    for (const unsigned code : {0xAAA1u, 0xD7FAu, 0xA0A1u, 0xB0A0u, 0xFFA1u, 0xB0FFu, 0x4141u}) {
        const std::uint8_t* glyph = sentinel;
        EXPECT_FALSE(gb2312Glyph(code >> 8, code & 0xFF, glyph)) << std::hex << code;
        EXPECT_EQ(glyph, sentinel) << std::hex << code;
    }
    // The first and last assigned codes are there.
    for (const unsigned code : {0xA1A1u, 0xD7F9u, 0xF7FEu}) {
        const std::uint8_t* glyph = nullptr;
        EXPECT_TRUE(gb2312Glyph(code >> 8, code & 0xFF, glyph)) << std::hex << code;
        EXPECT_NE(glyph, nullptr) << std::hex << code;
    }
}

TEST(LcdFontTest, DisplayOrderIsUpperRowsThenLowerRowsPerBlock) {
    // Per 16-byte block: columns 0-7 of rows 0-7, then columns 0-7 of rows
    // 8-15, each byte top row in bit 0.
    const auto check = [](const std::uint8_t* glyph, int size, const std::vector<std::vector<bool>>& pixels) {
        ASSERT_EQ(pixels.size(), 16u);
        std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
        displayOrder(glyph, out.data(), size);
        for (int block = 0; block < size / 16; ++block) {
            for (int half = 0; half < 2; ++half) {
                for (int c = 0; c < 8; ++c) {
                    std::uint8_t expected = 0;
                    for (int r = 0; r < 8; ++r) {
                        if (pixels[half * 8 + r][block * 8 + c]) expected |= 1u << r;
                    }
                    EXPECT_EQ(out[block * 16 + half * 8 + c], expected)
                        << "block " << block << " half " << half << " column " << c;
                }
            }
        }
    };
    {
        SCOPED_TRACE("A");
        check(asciiGlyph('A'), 16, unifontPixels('A'));
    }
    {
        SCOPED_TRACE("0xB0A1");
        const std::uint8_t* glyph = nullptr;
        ASSERT_TRUE(gb2312Glyph(0xB0, 0xA1, glyph));
        check(glyph, 32, unifontPixels(0x554A));
    }
}

}  // namespace
