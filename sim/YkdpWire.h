#pragma once
// Wire format of the YKDP readers, as the device sees it.
//
//   request: AA | command code | L (2 bytes, big-endian) | L data bytes | check
//   answer:  55 | status       | L (2 bytes, big-endian) | L data bytes | check
//
// The check byte is the table check (tableCheck, Wire.h) over every byte
// before it, the start byte included. There is no sequence byte and no end
// byte.
//
// On USB a frame travels in packets of 254 bytes, requests and answers
// alike: the first packet carries frame bytes 0..253, every further packet
// 0xBB followed by the next 253 frame bytes, and the last packet is filled
// up with 0x00. A frame of at most 254 bytes is one packet.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Wire.h"

namespace ykvr::ykdp {

constexpr std::uint8_t kRequestStart = 0xAA;
constexpr std::uint8_t kAnswerStart = 0x55;
constexpr std::uint8_t kContinuation = 0xBB;
constexpr std::uint8_t kPacketFill = 0x00;
constexpr std::size_t kPacketSize = 254;
constexpr std::size_t kHeaderSize = 4;        // start byte, code or status, length
constexpr std::size_t kMaxData = 0xFFFF;

// A frame taken apart: the command code of a request or the status of an answer.
struct Frame {
    std::uint8_t code = 0;
    Bytes data;
};

// Builds a complete frame; data longer than kMaxData throws std::length_error.
Bytes encodeFrame(std::uint8_t start, std::uint8_t code, const Bytes& data);
inline Bytes requestFrame(std::uint8_t code, const Bytes& data) { return encodeFrame(kRequestStart, code, data); }
inline Bytes answerFrame(std::uint8_t status, const Bytes& data) { return encodeFrame(kAnswerStart, status, data); }

// Takes one complete frame apart: the start byte must be `start`, the
// length must account for every byte and the check byte must fit. On
// failure `why` (when given) says what was wrong.
bool decodeFrame(const Bytes& frame, std::uint8_t start, Frame& out, std::string* why = nullptr);

// Cuts a frame into USB packets of kPacketSize bytes.
std::vector<Bytes> packets(const Bytes& frame);
// The packets of a frame one after the other (what goes out as IN reports).
Bytes packetStream(const Bytes& frame);

// Incremental decoder of a serial byte stream of frames that begin with
// `start`. Bytes before a start byte are skipped and noted. A frame whose
// check byte is wrong is dropped whole (its length fits) and noted; so is a
// length field above maxData, after which the search resumes right after
// that start byte.
class FrameStream {
public:
    explicit FrameStream(std::uint8_t start = kRequestStart, std::size_t maxData = 0x4000)
        : start_(start), maxData_(maxData) {}

    void push(const std::uint8_t* p, std::size_t n);
    // Takes the next complete, valid frame out; false when more bytes are needed.
    bool next(Frame& out, std::vector<std::string>& notes);
    std::size_t pending() const { return buf_.size() - pos_; }
    void reset();

private:
    std::uint8_t start_;
    std::size_t maxData_;
    Bytes buf_;
    std::size_t pos_ = 0;
};

// Reassembles frames from USB packets. The first packet of a frame must
// begin with `start` (its length field says how many packets follow); every
// further packet must begin with kContinuation. A first packet with
// another first byte is dropped; a continuation packet that does not begin
// with kContinuation drops the partial frame (and, when it begins with
// `start`, opens a new frame). Fill bytes after the frame are not looked at.
class PacketAssembler {
public:
    explicit PacketAssembler(std::uint8_t start = kRequestStart) : start_(start) {}

    // One packet in (normally kPacketSize bytes). Returns true when it
    // completed a frame, whose bytes (check byte included, fill excluded)
    // are then in `frame`.
    bool push(const std::uint8_t* p, std::size_t n, Bytes& frame, std::vector<std::string>& notes);
    bool inFrame() const { return total_ != 0; }
    std::size_t held() const { return buf_.size(); }
    void reset();

private:
    std::uint8_t start_;
    Bytes buf_;
    std::size_t total_ = 0;  // length of the frame being gathered; 0 between frames
};

}  // namespace ykvr::ykdp
