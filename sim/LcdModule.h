#pragma once
// The reader's display: 128 x 64 monochrome pixels in 8 pages of 8 pixel
// rows. The host renders its text itself and sends glyph bitmaps (0x0011);
// the display also takes the fixed-message (0x0008), clear (0x0009) and
// backlight (0x000A) commands. After every change the screen can be written
// to a PNG file for a person to look at.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Module.h"

namespace ykvr {

namespace code {
constexpr std::uint16_t kLcdFixedMessage = 0x0008;
constexpr std::uint16_t kLcdClear = 0x0009;
constexpr std::uint16_t kLcdBacklight = 0x000A;
constexpr std::uint16_t kLcdText = 0x0011;
}  // namespace code

class LcdModule : public HandlerModule {
public:
    static constexpr int kWidth = 128;
    static constexpr int kHeight = 64;
    static constexpr int kTextRows = 4;      // text lines of 16 pixel rows
    static constexpr int kTextColumns = 16;  // cells of 8 pixel columns
    static constexpr int kPngScale = 4;      // the PNG is 512 x 256

    // A fixed message the host asked for (0x0008). The device's own message
    // fonts are not modelled: the request is logged, the screen stays as it is.
    struct FixedMessage {
        std::uint8_t row = 0;
        std::uint8_t column = 0;
        std::uint8_t number = 0;
        bool operator==(const FixedMessage& o) const {
            return row == o.row && column == o.column && number == o.number;
        }
    };

    LcdModule();

    // Pixel at (x, y), x 0..127 from the left, y 0..63 from the top; false
    // (dark) outside the screen.
    bool pixel(int x, int y) const;
    // The screen as text: one line per pixel row, '#' lit, '.' dark, each
    // line ending in '\n'. The window variant is clipped to the screen.
    std::string textArt() const;
    std::string textArt(int x, int y, int width, int height) const;

    // Draws 16-byte blocks side by side, the first with its top left pixel at
    // (x, y): each block is one 8 x 16 cell in the layout of 0x0011 (bytes
    // 0..7 the columns of the upper 8 pixel rows, bytes 8..15 those of the
    // lower 8, least significant bit at the top) and overwrites what is
    // there. Blocks from the right edge on are dropped, pixels below the
    // bottom cut off; a trailing part of fewer than 16 bytes is ignored.
    // Counts one change. Other devices with the same screen draw through it.
    void drawBlocks(int x, int y, const Bytes& blocks);

    // Darkens the whole screen (as 0x0009, but not logged as a host clear).
    void clear();
    // Counts the changes of the screen: text drawn, host clears, backlight
    // commands and clear().
    std::uint64_t changeCount() const;

    std::vector<FixedMessage> fixedMessages() const;  // 0x0008 requests, in order
    std::vector<std::uint8_t> clearRequests() const;  // the byte of every 0x0009
    // Last 0x000A byte (nullopt while never sent); the backlight is on
    // until the host turns it off.
    std::optional<std::uint8_t> backlight() const;
    bool backlightOn() const;

    // After every change the whole screen is rewritten to `path` (scaled
    // 4x, dark pixels on a pale green background, pale grey with the
    // backlight off); the file is replaced at once by a rename, so a reader
    // never sees half of it. The current screen is written right away. An
    // empty path stops the writing. Returns false when the write failed.
    bool setPngPath(std::string path);
    // Writes the screen to `path` the same way, once.
    bool writePng(const std::string& path) const;
    // Why the last PNG write failed (empty when the last one succeeded).
    std::string pngError() const;

private:
    using Screen = std::array<std::array<bool, kWidth>, kHeight>;

    void changed();  // with the lock held
    void drawBlocksLocked(int x, int y, const std::uint8_t* blocks, std::size_t count);
    bool writePngLocked(const std::string& path) const;
    std::string textArtLocked(int x, int y, int width, int height) const;

    Screen screen_{};
    std::uint64_t changes_ = 0;
    std::vector<FixedMessage> fixed_;
    std::vector<std::uint8_t> clears_;
    std::optional<std::uint8_t> backlight_;
    std::string pngPath_;
    mutable std::string pngError_;
};

}  // namespace ykvr
