#pragma once
// GNU Unifont read straight from its hex file, so that the LCD output of
// the library and of the virtual reader is checked against the source the
// fonts are made from, not against the library's own tables.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace yk::test {

// YK_UNIFONT_HEX when set, else the Debian location.
inline std::string unifontPath() {
    const char* path = std::getenv("YK_UNIFONT_HEX");
    return path ? path : "/usr/share/unifont/unifont.hex";
}

// pixels[row][column] of one glyph: 16 rows, 8 or 16 columns.
using GlyphPixels = std::vector<std::vector<bool>>;

// The Unifont glyph of a code point; empty when the file has none.
inline GlyphPixels unifontPixels(unsigned codePoint) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%04X:", codePoint);
    std::ifstream file(unifontPath());
    std::string line;
    while (std::getline(file, line)) {
        if (line.rfind(prefix, 0) != 0) continue;
        const std::string bits = line.substr(line.find(':') + 1, 64);
        const std::size_t width = bits.size() / 4;  // 16 rows, 4 bits per digit
        GlyphPixels pixels(16, std::vector<bool>(width));
        for (std::size_t r = 0; r < 16; ++r) {
            const unsigned long row = std::stoul(bits.substr(r * width / 4, width / 4), nullptr, 16);
            for (std::size_t c = 0; c < width; ++c) pixels[r][c] = (row >> (width - 1 - c)) & 1;
        }
        return pixels;
    }
    return {};
}

// The bytes a page-addressed LCD takes for a glyph, block of 8 columns by
// block: the upper page (rows 0-7) of the block's columns, then the lower
// page (rows 8-15); top row in bit 0.
inline std::vector<std::uint8_t> pageBytes(const GlyphPixels& pixels) {
    std::vector<std::uint8_t> out;
    if (pixels.empty()) return out;
    const std::size_t width = pixels[0].size();
    for (std::size_t block = 0; block < width; block += 8) {
        for (int page = 0; page < 2; ++page) {
            for (std::size_t c = block; c < block + 8; ++c) {
                std::uint8_t byte = 0;
                for (int r = 0; r < 8; ++r) {
                    if (c < width && pixels[page * 8 + r][c]) byte |= static_cast<std::uint8_t>(1u << r);
                }
                out.push_back(byte);
            }
        }
    }
    return out;
}

// A line of glyphs side by side as text art: 16 lines of '#' (lit) and
// '.' (dark), each ending in '\n'.
inline std::string textArt(const std::vector<GlyphPixels>& glyphs) {
    std::string art;
    for (int r = 0; r < 16; ++r) {
        for (const GlyphPixels& g : glyphs) {
            for (bool on : g[r]) art += on ? '#' : '.';
        }
        art += '\n';
    }
    return art;
}

}  // namespace yk::test
