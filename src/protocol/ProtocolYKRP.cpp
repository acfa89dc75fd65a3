#include "protocol/ProtocolYKRP.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "util/ErrorCodes.h"
#include "util/Clock.h"
#include "util/Des.h"

namespace yk::reader::protocol {

namespace {

struct StatusCode {
    std::uint16_t status;
    int code;
};

// Device status to library code; any status not listed is -54.
constexpr StatusCode kStatusTable[] = {
    {0x0000, 0},    {0x0001, -7},   {0x0200, -28},  {0x0201, -29},  {0x0202, -30},
    {0x0203, -31},  {0x0204, -32},  {0x0205, -33},  {0x0206, -35},  {0x0207, -36},
    {0x0208, -37},  {0x0209, -57},  {0x020A, -34},  {0x020B, -38},  {0x020C, -21},
    {0x020D, -39},  {0x020E, -40},  {0x0300, -41},  {0x0301, -42},  {0x0302, -43},
    {0x0303, -44},  {0x0304, -45},  {0x0305, -69},  {0x1001, -54},  {0x1002, -8},
    {0x1003, -6},   {0x1004, -23},  {0x1005, -56},  {0x1006, -49},  {0x1007, -50},
    {0x1008, -51},  {0x1009, -52},  {0x100A, -58},  {0x100B, -59},  {0x8000, -23},
    {0x8002, -21},  {0x8003, -53},  {0xC001, -25},  {0xC002, -24},  {0xC003, -27},
    {0xC004, -26},  {0xC005, -64},  {0xC006, -65},
};

constexpr int kPauseMs = 20;
constexpr std::size_t kBlock = 8;

std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

}  // namespace

ProtocolYKRP::ProtocolYKRP() : Protocol(kHeaderLength, true) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    sequenceNumber_ = static_cast<std::uint8_t>(std::rand() % 255 + 1);
}

ProtocolYKRP::~ProtocolYKRP() = default;

int ProtocolYKRP::statusToError(std::uint16_t status) const {
    for (const StatusCode& entry : kStatusTable) {
        if (entry.status == status) {
            return entry.code;
        }
    }
    return err::READER_UNKNOWN;
}

std::uint8_t ProtocolYKRP::checkByte(const std::uint8_t* body, std::size_t length, bool tableMode) {
    std::uint8_t x = 0;
    for (std::size_t i = 0; i < length; ++i) {
        x ^= body[i];
    }
    if (!tableMode) {
        return x;
    }
    return static_cast<std::uint8_t>(checkTable[x >> 4] + checkTable[x & 0x0F]);
}

int ProtocolYKRP::buildRequestFrame(int code, std::uint8_t sequence, const Bytes& data,
                                    bool tableMode, Bytes& frame) {
    const std::size_t bodyLength = 3 + data.size();
    if (bodyLength > kMaxBody) {
        return err::DATA_LENGTH;
    }
    frame.clear();
    frame.reserve(bodyLength + 5);
    frame.push_back(kStart);
    frame.push_back(static_cast<std::uint8_t>(bodyLength >> 8));
    frame.push_back(static_cast<std::uint8_t>(bodyLength));
    frame.push_back(static_cast<std::uint8_t>(code >> 8));
    frame.push_back(static_cast<std::uint8_t>(code));
    frame.push_back(sequence);
    frame.insert(frame.end(), data.begin(), data.end());
    frame.push_back(checkByte(frame.data() + 3, bodyLength, tableMode));
    frame.push_back(kEnd);
    return 0;
}

int ProtocolYKRP::transceive(command::Command& command, readerimpl::ReaderBase& port) {
    return secureChannel_ ? envelopeExchange(command, port) : plainExchange(command, port);
}

int ProtocolYKRP::plainExchange(command::Command& command, readerimpl::ReaderBase& port) {
    const std::uint8_t sequence =
        (command.code() & 0xFFFF) == kEnvelopeCode ? 0 : sequenceNumber_;
    int rc = buildRequestFrame(command.code(), sequence, command.data(), checkMode_, frame_);
    if (rc != 0) {
        return rc;
    }
    port.beginTransfer();
    port.flush();
    rc = port.write(frame_);
    if (rc != 0) {
        port.endTransfer();
        return rc;
    }
    rc = receiveAnswer(command, port, sequence);
    port.endTransfer();
    return rc;
}

int ProtocolYKRP::receiveAnswer(command::Command& command, readerimpl::ReaderBase& port,
                                std::uint8_t requestSequence) {
    util::sleepMs(kPauseMs);
    int rc = port.read(header_, kHeaderLength, port.timeout());
    if (rc != 0) {
        util::sleepMs(kPauseMs);
        rc = port.read(header_, kHeaderLength, port.timeout());
        if (rc != 0) {
            return rc;
        }
    }
    if (header_.size() != static_cast<std::size_t>(kHeaderLength) || header_[0] != kStart) {
        return err::FRAME_FORMAT;
    }
    const std::size_t bodyLength = be16(&header_[1]);
    rc = port.read(rest_, bodyLength + 2, port.timeout());
    if (rc != 0) {
        return rc;
    }
    if (rest_.size() != bodyLength + 2 || rest_.back() != kEnd) {
        return err::FRAME_FORMAT;
    }
    const std::uint8_t* body = rest_.data();
    if (checkByte(body, bodyLength, checkMode_) != body[bodyLength]) {
        return err::FRAME_FORMAT;
    }
    // Status and sequence byte must both be there before anything is read.
    if (bodyLength < 3) {
        return err::FRAME_FORMAT;
    }
    if (checkSequence_) {
        if (body[2] != requestSequence) {
            return err::FRAME_FORMAT;
        }
        if (checkMode_) {
            ++sequenceNumber_;  // wraps 255 -> 0
        }
    }
    command.setAnswer(Bytes(body + 3, body + bodyLength));
    const std::uint16_t status = be16(body);
    if (status == 0) {
        return 0;
    }
    rc = statusToError(status);
    command.setStatus(rc);
    return rc;
}

int ProtocolYKRP::envelopeExchange(command::Command& command, readerimpl::ReaderBase& port) {
    // Leg 1: fetch the exchange key.
    command::Command keyFetch(kKeyExchangeCode);
    int rc = plainExchange(keyFetch, port);
    if (rc != 0) {
        return rc;
    }
    const Bytes& exchangeKey = keyFetch.answer();
    if (exchangeKey.size() != kBlock) {
        return err::FRAME_FORMAT;
    }

    // Plain text: body length (2 bytes), body, zero fill to whole blocks.
    const Bytes& data = command.data();
    const std::size_t bodyLength = 3 + data.size();
    if (bodyLength > kMaxBody) {
        return err::DATA_LENGTH;
    }
    const std::size_t plainLength = (bodyLength + 2 + kBlock - 1) / kBlock * kBlock;
    Bytes text(plainLength, 0);
    text[0] = static_cast<std::uint8_t>(bodyLength >> 8);
    text[1] = static_cast<std::uint8_t>(bodyLength);
    text[2] = static_cast<std::uint8_t>(command.code() >> 8);
    text[3] = static_cast<std::uint8_t>(command.code());
    text[4] = sequenceNumber_;
    std::copy(data.begin(), data.end(), text.begin() + 5);

    // Two-key EDE, ECB: E(K1) D(K2) E(K1); deciphering reverses it.
    const util::DesKey k1(kEnvelopeKey.data());
    const util::DesKey k2(exchangeKey.data());
    std::uint8_t a[kBlock];
    std::uint8_t b[kBlock];
    for (std::size_t at = 0; at < plainLength; at += kBlock) {
        k1.encryptBlock(&text[at], a);
        k2.decryptBlock(a, b);
        k1.encryptBlock(b, &text[at]);
    }

    // Leg 2: the enciphered body.
    command::Command envelope(kEnvelopeCode, std::move(text));
    rc = plainExchange(envelope, port);
    if (rc != 0) {
        return rc;
    }
    const Bytes& cipher = envelope.answer();
    if (cipher.empty() || cipher.size() % kBlock != 0) {
        return err::FRAME_FORMAT;
    }
    Bytes plain(cipher.size());
    for (std::size_t at = 0; at < cipher.size(); at += kBlock) {
        k1.decryptBlock(&cipher[at], a);
        k2.encryptBlock(a, b);
        k1.decryptBlock(b, &plain[at]);
    }

    // Inner answer: length n (status + sequence + data), status, sequence, data.
    const std::size_t innerLength = be16(plain.data());
    if (innerLength < 3 || innerLength + 2 > plain.size()) {
        return err::FRAME_FORMAT;
    }
    command.setAnswer(Bytes(plain.begin() + 5, plain.begin() + 2 + innerLength));
    const std::uint16_t status = be16(&plain[2]);
    if (status == 0) {
        return 0;
    }
    rc = statusToError(status);
    command.setStatus(rc);
    return rc;
}

}  // namespace yk::reader::protocol
