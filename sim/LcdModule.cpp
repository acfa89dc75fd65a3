/*
 * Keeps the 128 x 64 screen as a grid of booleans, updated by the four host command handlers and
 * by drawBlocks and clear. Every change goes through changed(), which counts it and, while a PNG
 * path is set, rewrites the whole picture at once. The handlers call changed() and
 * drawBlocksLocked without taking the lock, so they rely on being run with it held; the public
 * accessors take it themselves. PNG failures never fail a command: they only leave a message in
 * pngError_.
 */
#include "LcdModule.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ykvr {

namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

// Set pixels are painted in kInk; the background is kBacklit or kUnlit depending on the last
// backlight byte.
constexpr Rgb kInk{0x1E, 0x28, 0x1E};
constexpr Rgb kBacklit{0xC6, 0xE8, 0xA8};  // pale green
constexpr Rgb kUnlit{0xC8, 0xC8, 0xC8};    // pale grey

}  // namespace

LcdModule::LcdModule() {
    on(code::kLcdText, [this](const Request& r) {
        const Bytes& d = r.data;
        if (d.size() < 2) return Response::error(status::kParameterError);
        const std::size_t glyphBytes = d.size() - 2;
        // Row and column count text cells, not pixels: row 1, column 3 puts the first cell's
        // top-left pixel at (24, 16).
        const int row = d[0], column = d[1];
        // The glyph part must hold at least one whole 16-byte cell; row is at most 3 and column at
        // most 15, and both come from unsigned bytes, so they are never negative.
        if (glyphBytes == 0 || glyphBytes % 16 != 0 || row >= kTextRows || column >= kTextColumns)
            return Response::error(status::kParameterError);
        // Each 16-byte block is one 8 x 16 cell; cells past the right edge
        // are dropped.
        drawBlocksLocked(column * 8, row * 16, d.data() + 2, glyphBytes / 16);
        changed();
        return Response::ok();
    });
    // Only logged: the screen is left as it is and no change is counted.
    on(code::kLcdFixedMessage, [this](const Request& r) {
        if (r.data.size() != 3) return Response::error(status::kParameterError);
        fixed_.push_back(FixedMessage{r.data[0], r.data[1], r.data[2]});
        return Response::ok();
    });
    // Recorded in clearRequests() as well as blanking the screen, unlike clear().
    on(code::kLcdClear, [this](const Request& r) {
        if (r.data.size() != 1) return Response::error(status::kParameterError);
        clears_.push_back(r.data[0]);
        screen_ = Screen{};
        changed();
        return Response::ok();
    });
    // Any nonzero byte means the backlight is on; zero turns it off and switches the PNG
    // background to grey.
    on(code::kLcdBacklight, [this](const Request& r) {
        if (r.data.size() != 1) return Response::error(status::kParameterError);
        backlight_ = r.data[0];
        changed();
        return Response::ok();
    });
}

// Block b starts at x + 8 * b. Bit k of byte col lands on row y + k; bit k of byte 8 + col lands
// on row y + 8 + k. So a first byte of 0x01 sets only (left, y), and 0x80 in byte 8 sets (left, y
// + 15). Unset bits clear pixels too.
void LcdModule::drawBlocksLocked(int x, int y, const std::uint8_t* blocks, std::size_t count) {
    for (std::size_t block = 0; block < count; ++block) {
        const long left = x + 8 * static_cast<long>(block);
        // Later blocks lie further right, so the first block starting off the screen ends the
        // loop.
        if (left >= kWidth) break;
        const std::uint8_t* g = blocks + block * 16;
        for (int half = 0; half < 2; ++half) {
            for (int col = 0; col < 8; ++col) {
                const long px = left + col;
                // Columns left of the screen (negative x) are skipped pixel by pixel, so a block
                // may be partly visible.
                if (px < 0 || px >= kWidth) continue;
                const std::uint8_t bits = g[half * 8 + col];
                for (int bit = 0; bit < 8; ++bit) {
                    const int py = y + half * 8 + bit;
                    if (py >= 0 && py < kHeight) screen_[py][px] = (bits >> bit) & 1;
                }
            }
        }
    }
}

void LcdModule::drawBlocks(int x, int y, const Bytes& blocks) {
    auto g = lock();
    // Integer division drops a trailing part: 40 bytes draw 2 blocks and ignore the last 8.
    drawBlocksLocked(x, y, blocks.data(), blocks.size() / 16);
    changed();
}

void LcdModule::changed() {
    ++changes_;
    // The return value is ignored: a failed write leaves its reason in pngError_ and the next
    // change tries again.
    if (!pngPath_.empty()) writePngLocked(pngPath_);
}

bool LcdModule::pixel(int x, int y) const {
    auto g = lock();
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return false;
    return screen_[y][x];
}

std::string LcdModule::textArt() const {
    auto g = lock();
    return textArtLocked(0, 0, kWidth, kHeight);
}

std::string LcdModule::textArt(int x, int y, int width, int height) const {
    auto g = lock();
    return textArtLocked(x, y, width, height);
}

// The window is clamped to the screen: x = -4 with width 10 gives columns 0..5. A negative width
// or height yields no columns or no rows.
std::string LcdModule::textArtLocked(int x, int y, int width, int height) const {
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + std::max(width, 0), kWidth), y1 = std::min(y + std::max(height, 0), kHeight);
    std::string out;
    for (int row = y0; row < y1; ++row) {
        // When the window lies wholly right of the screen, each row in range still contributes a
        // bare '\n'.
        for (int col = x0; col < x1; ++col) out += screen_[row][col] ? '#' : '.';
        out += '\n';
    }
    return out;
}

void LcdModule::clear() {
    auto g = lock();
    screen_ = Screen{};
    changed();
}

std::uint64_t LcdModule::changeCount() const {
    auto g = lock();
    return changes_;
}

std::vector<LcdModule::FixedMessage> LcdModule::fixedMessages() const {
    auto g = lock();
    return fixed_;
}

std::vector<std::uint8_t> LcdModule::clearRequests() const {
    auto g = lock();
    return clears_;
}

std::optional<std::uint8_t> LcdModule::backlight() const {
    auto g = lock();
    return backlight_;
}

bool LcdModule::backlightOn() const {
    auto g = lock();
    // With no backlight byte ever received this is true.
    return !backlight_ || *backlight_ != 0;
}

bool LcdModule::setPngPath(std::string path) {
    auto g = lock();
    pngPath_ = std::move(path);
    // The path is kept even when this first write fails, so later changes keep retrying. An empty
    // path returns true without writing.
    return pngPath_.empty() || writePngLocked(pngPath_);
}

bool LcdModule::writePng(const std::string& path) const {
    auto g = lock();
    return writePngLocked(path);
}

std::string LcdModule::pngError() const {
    auto g = lock();
    return pngError_;
}

// Each output pixel (x, y) samples screen pixel (x / 4, y / 4): PNG pixel (9, 5) shows screen
// pixel (2, 1). The buffer is 512 * 256 * 3 bytes of packed RGB.
bool LcdModule::writePngLocked(const std::string& path) const {
    constexpr int w = kWidth * kPngScale, h = kHeight * kPngScale;
    const bool lit = !backlight_ || *backlight_ != 0;
    const Rgb paper = lit ? kBacklit : kUnlit;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Rgb c = screen_[y / kPngScale][x / kPngScale] ? kInk : paper;
            std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
    }

    // Written beside the target and renamed over it, so that a reader sees
    // either the old picture or the new one.
    std::string temp = path + ".XXXXXX";
    // mkstemp fills in the XXXXXX in temp itself, so temp then holds the actual file name used for
    // cleanup and rename.
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        pngError_ = "cannot create a file beside " + path + ": " + std::strerror(errno);
        return false;
    }
    // mkstemp creates the file readable only by its owner; this widens it so others can view the
    // picture.
    fchmod(fd, 0644);
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        pngError_ = std::string("fdopen: ") + std::strerror(errno);
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    // libpng's simplified write API, with a row stride of three bytes per pixel and no colour map.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGB;
    const bool written = png_image_write_to_stdio(&image, f, 0, rgb.data(), w * 3, nullptr) != 0;
    // The message is copied before png_image_free releases the image's state.
    const std::string pngMessage = image.message;
    png_image_free(&image);
    // fclose also closes fd, so no separate close follows; the file is checked only after both the
    // write and the close.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        pngError_ = written ? std::string("writing ") + temp + " failed" : "libpng: " + pngMessage;
        unlink(temp.c_str());
        return false;
    }
    // rename within the same directory replaces the old file in one step.
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        pngError_ = "cannot rename to " + path + ": " + std::strerror(errno);
        unlink(temp.c_str());
        return false;
    }
    // A successful write clears the reason of an earlier failure.
    pngError_.clear();
    return true;
}

}  // namespace ykvr
