#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "protocol/Protocol.h"
#include "util/Bytes.h"

namespace yk::reader::protocol {

// The YKRP framing: 0x02, 16-bit body length, body, check byte, 0x03.
// Request body: command code (2 bytes), sequence byte, data. Answer body:
// device status (2 bytes), sequence byte, data. With the secure channel on,
// the command travels inside a triple-DES envelope (commands 0x0063 fetch
// the exchange key, 0x0064 carries the enciphered body).
class ProtocolYKRP : public Protocol {
public:
    static constexpr int kHeaderLength = 3;
    static constexpr std::uint8_t kStart = 0x02;
    static constexpr std::uint8_t kEnd = 0x03;
    static constexpr int kKeyExchangeCode = 0x0063;
    static constexpr int kEnvelopeCode = 0x0064;
    static constexpr std::size_t kMaxBody = 0xFFFF;
    // Pause after a request before its answer is read, and again before the
    // header is read a second time (left out answer-driven where the port
    // allows it, see Protocol::setAnswerDriven; the one before the second
    // header read always stays).
    static constexpr int kAnswerPauseMs = 20;

    // Table check byte: T[x >> 4] + T[x & 0x0F] over the XOR x of the body.
    static constexpr std::array<std::uint8_t, 16> checkTable = {
        0x1A, 0x2F, 0x45, 0x64, 0x8E, 0x9A, 0xA1, 0xB5,
        0xF6, 0x7E, 0xF9, 0xBF, 0x91, 0x34, 0x67, 0x80};
    // Fixed first key of the envelope.
    static constexpr std::array<std::uint8_t, 8> kEnvelopeKey = {
        'J', 'q', '7', '#', 'L', 'r', '2', '%'};

    ProtocolYKRP();
    ~ProtocolYKRP() override;

    int transceive(command::Command& command, readerimpl::ReaderBase& port) override;
    int fixedConstant() const override { return 8; }
    int statusToError(std::uint16_t status) const override;

    // Sequence byte of the next request. A request whose answer was refused
    // (check byte, sequence byte) is repeated with the same number; one that
    // got no answer at all moves the number on.
    std::uint8_t sequenceNumber() const { return sequenceNumber_; }
    void setSequenceNumber(std::uint8_t value) { sequenceNumber_ = value; }

    // Check byte over body bytes: XOR (tableMode false) or the table form.
    static std::uint8_t checkByte(const std::uint8_t* body, std::size_t length, bool tableMode);
    // Builds the whole request frame into frame. Returns 0, or -12 when the
    // body would not fit the 16-bit length field.
    static int buildRequestFrame(int code, std::uint8_t sequence, const Bytes& data,
                                 bool tableMode, Bytes& frame);

private:
    int plainExchange(command::Command& command, readerimpl::ReaderBase& port);
    int envelopeExchange(command::Command& command, readerimpl::ReaderBase& port);
    // What came back for a request: nothing whole (a read failed), bytes
    // that are not a frame, or a whole frame from start to end byte (even
    // one then refused for its check byte or sequence byte).
    enum class AnswerState { None, Garbled, Framed };
    // Reads the answer and checks it; endTransfer is the caller's.
    int receiveAnswer(command::Command& command, readerimpl::ReaderBase& port,
                      std::uint8_t requestSequence, AnswerState& state);
    // Header (read once more after a failure when retryHeader) and rest;
    // while resynchronising, stray bytes before a start byte are skipped
    // until the deadline.
    int readFrame(readerimpl::ReaderBase& port, bool retryHeader, std::int64_t deadline);

    // Numbers of requests that got no answer: a late answer carrying one of
    // them is dropped once, and new requests do not use them.
    void rememberUnanswered(std::uint8_t sequence);
    bool takeUnanswered(std::uint8_t sequence);
    bool isUnanswered(std::uint8_t sequence) const;
    // The next request number, past the unanswered ones.
    void advanceSequence();

    static constexpr std::size_t kUnansweredKept = 4;

    std::uint8_t sequenceNumber_;
    std::array<std::uint8_t, kUnansweredKept> unanswered_{};
    std::array<bool, kUnansweredKept> unansweredUsed_{};
    std::size_t unansweredNext_ = 0;
    // Set after an answer was cut off or never arrived, until a whole frame
    // is read again.
    bool resync_ = false;
    Bytes frame_;   // request frame, reused between exchanges
    Bytes header_;  // answer header
    Bytes rest_;    // answer body, check byte and end byte
};

}  // namespace yk::reader::protocol
