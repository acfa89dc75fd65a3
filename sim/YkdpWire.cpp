/*
 * Builds and parses YKDP frames: a start byte, the command code, a big-endian 16-bit data length,
 * the data, and a check byte computed by tableCheck. For USB, frames are cut into fixed-size
 * padded packets, and every packet after the first begins with kContinuation. FrameStream collects
 * serial bytes through push() and hands out one decoded frame per next() call, skipping noise and
 * bad frames. PacketAssembler rebuilds one frame at a time from packets and hands back its raw
 * bytes.
 */
#include "YkdpWire.h"

#include <algorithm>
#include <stdexcept>

namespace ykvr::ykdp {

namespace {

// The length is big-endian in header bytes 2 and 3: bytes 01 02 give 258.
std::size_t lengthField(const std::uint8_t* header) { return (std::size_t(header[2]) << 8) | header[3]; }

}  // namespace

Bytes encodeFrame(std::uint8_t start, std::uint8_t code, const Bytes& data) {
    if (data.size() > kMaxData) throw std::length_error("YKDP frame data longer than 65535 bytes");
    Bytes f;
    f.reserve(data.size() + kHeaderSize + 1);
    f.push_back(start);
    f.push_back(code);
    f.push_back(static_cast<std::uint8_t>(data.size() >> 8));
    f.push_back(static_cast<std::uint8_t>(data.size()));
    f.insert(f.end(), data.begin(), data.end());
    // The check byte covers the start byte, code, length and data.
    f.push_back(tableCheck(f));
    return f;
}

bool decodeFrame(const Bytes& frame, std::uint8_t start, Frame& out, std::string* why) {
    auto fail = [why](std::string text) {
        if (why) *why = std::move(text);
        return false;
    };
    if (frame.size() < kHeaderSize + 1) return fail("shorter than a header and a check byte");
    if (frame[0] != start) return fail("start byte " + hex(frame.data(), 1));
    const std::size_t len = lengthField(frame.data());
    // The size must match exactly: with a length field of 3, the frame is kHeaderSize + 4 bytes
    // long.
    if (frame.size() != len + kHeaderSize + 1)
        return fail("length field " + std::to_string(len) + " for " + std::to_string(frame.size()) + " bytes");
    const std::uint8_t want = tableCheck(frame.data(), frame.size() - 1);
    if (frame.back() != want)
        return fail("check byte " + hex(&frame.back(), 1) + ", expected " + hex(&want, 1));
    out.code = frame[1];
    out.data.assign(frame.begin() + kHeaderSize, frame.end() - 1);
    return true;
}

std::vector<Bytes> packets(const Bytes& frame) {
    std::vector<Bytes> out;
    std::size_t at = 0;
    // The do-while makes an empty frame still yield one packet, made of fill bytes. Later packets
    // lose one byte to kContinuation, and every packet is padded to kPacketSize with kPacketFill.
    do {
        Bytes p;
        p.reserve(kPacketSize);
        if (at > 0) p.push_back(kContinuation);
        const std::size_t n = std::min(kPacketSize - p.size(), frame.size() - at);
        p.insert(p.end(), frame.begin() + static_cast<std::ptrdiff_t>(at),
                 frame.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        p.resize(kPacketSize, kPacketFill);
        out.push_back(std::move(p));
    } while (at < frame.size());
    return out;
}

Bytes packetStream(const Bytes& frame) {
    Bytes out;
    for (const Bytes& p : packets(frame)) out.insert(out.end(), p.begin(), p.end());
    return out;
}

void FrameStream::push(const std::uint8_t* p, std::size_t n) {
    // Consumed bytes are erased only here, on the next push, so next() just advances pos_.
    if (pos_ > 0) {
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
        pos_ = 0;
    }
    buf_.insert(buf_.end(), p, p + n);
}

void FrameStream::reset() {
    buf_.clear();
    pos_ = 0;
}

bool FrameStream::next(Frame& out, std::vector<std::string>& notes) {
    for (;;) {
        std::size_t noise = 0;
        while (pos_ < buf_.size() && buf_[pos_] != start_) {
            ++noise;
            ++pos_;
        }
        if (noise > 0) notes.push_back("skipped " + std::to_string(noise) + " byte(s) outside a frame");
        const std::size_t avail = buf_.size() - pos_;
        if (avail < kHeaderSize) return false;
        const std::uint8_t* f = buf_.data() + pos_;
        const std::size_t len = lengthField(f);
        // An implausible length means this start byte was noise. Skipping one byte and rescanning
        // still finds a real frame that begins later.
        if (len > maxData_) {
            notes.push_back("dropped start byte with implausible length " + std::to_string(len));
            ++pos_;
            continue;
        }
        const std::size_t total = len + kHeaderSize + 1;
        // The frame is incomplete, so pos_ stays on its start byte until a later push brings the
        // rest.
        if (avail < total) return false;
        const Bytes frame(f, f + total);
        pos_ += total;
        std::string why;
        // A frame that fails to decode is consumed whole, since pos_ has already moved past it.
        if (!decodeFrame(frame, start_, out, &why)) {
            notes.push_back("dropped frame: " + why + " (" + hex(frame) + ")");
            continue;
        }
        return true;
    }
}

void PacketAssembler::reset() {
    buf_.clear();
    total_ = 0;
}

bool PacketAssembler::push(const std::uint8_t* p, std::size_t n, Bytes& frame, std::vector<std::string>& notes) {
    if (n == 0) return false;
    // While a frame is in progress, a continuation packet adds at most the bytes still missing,
    // ignoring its fill. Any other packet discards the partial frame; if it begins with the start
    // byte, it opens a new frame below.
    if (total_ != 0) {
        if (p[0] != kContinuation) {
            notes.push_back("packet " + hex(p, 1) + "... where a continuation was due: dropped " +
                            std::to_string(buf_.size()) + " byte(s) of a partial frame");
            reset();
            if (p[0] != start_) return false;
        } else {
            const std::size_t take = std::min(total_ - buf_.size(), n - 1);
            buf_.insert(buf_.end(), p + 1, p + 1 + take);
        }
    }
    if (total_ == 0) {
        if (p[0] != start_) {
            notes.push_back("dropped packet that begins with " + hex(p, 1) + " instead of a start byte");
            return false;
        }
        if (n < kHeaderSize) {
            notes.push_back("dropped packet of " + std::to_string(n) + " byte(s): no room for a header");
            return false;
        }
        // A non-zero total_ marks a frame in progress; even a zero length gives kHeaderSize + 1.
        // The min cuts off fill past the frame's end.
        total_ = lengthField(p) + kHeaderSize + 1;
        const std::size_t take = std::min(total_, n);
        buf_.assign(p, p + take);
    }
    if (buf_.size() < total_) return false;
    // The bytes are handed over without checking the check byte.
    frame = std::move(buf_);
    reset();
    return true;
}

}  // namespace ykvr::ykdp
