// Build-time generator of the two built-in LCD fonts.
//
//   FontGen <unifont.hex> <output.cpp>
//
// Reads GNU Unifont's hex glyphs ("CODEPOINT:HEX", 32 hex digits for an
// 8-wide glyph of 16 rows, 64 for a 16-wide one; one bit per pixel, most
// significant bit leftmost) and writes a C++ source with
// - the ASCII font: 256 glyphs of 16 bytes by character code, printable
//   ASCII (0x20..0x7E) from Unifont, every other code blank;
// - the GB2312 font: 94 x 94 glyphs of 32 bytes, index
//   (first - 0xA1) * 94 + (second - 0xA1), each code mapped to Unicode by
//   iconv; codes GB2312 leaves unassigned are blank and marked absent. A
//   code whose Unicode glyph is only 8 wide in Unifont is centred in the
//   16 columns (columns 4..11);
// - a bitmap of the GB2312 codes that exist.
//
// Glyphs are stored for page-addressed LCD controllers: per 8-column block,
// byte 2c holds rows 0-7 of column c and byte 2c+1 rows 8-15, least
// significant bit = top row; a 16-wide glyph is the left block (bytes 0-15)
// followed by the right block (bytes 16-31).
//
// The tables get internal linkage in the output; the output also defines the
// accessors declared in reader/LcdFont.h.
#include <iconv.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kRows = 16;
constexpr int kRowsPerCode = 94;
constexpr int kGbCodes = kRowsPerCode * kRowsPerCode;

// One Unifont glyph: 16 rows of up to 16 pixels, leftmost pixel in bit 15
// of the row (an 8-wide glyph has its pixels in bits 15..8).
struct Glyph {
    int width = 0;
    std::uint16_t rows[kRows] = {};
};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool parseLine(const std::string& line, std::uint32_t& codePoint, Glyph& glyph) {
    const auto colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    codePoint = 0;
    for (std::size_t i = 0; i < colon; ++i) {
        const int d = hexDigit(line[i]);
        if (d < 0) return false;
        codePoint = codePoint * 16 + static_cast<std::uint32_t>(d);
    }
    std::string bits = line.substr(colon + 1);
    while (!bits.empty() && (bits.back() == '\r' || bits.back() == ' ')) bits.pop_back();
    int digitsPerRow;
    if (bits.size() == 32) {
        glyph.width = 8;
        digitsPerRow = 2;
    } else if (bits.size() == 64) {
        glyph.width = 16;
        digitsPerRow = 4;
    } else {
        return false;
    }
    for (int r = 0; r < kRows; ++r) {
        std::uint32_t row = 0;
        for (int k = 0; k < digitsPerRow; ++k) {
            const int d = hexDigit(bits[static_cast<std::size_t>(r * digitsPerRow + k)]);
            if (d < 0) return false;
            row = row * 16 + static_cast<std::uint32_t>(d);
        }
        if (glyph.width == 8) row <<= 8;
        glyph.rows[r] = static_cast<std::uint16_t>(row);
    }
    return true;
}

// Writes the 8 columns starting at column `first` (0 = leftmost of the 16)
// as a 16-byte block in the controller layout.
void columnBlock(const Glyph& glyph, int first, std::uint8_t* out) {
    for (int c = 0; c < 8; ++c) {
        const int bit = 15 - (first + c);
        std::uint8_t upper = 0, lower = 0;
        for (int r = 0; r < 8; ++r) {
            upper |= static_cast<std::uint8_t>(((glyph.rows[r] >> bit) & 1u) << r);
            lower |= static_cast<std::uint8_t>(((glyph.rows[r + 8] >> bit) & 1u) << r);
        }
        out[2 * c] = upper;
        out[2 * c + 1] = lower;
    }
}

// Maps a two-byte GB2312 (EUC-CN) code to its Unicode code point; false
// when GB2312 has no character at that code.
bool gb2312ToUnicode(iconv_t cd, unsigned first, unsigned second, std::uint32_t& codePoint) {
    char in[2] = {static_cast<char>(first), static_cast<char>(second)};
    unsigned char out[8] = {};
    char* inPtr = in;
    char* outPtr = reinterpret_cast<char*>(out);
    std::size_t inLeft = sizeof in, outLeft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const std::size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    if (done == static_cast<std::size_t>(-1) || inLeft != 0 || sizeof out - outLeft != 4) return false;
    codePoint = (std::uint32_t{out[0]} << 24) | (std::uint32_t{out[1]} << 16) |
                (std::uint32_t{out[2]} << 8) | std::uint32_t{out[3]};
    return true;
}

void writeBytes(std::ostream& out, const std::uint8_t* data, int count) {
    char text[8];
    for (int i = 0; i < count; ++i) {
        std::snprintf(text, sizeof text, "0x%02x,", data[i]);
        out << text;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " <unifont.hex> <output.cpp>\n";
        return 2;
    }
    std::ifstream hex(argv[1]);
    if (!hex) {
        std::cerr << argv[0] << ": cannot read " << argv[1]
                  << " (Debian package: unifont)\n";
        return 1;
    }
    std::unordered_map<std::uint32_t, Glyph> glyphs;
    std::string line;
    int lineNo = 0;
    while (std::getline(hex, line)) {
        ++lineNo;
        if (line.empty() || line[0] == '#') continue;
        std::uint32_t codePoint;
        Glyph glyph;
        if (!parseLine(line, codePoint, glyph)) {
            std::cerr << argv[1] << ":" << lineNo << ": not a glyph line\n";
            return 1;
        }
        glyphs[codePoint] = glyph;
    }

    std::vector<std::uint8_t> ascii(256 * 16, 0);
    for (std::uint32_t code = 0x20; code <= 0x7E; ++code) {
        const auto it = glyphs.find(code);
        if (it == glyphs.end() || it->second.width != 8) {
            std::cerr << argv[0] << ": no 8-wide glyph for U+" << std::hex << code << "\n";
            return 1;
        }
        columnBlock(it->second, 0, &ascii[code * 16]);
    }

    iconv_t cd = iconv_open("UCS-4BE", "GB2312");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::perror("iconv_open GB2312 -> UCS-4BE");
        return 1;
    }
    std::vector<std::uint8_t> gb(static_cast<std::size_t>(kGbCodes) * 32, 0);
    std::vector<std::uint8_t> present((kGbCodes + 7) / 8, 0);
    int assigned = 0;
    for (int i = 0; i < kGbCodes; ++i) {
        const unsigned first = 0xA1 + static_cast<unsigned>(i / kRowsPerCode);
        const unsigned second = 0xA1 + static_cast<unsigned>(i % kRowsPerCode);
        std::uint32_t codePoint;
        if (!gb2312ToUnicode(cd, first, second, codePoint)) continue;
        const auto it = glyphs.find(codePoint);
        if (it == glyphs.end()) {
            std::cerr << argv[0] << ": GB2312 " << std::hex << first << second
                      << " is U+" << codePoint << ", which has no glyph in " << argv[1] << "\n";
            iconv_close(cd);
            return 1;
        }
        Glyph glyph = it->second;
        if (glyph.width == 8) {
            for (auto& row : glyph.rows) row = static_cast<std::uint16_t>(row >> 4);
        }
        std::uint8_t* out = &gb[static_cast<std::size_t>(i) * 32];
        columnBlock(glyph, 0, out);
        columnBlock(glyph, 8, out + 16);
        present[static_cast<std::size_t>(i / 8)] |= static_cast<std::uint8_t>(1u << (i % 8));
        ++assigned;
    }
    iconv_close(cd);
    if (assigned == 0) {
        std::cerr << argv[0] << ": iconv mapped no GB2312 code\n";
        return 1;
    }

    std::ostringstream out;
    out << "// Generated by tools/fontgen/FontGen.cpp from " << argv[1] << "; do not edit.\n"
        << "#include \"reader/LcdFont.h\"\n\n"
        << "namespace yk::reader {\n\nnamespace {\n\n"
        << "// ASCII font, 16 bytes per character code.\n"
        << "const std::uint8_t kAsciiFont[256 * 16] = {\n";
    for (int code = 0; code < 256; ++code) {
        writeBytes(out, &ascii[static_cast<std::size_t>(code) * 16], 16);
        out << "\n";
    }
    out << "};\n\n"
        << "// GB2312 font (" << assigned << " assigned codes), 32 bytes per code,\n"
        << "// index (first - 0xA1) * 94 + (second - 0xA1).\n"
        << "const std::uint8_t kGb2312Font[94 * 94 * 32] = {\n";
    for (int i = 0; i < kGbCodes; ++i) {
        writeBytes(out, &gb[static_cast<std::size_t>(i) * 32], 32);
        out << "\n";
    }
    out << "};\n\n"
        << "// Bit i (byte i / 8, bit i % 8) set when GB2312 assigns the code of index i.\n"
        << "const std::uint8_t kGb2312Present[" << present.size() << "] = {\n";
    for (std::size_t i = 0; i < present.size(); i += 32) {
        writeBytes(out, &present[i], static_cast<int>(std::min<std::size_t>(32, present.size() - i)));
        out << "\n";
    }
    out << "};\n\n}  // namespace\n\n"
        << "const std::uint8_t* asciiGlyph(std::uint8_t code) {\n"
        << "    return &kAsciiFont[static_cast<unsigned>(code) * 16];\n"
        << "}\n\n"
        << "bool gb2312Glyph(std::uint8_t first, std::uint8_t second, const std::uint8_t*& glyph) {\n"
        << "    if (first < 0xA1 || first > 0xFE || second < 0xA1 || second > 0xFE) return false;\n"
        << "    const unsigned index = (first - 0xA1u) * 94u + (second - 0xA1u);\n"
        << "    if (!(kGb2312Present[index / 8] & (1u << (index % 8)))) return false;\n"
        << "    glyph = &kGb2312Font[index * 32];\n"
        << "    return true;\n"
        << "}\n\n"
        << "}  // namespace yk::reader\n";

    // Write through a temporary so that a failed run leaves no partial output.
    const std::string target = argv[2];
    const std::string temp = target + ".tmp";
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        file << out.str();
        if (!file.flush()) {
            std::cerr << argv[0] << ": cannot write " << temp << "\n";
            return 1;
        }
    }
    if (std::rename(temp.c_str(), target.c_str()) != 0) {
        std::perror(("rename " + temp).c_str());
        return 1;
    }
    return 0;
}
