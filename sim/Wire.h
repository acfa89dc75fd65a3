#pragma once
// Wire format of the reader's frames, as the device sees them.
//
//   0x02 | length (2 bytes, big-endian) | body | check byte | 0x03
//
// Request body: command code (2 bytes), sequence byte, data.
// Answer body:  device status (2 bytes), sequence byte, data.
// The check byte is computed over the body only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ykvr {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kFrameStart = 0x02;
constexpr std::uint8_t kFrameEnd = 0x03;
constexpr std::uint8_t kFillByte = 0xFF;  // USB reports are padded with it

// Table check byte: XOR of the body, then the sum of two table entries
// selected by the high and the low nibble of that XOR.
std::uint8_t tableCheck(const std::uint8_t* body, std::size_t n);
inline std::uint8_t tableCheck(const Bytes& body) { return tableCheck(body.data(), body.size()); }

// Wraps a body into a complete frame (start, length, body, check, end).
// The body must not be longer than 0xFFFF bytes.
Bytes encodeFrame(const Bytes& body);

// Builds an answer frame: status, sequence byte, data.
Bytes answerFrame(std::uint16_t status, std::uint8_t sequence, const Bytes& data);

// One request frame taken apart.
struct RequestFrame {
    std::uint16_t code = 0;
    std::uint8_t sequence = 0;
    Bytes data;
};

// Incremental decoder of the request stream. Bytes are pushed as they arrive
// (in pieces of any size); complete, valid frames come out of next().
// Bytes before a start byte are skipped (0xFF fill silently, anything else is
// reported). A frame whose end byte or check byte is wrong is dropped and
// reported, and the search for the next start byte resumes right after the
// dropped frame's start byte, so a corrupted frame cannot swallow the next one.
class FrameDecoder {
public:
    // Largest body accepted; a length field above it is taken as noise.
    explicit FrameDecoder(std::size_t maxBody = 0x4000) : maxBody_(maxBody) {}

    void push(const std::uint8_t* p, std::size_t n);

    // Extracts the next complete frame. Returns false when more bytes are
    // needed. Diagnostics about skipped or dropped bytes are appended to
    // `notes`.
    bool next(RequestFrame& out, std::vector<std::string>& notes);

    // Number of bytes held that do not yet form a complete frame.
    std::size_t pending() const { return buf_.size() - pos_; }
    // Drops everything held (used when a partial frame went stale).
    void reset();

private:
    void compact();

    std::size_t maxBody_;
    Bytes buf_;
    std::size_t pos_ = 0;  // first unconsumed byte of buf_
};

std::string hex(const std::uint8_t* p, std::size_t n);
inline std::string hex(const Bytes& b) { return hex(b.data(), b.size()); }

}  // namespace ykvr
