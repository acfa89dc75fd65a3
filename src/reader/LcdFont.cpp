#include "reader/LcdFont.h"

// The glyph tables and their accessors are generated (tools/fontgen).

namespace yk::reader {

void displayOrder(const std::uint8_t* glyph, std::uint8_t* out, int size) {
    for (int block = 0; block + 16 <= size; block += 16) {
        for (int i = 0; i < 8; ++i) {
            out[block + i] = glyph[block + 2 * i];
            out[block + 8 + i] = glyph[block + 2 * i + 1];
        }
    }
}

}  // namespace yk::reader
