#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/Protocol.h"
#include "util/Bytes.h"

namespace yk::reader::protocol {

// The YKDP framing. Request: 0xAA, command code (one byte), 16-bit data
// length L, data, check byte. Answer: 0x55, status byte, L, data, check
// byte. The check byte is the table check (as in YKRP) over every byte of
// the frame before it, start byte included.
//
// On a serial port (port kind 0) the frame goes out in one write; the
// answer is read as 4 header bytes, then L + 1. On a USB port (port kind 1)
// the frame travels in 254-byte packets, one port write each: the first
// carries frame bytes 0 to 253, each further one 0xBB and the next 253
// bytes, the last is filled up with 0x00. The answer comes in 254-byte
// chunks; the first byte of every chunk after the first is dropped. The
// answer is read right after the request, without a pause, so the
// answer-driven setting (Protocol::setAnswerDriven) changes nothing here.
//
// Transparent block command 0x21 carries a block toggle in data byte 6:
// the protocol puts its toggle byte there (fixing up the block's XOR check
// in the last data byte when that changed it) and flips the toggle after
// every successful 0x21.
class ProtocolYKDP : public Protocol {
public:
    static constexpr int kHeaderLength = 4;
    static constexpr int kFamily = 256;
    static constexpr std::uint8_t kRequestStart = 0xAA;
    static constexpr std::uint8_t kAnswerStart = 0x55;
    static constexpr std::uint8_t kContinuation = 0xBB;
    static constexpr std::uint8_t kPacketFill = 0x00;
    static constexpr std::size_t kPacketSize = 254;
    static constexpr std::size_t kMaxData = 0xFFFF;
    // Largest answer data accepted from a device. The longest answer of a
    // YKDP reader is a 768-byte device-memory chunk; an answer header that
    // announces more than this is taken as garbage (-55) and nothing past
    // the header is read.
    static constexpr std::size_t kMaxAnswerData = 4096;
    static constexpr int kBlockCode = 0x21;
    static constexpr std::size_t kToggleOffset = 6;
    static constexpr std::uint8_t kToggleBit = 0x40;

    ProtocolYKDP();
    ~ProtocolYKDP() override;

    int transceive(command::Command& command, readerimpl::ReaderBase& port) override;
    int familyNumber() const override { return kFamily; }
    int fixedConstant() const override { return 5; }
    // Status byte s (1 to 255) to -s; 0 stays 0.
    int statusToError(std::uint16_t status) const override;

    // The byte the next block command 0x21 carries at data byte 6 (0x00 or
    // 0x40).
    std::uint8_t blockToggle() const { return blockToggle_; }
    // Back to 0x00: the card's block numbering restarts after a reset.
    void resetBlockToggle() { blockToggle_ = 0x00; }

    // Table check byte over length bytes.
    static std::uint8_t checkByte(const std::uint8_t* bytes, std::size_t length);
    // The request frame for code and data (the block toggle applied by the
    // caller). 0, or -12 when the data do not fit the 16-bit length field.
    static int buildRequestFrame(int code, const Bytes& data, Bytes& frame);
    // The 254-byte packets of a frame for a USB port.
    static void splitPackets(const Bytes& frame, std::vector<Bytes>& packets);

private:
    // Puts the toggle byte into a 0x21 block; true when the command is one.
    bool applyToggle(int code, Bytes& data) const;
    int serialExchange(readerimpl::ReaderBase& port);
    int usbExchange(readerimpl::ReaderBase& port);
    // Checks the answer frame in answer_ and stores data and status.
    int finishAnswer(command::Command& command, bool toggled);

    std::uint8_t blockToggle_ = 0x00;
    Bytes frame_;   // request frame, reused between exchanges
    Bytes answer_;  // whole answer frame
    Bytes chunk_;   // one read
};

}  // namespace yk::reader::protocol
