/*
 * Builds and parses the reader's frames. encodeFrame and answerFrame wrap a body in a start byte,
 * a big-endian length, a table check byte and an end byte. FrameDecoder collects pushed bytes in
 * buf_, and next() reads them from pos_ onward. push() first erases what next() has already
 * consumed, so pos_ is the first unread byte and buf_ does not keep frames that were already
 * returned. Every rejected candidate adds a text note, built with hex().
 */
#include "Wire.h"

#include <cstdio>
#include <stdexcept>

namespace ykvr {

namespace {
// Sixteen entries, one per nibble value; tableCheck indexes it with the high and the low nibble of
// the body's XOR.
const std::uint8_t kCheckTable[16] = {0x1A, 0x2F, 0x45, 0x64, 0x8E, 0x9A, 0xA1, 0xB5,
                                      0xF6, 0x7E, 0xF9, 0xBF, 0x91, 0x34, 0x67, 0x80};
constexpr std::size_t kMinBody = 3;  // code (or status) and sequence byte
}  // namespace

// XORs every body byte into x, then adds the two entries picked by x's high and low nibble, the
// sum wrapping modulo 256. For x = 0x3C, entries 3 and 12 are added. An empty body gives x = 0, so
// entry 0 is added twice.
std::uint8_t tableCheck(const std::uint8_t* body, std::size_t n) {
    std::uint8_t x = 0;
    for (std::size_t i = 0; i < n; ++i) x ^= body[i];
    return static_cast<std::uint8_t>(kCheckTable[x >> 4] + kCheckTable[x & 0x0F]);
}

Bytes encodeFrame(const Bytes& body) {
    // The length field has only two bytes, so a longer body could not be described.
    if (body.size() > 0xFFFF) throw std::length_error("frame body longer than 65535 bytes");
    Bytes f;
    // A frame is the body plus five bytes: a 3-byte body gives 02 00 03 b0 b1 b2 check 03, eight
    // bytes in all.
    f.reserve(body.size() + 5);
    f.push_back(kFrameStart);
    f.push_back(static_cast<std::uint8_t>(body.size() >> 8));
    f.push_back(static_cast<std::uint8_t>(body.size()));
    f.insert(f.end(), body.begin(), body.end());
    f.push_back(tableCheck(body));
    f.push_back(kFrameEnd);
    return f;
}

Bytes answerFrame(std::uint16_t status, std::uint8_t sequence, const Bytes& data) {
    Bytes body;
    body.reserve(data.size() + 3);
    body.push_back(static_cast<std::uint8_t>(status >> 8));
    body.push_back(static_cast<std::uint8_t>(status));
    body.push_back(sequence);
    body.insert(body.end(), data.begin(), data.end());
    return encodeFrame(body);
}

void FrameDecoder::push(const std::uint8_t* p, std::size_t n) {
    // Consumed bytes are erased before appending; next() takes pointers into buf_ only within one
    // call, so reallocation here cannot leave them dangling.
    compact();
    buf_.insert(buf_.end(), p, p + n);
}

void FrameDecoder::reset() {
    buf_.clear();
    pos_ = 0;
}

void FrameDecoder::compact() {
    if (pos_ > 0) {
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
        pos_ = 0;
    }
}

// Each rejected candidate moves pos_ forward and loops, so one call can pass several bad
// candidates before it returns a frame or asks for more bytes.
bool FrameDecoder::next(RequestFrame& out, std::vector<std::string>& notes) {
    for (;;) {
        // Hunt for a start byte.
        std::size_t noise = 0;
        while (pos_ < buf_.size() && buf_[pos_] != kFrameStart) {
            if (buf_[pos_] != kFillByte) ++noise;
            ++pos_;
        }
        if (noise > 0)
            notes.push_back("skipped " + std::to_string(noise) + " byte(s) outside a frame");
        // Three bytes are needed to read the length field; pos_ stays on the start byte, so the
        // next call reads it again once more bytes arrive.
        const std::size_t avail = buf_.size() - pos_;
        if (avail < 3) return false;

        const std::uint8_t* f = buf_.data() + pos_;
        const std::size_t len = (std::size_t(f[1]) << 8) | f[2];
        if (len < kMinBody || len > maxBody_) {
            notes.push_back("dropped start byte with implausible length " + std::to_string(len));
            ++pos_;
            continue;
        }
        // A whole frame is len + 5 bytes. With len = 3, the check byte is at offset 6 and the end
        // byte at offset 7.
        if (avail < len + 5) return false;

        // The end byte is tested first; on a mismatch only the start byte is passed, so a start
        // byte inside the bad span can still begin a frame.
        if (f[3 + len + 1] != kFrameEnd) {
            notes.push_back("dropped frame: end byte " + hex(&f[3 + len + 1], 1) + " instead of 03");
            ++pos_;
            continue;
        }
        const std::uint8_t want = tableCheck(f + 3, len);
        if (f[3 + len] != want) {
            notes.push_back("dropped frame: check byte " + hex(&f[3 + len], 1) + ", expected " +
                            hex(&want, 1) + " (" + hex(f, len + 5) + ")");
            // The length and end byte fit, so the whole frame is skipped.
            pos_ += len + 5;
            continue;
        }
        // Code at offsets 3-4, sequence at 5, data from 6 up to the check byte; len >= kMinBody
        // guarantees these offsets exist.
        out.code = static_cast<std::uint16_t>((f[3] << 8) | f[4]);
        out.sequence = f[5];
        out.data.assign(f + 6, f + 3 + len);
        pos_ += len + 5;
        return true;
    }
}

// Two upper-case digits per byte with single spaces between them: {0x02, 0xAB} gives "02 AB". The
// 4-byte buffer holds a space, two digits and the terminator.
std::string hex(const std::uint8_t* p, std::size_t n) {
    std::string s;
    s.reserve(n * 3);
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

}  // namespace ykvr
