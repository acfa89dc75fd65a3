/*
 * Builds and parses YKDP frames for tests and lets a ScriptedPort act as a YKDP device. frame()
 * writes a start byte, a code or status byte, a 16-bit big-endian length, the data and a ykdpCheck
 * byte; decodeYkdpRequest reverses this for requests, and ykdpUsbChunks splits an answer into
 * 254-byte packets. YkdpScript's responder rebuilds a frame from USB packets, decodes it, records
 * it and queues the handler's answer in the form the port expects. The front-end helpers unwrap
 * and wrap the frames carried inside requests with code 0xF0.
 */
#include "support/YkdpScript.h"

#include <algorithm>

namespace yk::test {

namespace {

// Each packet after the first spends one byte on its 0xBB lead, so it carries 253 frame bytes.
constexpr std::size_t kPacket = 254;
constexpr std::uint8_t kFrontEndCode = 0xF0;
const Bytes kDeviceHeader = {0x80, 0x00, 0x00, 0x00, 0x00};

// The length field keeps only the low 16 bits of data.size(), and the check byte covers the start,
// second and length bytes as well as the data.
Bytes frame(std::uint8_t start, std::uint8_t second, const Bytes& data) {
    Bytes f = {start, second, static_cast<std::uint8_t>(data.size() >> 8),
               static_cast<std::uint8_t>(data.size())};
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(ykdpCheck(f));
    return f;
}

}  // namespace

const Bytes kFrontEndAck = {0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00};
const Bytes kFrontEndNack = {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00};
const Bytes kFrontEndErrorFrame = {0x00, 0x00, 0xFF, 0x01, 0xFF, 0x7F, 0x81, 0x00};

std::uint8_t ykdpCheck(const Bytes& bytes) {
    static const std::uint8_t table[16] = {0x1A, 0x2F, 0x45, 0x64, 0x8E, 0x9A, 0xA1, 0xB5,
                                           0xF6, 0x7E, 0xF9, 0xBF, 0x91, 0x34, 0x67, 0x80};
    std::uint8_t x = 0;
    for (std::uint8_t b : bytes) x ^= b;
    return static_cast<std::uint8_t>(table[x >> 4] + table[x & 0x0F]);
}

Bytes encodeYkdpRequest(int code, const Bytes& data) {
    return frame(0xAA, static_cast<std::uint8_t>(code), data);
}

Bytes encodeYkdpAnswer(const YkdpAnswer& answer) { return frame(0x55, answer.status, answer.data); }

std::optional<YkdpRequest> decodeYkdpRequest(const Bytes& f) {
    if (f.size() < 5 || f[0] != 0xAA) return std::nullopt;
    const std::size_t length = (f[2] << 8) | f[3];
    // Four header bytes, the data and the check byte, so a request with no data is exactly 5 bytes
    // long.
    if (f.size() != length + 5) return std::nullopt;
    if (ykdpCheck(Bytes(f.begin(), f.end() - 1)) != f.back()) return std::nullopt;
    return YkdpRequest{f[1], Bytes(f.begin() + 4, f.end() - 1)};
}

Bytes ykdpUsbChunks(const Bytes& f) {
    Bytes out(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(std::min(f.size(), kPacket)));
    for (std::size_t at = kPacket; at < f.size(); at += kPacket - 1) {
        out.push_back(0xBB);
        const std::size_t piece = std::min(kPacket - 1, f.size() - at);
        out.insert(out.end(), f.begin() + static_cast<std::ptrdiff_t>(at),
                   f.begin() + static_cast<std::ptrdiff_t>(at + piece));
    }
    // Pads to whole packets: a 600-byte frame gives 254 + (1+253) + (1+93) = 602 bytes, filled
    // with 0x00 to 762.
    out.resize((out.size() + kPacket - 1) / kPacket * kPacket, 0x00);
    return out;
}

std::optional<Bytes> frontEndCommand(const YkdpRequest& request) {
    const Bytes& d = request.data;
    if (request.code != kFrontEndCode || d.size() < 12 || !std::equal(kDeviceHeader.begin(), kDeviceHeader.end(), d.begin()))
        return std::nullopt;
    if (d[5] != 0x00 || d[6] != 0x00 || d[7] != 0xFF || d[10] != 0xD4) return std::nullopt;
    const std::size_t length = d[8];
    // LEN plus its check byte must wrap to 0, and the frame holds LEN bytes from D4 on plus a
    // closing sum byte, so LEN 3 means 14 bytes in all.
    if (static_cast<std::uint8_t>(d[8] + d[9]) != 0 || d.size() != 11 + length) return std::nullopt;
    std::uint8_t sum = 0;
    for (std::size_t i = 10; i < d.size(); ++i) sum = static_cast<std::uint8_t>(sum + d[i]);
    if (sum != 0) return std::nullopt;
    // The bytes after D4, without the closing sum byte; LEN 1 gives an empty command.
    return Bytes(d.begin() + 11, d.end() - 1);
}

Bytes frontEndAnswer(std::uint8_t responseCode, const Bytes& data) {
    Bytes out = kFrontEndAck;
    const auto length = static_cast<std::uint8_t>(data.size() + 2);
    out.insert(out.end(), {0x00, 0x00, 0xFF, length, static_cast<std::uint8_t>(-length), 0xD5, responseCode});
    out.insert(out.end(), data.begin(), data.end());
    // The closing byte makes the sum from D5 onwards wrap to 0: with code 0x03 and no data the sum
    // is 0xD8 and the byte is 0x28.
    std::uint8_t sum = static_cast<std::uint8_t>(0xD5 + responseCode);
    for (std::uint8_t b : data) sum = static_cast<std::uint8_t>(sum + b);
    out.push_back(static_cast<std::uint8_t>(-sum));
    out.push_back(0x00);  // postamble
    return out;
}

YkdpScript::YkdpScript(ScriptedPort& port, Handler handler) : handler_(std::move(handler)) {
    // The lambda holds this, so the script has to outlive every write the port answers through it.
    port.setResponder([this](const Bytes& written, ScriptedPort& p) { received(written, p); });
}

void YkdpScript::received(const Bytes& written, ScriptedPort& port) {
    const bool usb = port.portKind() == 1;
    Bytes whole;
    if (!usb) {
        whole = written;
    } else {
        // Packets: the first carries the frame's start, the next ones 0xBB
        // and more of it; the filling after the frame's end is dropped.
        if (pending_.empty()) {
            if (written.size() < 4 || written[0] != 0xAA) return;
            // Only the first packet starts a frame, and its length field fixes how many bytes to
            // collect, e.g. 300 for a frame with 295 data bytes.
            expected_ = ((written[2] << 8) | written[3]) + 5u;
            pending_.assign(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(std::min(expected_, written.size())));
        } else {
            if (written.empty() || written[0] != 0xBB) return;
            // Takes no more than the frame still lacks, so the 0x00 fill after the frame's end is
            // dropped.
            const std::size_t piece = std::min(expected_ - pending_.size(), written.size() - 1);
            pending_.insert(pending_.end(), written.begin() + 1, written.begin() + 1 + static_cast<std::ptrdiff_t>(piece));
        }
        if (pending_.size() < expected_) return;
        whole.swap(pending_);
        // pending_ is left empty so the next packet is read as the start of a new frame.
        pending_.clear();
    }
    std::optional<YkdpRequest> request = decodeYkdpRequest(whole);
    // A frame that fails to decode is neither recorded nor answered.
    if (!request) return;
    requests_.push_back(*request);
    // A handler returning nullopt leaves the request recorded with no reply queued.
    if (std::optional<YkdpAnswer> answer = handler_(*request)) {
        const Bytes f = encodeYkdpAnswer(*answer);
        port.queueRead(usb ? ykdpUsbChunks(f) : f);
    }
}

std::vector<int> YkdpScript::codes() const {
    std::vector<int> out;
    for (const YkdpRequest& r : requests_) out.push_back(r.code);
    return out;
}

}  // namespace yk::test
