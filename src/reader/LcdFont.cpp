/*
 * Turns UTF-8 text into the glyph byte stream for the reader's LCD: the text is converted to GBK,
 * and each character is looked up in the generated fonts, reordered by displayOrder and appended.
 */
#include "reader/LcdFont.h"

#include "util/ErrorCodes.h"
#include "util/TextEncoding.h"

#include <utility>

// The glyph tables and their accessors are generated (tools/fontgen).

namespace yk::reader {

void displayOrder(const std::uint8_t* glyph, std::uint8_t* out, int size) {
    // Only whole 16-byte blocks are copied. For example, block bytes 0..15 come out as 0,2,...,14
    // followed by 1,3,...,15.
    for (int block = 0; block + 16 <= size; block += 16) {
        for (int i = 0; i < 8; ++i) {
            out[block + i] = glyph[block + 2 * i];
            out[block + 8 + i] = glyph[block + 2 * i + 1];
        }
    }
}

int renderLcdText(const std::string& utf8, Bytes& glyphs) {
    const std::string gbk = util::utf8ToGbk(utf8);
    if (gbk.empty()) {
        return err::NOT_GB2312;
    }
    Bytes stream;
    // Each GBK byte yields at most 16 output bytes: one ASCII byte gives 16, and a two-byte
    // character gives 32.
    stream.reserve(gbk.size() * 16);
    std::uint8_t ordered[32];
    for (std::size_t i = 0; i < gbk.size();) {
        const auto byte = static_cast<std::uint8_t>(gbk[i]);
        if (byte >= 0x20 && byte <= 0x7E) {
            displayOrder(asciiGlyph(byte), ordered, 16);
            stream.insert(stream.end(), ordered, ordered + 16);
            ++i;
            continue;
        }
        const std::uint8_t* glyph = nullptr;
        // A lead byte in the last position has no second byte and is rejected.
        if (i + 1 >= gbk.size() || !gb2312Glyph(byte, static_cast<std::uint8_t>(gbk[i + 1]), glyph)) {
            return err::NOT_GB2312;
        }
        displayOrder(glyph, ordered, 32);
        stream.insert(stream.end(), ordered, ordered + 32);
        i += 2;
    }
    glyphs = std::move(stream);
    return err::OK;
}

}  // namespace yk::reader
