/*
 * Exchanges one command in the YKDP framing. transceive first puts the block toggle into a copy of
 * the data and builds the request frame. It flushes the port, then runs the serial or USB
 * exchange, which leaves the whole answer frame in answer_. finishAnswer then checks that frame
 * and stores its data and status. frame_, answer_ and chunk_ are reused on every call, and
 * blockToggle_ flips only after a successful block command.
 */
#include "protocol/ProtocolYKDP.h"

#include <algorithm>

#include "protocol/ProtocolYKRP.h"
#include "util/ErrorCodes.h"

namespace yk::reader::protocol {

namespace {

constexpr int kSerialPort = 0;

// Big-endian 16-bit value: bytes 0x01 0x2C give 300.
std::size_t be16(const std::uint8_t* p) { return static_cast<std::size_t>((p[0] << 8) | p[1]); }

// A read that timed out after a well-formed answer header: the device
// announced more than it sent, so the answer is malformed rather than
// missing. Transport failures (device gone, I/O error) keep their code.
int cutShort(int rc) { return rc == err::TIMEOUT ? err::FRAME_FORMAT : rc; }

}  // namespace

// YKDP frames carry no sequence byte, so sequence checking starts off.
ProtocolYKDP::ProtocolYKDP() : Protocol(kHeaderLength, false) { checkSequence_ = false; }

ProtocolYKDP::~ProtocolYKDP() = default;

int ProtocolYKDP::statusToError(std::uint16_t status) const { return -static_cast<int>(status); }

std::uint8_t ProtocolYKDP::checkByte(const std::uint8_t* bytes, std::size_t length) {
    return ProtocolYKRP::checkByte(bytes, length, true);
}

int ProtocolYKDP::buildRequestFrame(int code, const Bytes& data, Bytes& frame) {
    if (data.size() > kMaxData) {
        return err::DATA_LENGTH;
    }
    frame.clear();
    // A frame is the data plus five bytes: start, code, two length bytes and check. With 300 data
    // bytes the length bytes are 0x01 0x2C and the frame is 305 bytes long.
    frame.reserve(data.size() + 5);
    frame.push_back(kRequestStart);
    frame.push_back(static_cast<std::uint8_t>(code));
    frame.push_back(static_cast<std::uint8_t>(data.size() >> 8));
    frame.push_back(static_cast<std::uint8_t>(data.size()));
    frame.insert(frame.end(), data.begin(), data.end());
    frame.push_back(checkByte(frame.data(), frame.size()));
    return 0;
}

void ProtocolYKDP::splitPackets(const Bytes& frame, std::vector<Bytes>& packets) {
    packets.clear();
    // The first packet has no marker byte. A 305-byte frame gives bytes 0 to 253 in packet one,
    // then 0xBB and bytes 254 to 304 (51 bytes) in packet two.
    std::size_t offset = std::min(frame.size(), kPacketSize);
    packets.emplace_back(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(offset));
    while (offset < frame.size()) {
        const std::size_t piece = std::min(frame.size() - offset, kPacketSize - 1);
        Bytes packet;
        packet.reserve(kPacketSize);
        packet.push_back(kContinuation);
        packet.insert(packet.end(), frame.begin() + static_cast<std::ptrdiff_t>(offset),
                      frame.begin() + static_cast<std::ptrdiff_t>(offset + piece));
        packets.push_back(std::move(packet));
        offset += piece;
    }
    // Only the last packet can be short. A frame of 254 bytes or fewer is a single packet padded
    // here.
    packets.back().resize(kPacketSize, kPacketFill);
}

bool ProtocolYKDP::applyToggle(int code, Bytes& data) const {
    // false means finishAnswer will not flip the toggle. A block must have at least 7 data bytes
    // to hold byte 6.
    if ((code & 0xFF) != kBlockCode || data.size() <= kToggleOffset) {
        return false;
    }
    if (data[kToggleOffset] != blockToggle_) {
        data[kToggleOffset] = blockToggle_;
        // The block ends in an XOR check over its bytes: keep it valid.
        data.back() ^= kToggleBit;
    }
    return true;
}

int ProtocolYKDP::transceive(command::Command& command, readerimpl::ReaderBase& port) {
    Bytes data = command.data();
    // The toggle goes into a copy, so the command's own data stay as they were.
    const bool toggled = applyToggle(command.code(), data);
    int rc = buildRequestFrame(command.code(), data, frame_);
    if (rc != 0) {
        return rc;
    }
    port.beginTransfer();
    // Drops leftover input, so the first read starts at this answer's header.
    port.flush();
    rc = port.portKind() == kSerialPort ? serialExchange(port) : usbExchange(port);
    if (rc == 0) {
        rc = finishAnswer(command, toggled);
    }
    // Reached on every path after beginTransfer, failures included.
    port.endTransfer();
    return rc;
}

int ProtocolYKDP::serialExchange(readerimpl::ReaderBase& port) {
    answer_.clear();
    int rc = port.write(frame_);
    if (rc != 0) {
        return rc;
    }
    rc = port.read(chunk_, kHeaderLength, port.timeout());
    if (rc != 0) {
        return rc;
    }
    if (chunk_.size() != static_cast<std::size_t>(kHeaderLength) || chunk_[0] != kAnswerStart) {
        return err::FRAME_FORMAT;
    }
    const std::size_t length = be16(&chunk_[2]);
    if (length > kMaxAnswerData) {
        return err::FRAME_FORMAT;
    }
    answer_ = chunk_;
    // The L data bytes plus the check byte: L = 10 reads 11 bytes, for a 15-byte frame.
    rc = port.read(chunk_, length + 1, port.timeout());
    if (rc != 0) {
        return cutShort(rc);
    }
    if (chunk_.size() != length + 1) {
        return err::FRAME_FORMAT;
    }
    answer_.insert(answer_.end(), chunk_.begin(), chunk_.end());
    return 0;
}

int ProtocolYKDP::usbExchange(readerimpl::ReaderBase& port) {
    answer_.clear();
    std::vector<Bytes> packets;
    splitPackets(frame_, packets);
    for (const Bytes& packet : packets) {
        if (const int rc = port.write(packet); rc != 0) {
            return rc;
        }
    }
    int rc = port.read(chunk_, kPacketSize, port.timeout());
    if (rc != 0) {
        return rc;
    }
    if (chunk_.size() != kPacketSize || chunk_[0] != kAnswerStart) {
        return err::FRAME_FORMAT;
    }
    const std::size_t length = be16(&chunk_[2]);
    if (length > kMaxAnswerData) {
        return err::FRAME_FORMAT;
    }
    // With L = 300, total is 305. The first chunk gives 254 bytes, and the next gives bytes 1 to
    // 51 of its 254.
    const std::size_t total = length + kHeaderLength + 1;
    if (total <= kPacketSize) {
        // The chunk's padding past the frame is dropped: L = 10 keeps 15 bytes.
        answer_.assign(chunk_.begin(), chunk_.begin() + static_cast<std::ptrdiff_t>(total));
        return 0;
    }
    answer_ = chunk_;
    while (answer_.size() < total) {
        rc = port.read(chunk_, kPacketSize, port.timeout());
        if (rc != 0) {
            return cutShort(rc);
        }
        if (chunk_.size() != kPacketSize) {
            return err::FRAME_FORMAT;
        }
        // The piece stops at total, so the last chunk's padding never enters answer_.
        const std::size_t piece = std::min(total - answer_.size(), kPacketSize - 1);
        answer_.insert(answer_.end(), chunk_.begin() + 1, chunk_.begin() + 1 + static_cast<std::ptrdiff_t>(piece));
    }
    return 0;
}

int ProtocolYKDP::finishAnswer(command::Command& command, bool toggled) {
    // Both exchanges leave exactly the frame: header, L data bytes, check.
    const std::size_t total = answer_.size();
    // The lower bound makes sure answer_[2] and answer_[3] exist before the length is read.
    if (total < static_cast<std::size_t>(kHeaderLength) + 1 ||
        total != be16(&answer_[2]) + kHeaderLength + 1) {
        return err::FRAME_FORMAT;
    }
    if (checkByte(answer_.data(), total - 1) != answer_.back()) {
        return err::FRAME_FORMAT;
    }
    // The data are stored even when the status reports an error.
    command.setAnswer(Bytes(answer_.begin() + kHeaderLength, answer_.end() - 1));
    const std::uint8_t status = answer_[1];
    if (status != 0) {
        const int rc = statusToError(status);
        command.setStatus(rc);
        return rc;
    }
    // Flips only when the status is 0. Any failure leaves the toggle, so a repeat carries the same
    // byte.
    if (toggled) {
        blockToggle_ ^= kToggleBit;
    }
    return 0;
}

}  // namespace yk::reader::protocol
