#pragma once
#include <cstdint>
#include <string>

#include "util/Bytes.h"

namespace yk::reader {

// The two built-in fonts of the reader's LCD, generated at build time from
// GNU Unifont (tools/fontgen). Glyphs are 16 rows high and laid out for
// page-addressed controllers: for each block of 8 columns, byte 2c holds
// rows 0-7 of column c and byte 2c+1 rows 8-15, least significant bit = top
// row.

// The 16-byte glyph (8 columns) of an ASCII character code. Printable ASCII
// (0x20..0x7E) has its glyph; every other code gives a blank glyph.
const std::uint8_t* asciiGlyph(std::uint8_t code);

// The 32-byte glyph (16 columns: left block in bytes 0-15, right block in
// bytes 16-31) of the GB2312 character first/second (both 0xA1..0xFE).
// False, glyph left as it was, for bytes outside 0xA1..0xFE and for codes
// GB2312 does not assign.
bool gb2312Glyph(std::uint8_t first, std::uint8_t second, const std::uint8_t*& glyph);

// The order the device takes a glyph in: each 16-byte block as its even
// bytes (0, 2, ..., 14: the upper rows of columns 0-7) followed by its odd
// bytes (1, 3, ..., 15: the lower rows). `size` is 16 (an ASCII glyph) or
// 32 (a GB2312 glyph, whose two halves are reordered each, left half
// first); out receives `size` bytes and must not overlap glyph.
void displayOrder(const std::uint8_t* glyph, std::uint8_t* out, int size);

// Renders a UTF-8 text for the LCD: the text is converted to GBK, each
// printable ASCII character contributes its 16 glyph bytes and each GB2312
// character its 32, all in display order. -46 (glyphs left alone) for an
// empty text, one that does not convert, or any character outside
// printable ASCII and GB2312 (the GBK-only codes included); else 0 and
// glyphs holds the stream.
int renderLcdText(const std::string& utf8, Bytes& glyphs);

}  // namespace yk::reader
