#include "protocol/ProtocolYKRP.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <random>

#include "command/Builders.h"
#include "util/ErrorCodes.h"
#include "util/Clock.h"
#include "util/Des.h"

namespace yk::reader::protocol {

namespace cmd = command;

namespace {

struct StatusCode {
    std::uint16_t status;
    int code;
};

// Device status to library code; any status not listed is READER_UNKNOWN.
constexpr StatusCode kStatusTable[] = {
    {0x0000, err::OK},
    {0x0001, err::PORT_SETTINGS},
    // Contactless and Mifare cards.
    {0x0200, err::NO_CARD},            {0x0201, err::AUTH_FAILED},
    {0x0202, err::NOT_AUTHENTICATED},  {0x0203, err::VALUE_OVERFLOW},
    {0x0204, err::RESTORE_FAILED},     {0x0205, err::TRANSFER_FAILED},
    {0x0206, err::WRITE_FAILED},       {0x0207, err::INCREMENT_FAILED},
    {0x0208, err::DECREMENT_FAILED},   {0x0209, err::VALUE_OPERATION},
    {0x020A, err::READ_FAILED},        {0x020B, err::LOADKEY_FAILED},
    {0x020C, err::ADDRESS_RANGE},      {0x020D, err::ANTICOLLISION},
    {0x020E, err::SELECT_FAILED},
    // Memory cards.
    {0x0300, err::MEM_ERROR_COUNT_ZERO}, {0x0301, err::MEM_PASSWORD},
    {0x0302, err::MEM_READ},             {0x0303, err::MEM_WRITE},
    {0x0304, err::MEM_ADDRESS},          {0x0305, err::QRCODE},
    // Device, PIN pad and magnetic stripe.
    {0x1001, err::READER_UNKNOWN},     {0x1002, err::PARAMETER},
    {0x1003, err::NO_RESPONSE},        {0x1004, err::NOT_SUPPORTED},
    {0x1005, err::TIMEOUT},            {0x1006, err::PIN_CANCELLED},
    {0x1007, err::PIN_TIMEOUT},        {0x1008, err::PIN_NOT_ENTERING},
    {0x1009, err::PIN_INCOMPLETE},     {0x100A, err::MISSING_KEYS},
    {0x100B, err::MAG_DATA},
    {0x8000, err::NOT_SUPPORTED},      {0x8002, err::ADDRESS_RANGE},
    {0x8003, err::CONFIG_WRITE},
    // Contact cards.
    {0xC001, err::APDU_FAILED},        {0xC002, err::CARD_RESET},
    {0xC003, err::CARD_NOT_POWERED},   {0xC004, err::CARD_NOT_DETECTED},
    {0xC005, err::CARD_NO_RESPONSE},   {0xC006, err::CARD_TYPE},
};

constexpr int kPauseMs = ProtocolYKRP::kAnswerPauseMs;
constexpr std::size_t kBlock = 8;

std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// First sequence byte of a new protocol object: uniform over 1..255, from a
// generator of our own seeded once from the clock. The C library's rand()
// belongs to the host application; reseeding it here would reset the
// application's own sequence.
std::uint8_t firstSequenceNumber() {
    static std::mutex mutex;
    static std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(
        std::chrono::system_clock::now().time_since_epoch().count() ^
        std::chrono::steady_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<int> oneTo255(1, 255);
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<std::uint8_t>(oneTo255(generator));
}

}  // namespace

ProtocolYKRP::ProtocolYKRP()
    : Protocol(kHeaderLength, true), sequenceNumber_(firstSequenceNumber()) {}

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
    const bool envelope = (command.code() & 0xFFFF) == kEnvelopeCode;
    const std::uint8_t sequence = envelope ? 0 : sequenceNumber_;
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
    AnswerState state = AnswerState::None;
    rc = receiveAnswer(command, port, sequence, state);
    port.endTransfer();
    if (state != AnswerState::Framed) {
        // No frame of this request came back whole: the device may still
        // answer it later. Its number is remembered so that such an answer
        // is recognised and dropped, and the next request carries a new
        // number. (The envelope's number is always 0 and cannot tell its
        // exchanges apart.) A frame refused for its check byte or sequence
        // byte keeps the number for the repeat.
        if (!envelope) {
            rememberUnanswered(sequence);
        }
        advanceSequence();
        if (state == AnswerState::None) {
            resync_ = true;  // cut off or never seen: its tail may follow
        }
    }
    return rc;
}

void ProtocolYKRP::rememberUnanswered(std::uint8_t sequence) {
    unanswered_[unansweredNext_] = sequence;
    unansweredUsed_[unansweredNext_] = true;
    unansweredNext_ = (unansweredNext_ + 1) % kUnansweredKept;
}

bool ProtocolYKRP::takeUnanswered(std::uint8_t sequence) {
    for (std::size_t i = 0; i < kUnansweredKept; ++i) {
        if (unansweredUsed_[i] && unanswered_[i] == sequence) {
            unansweredUsed_[i] = false;
            return true;
        }
    }
    return false;
}

bool ProtocolYKRP::isUnanswered(std::uint8_t sequence) const {
    for (std::size_t i = 0; i < kUnansweredKept; ++i) {
        if (unansweredUsed_[i] && unanswered_[i] == sequence) {
            return true;
        }
    }
    return false;
}

void ProtocolYKRP::advanceSequence() {
    // Wraps 255 -> 0; numbers whose answers may still arrive are skipped.
    do {
        ++sequenceNumber_;
    } while (isUnanswered(sequenceNumber_));
}

namespace {

// Lends the port a shorter time budget for one read and gives the old one
// back afterwards.
class TimeoutLoan {
public:
    TimeoutLoan(readerimpl::ReaderBase& port, int ms) : port_(port), saved_(port.timeout()) {
        port_.setTimeout(ms);
    }
    ~TimeoutLoan() { port_.setTimeout(saved_); }
    TimeoutLoan(const TimeoutLoan&) = delete;
    TimeoutLoan& operator=(const TimeoutLoan&) = delete;

private:
    readerimpl::ReaderBase& port_;
    int saved_;
};

}  // namespace

int ProtocolYKRP::readFrame(readerimpl::ReaderBase& port, bool retryHeader,
                            std::int64_t deadline) {
    int rc = port.read(header_, kHeaderLength, port.timeout());
    if (rc != 0 && retryHeader) {
        pause(kPauseMs);
        rc = port.read(header_, kHeaderLength, port.timeout());
    }
    if (rc != 0) {
        return rc;
    }
    if (header_.size() != static_cast<std::size_t>(kHeaderLength)) {
        return err::FRAME_FORMAT;
    }
    // After an answer was cut off, its tail may still be on the way: stray
    // bytes before the next start byte are skipped, within the budget.
    Bytes one;
    for (std::size_t skipped = 0; resync_ && header_[0] != kStart; ++skipped) {
        const std::int64_t left = deadline - util::monotonicMs();
        if (skipped >= kMaxBody + 5 || left <= 0) {
            return err::TIMEOUT;
        }
        TimeoutLoan loan(port, static_cast<int>(left));
        if ((rc = port.read(one, 1, port.timeout())) != 0) {
            return rc;
        }
        header_.erase(header_.begin());
        header_.push_back(one[0]);
    }
    if (header_[0] != kStart) {
        return err::FRAME_FORMAT;
    }
    const std::size_t bodyLength = be16(&header_[1]);
    return port.read(rest_, bodyLength + 2, port.timeout());
}

int ProtocolYKRP::receiveAnswer(command::Command& command, readerimpl::ReaderBase& port,
                                std::uint8_t requestSequence, AnswerState& state) {
    state = AnswerState::None;
    // The device is given kPauseMs before the answer is read. Answer-driven,
    // on a port whose read waits for the bytes, reading starts at once and
    // the pause is added to the deadline instead, so the device has exactly
    // as long to answer as with the pause.
    const bool readAtOnce = answerDriven_ && port.readWaitsForAnswer();
    if (!readAtOnce) {
        pause(kPauseMs);
    }
    // Answers to earlier, unanswered requests are dropped; the reading goes
    // on for this request's answer within one port timeout.
    const std::int64_t deadline = util::monotonicMs() + port.timeout() + (readAtOnce ? kPauseMs : 0);
    bool first = true;
    for (;;) {
        int rc = 0;
        if (first) {
            rc = readFrame(port, true, deadline);
        } else {
            const std::int64_t left = deadline - util::monotonicMs();
            if (left <= 0) {
                return err::TIMEOUT;
            }
            TimeoutLoan loan(port, static_cast<int>(left));
            rc = readFrame(port, false, deadline);
        }
        first = false;
        if (rc == err::FRAME_FORMAT) {
            state = AnswerState::Garbled;  // not a frame: the answer may still come
            return rc;
        }
        if (rc != 0) {
            return rc;
        }
        const std::size_t bodyLength = be16(&header_[1]);
        if (rest_.size() != bodyLength + 2 || rest_.back() != kEnd) {
            state = AnswerState::Garbled;
            return err::FRAME_FORMAT;
        }
        // A whole frame, start to end: the line is in step again.
        state = AnswerState::Framed;
        resync_ = false;
        const std::uint8_t* body = rest_.data();
        if (checkByte(body, bodyLength, checkMode_) != body[bodyLength]) {
            return err::FRAME_FORMAT;
        }
        // Status and sequence byte must both be there before anything is read.
        if (bodyLength < 3) {
            return err::FRAME_FORMAT;
        }
        if (checkSequence_ && body[2] != requestSequence) {
            if (takeUnanswered(body[2])) {
                state = AnswerState::None;
                continue;  // a late answer to an earlier request
            }
            return err::FRAME_FORMAT;
        }
        if (checkSequence_ && checkMode_) {
            advanceSequence();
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
}

int ProtocolYKRP::envelopeExchange(command::Command& command, readerimpl::ReaderBase& port) {
    // Leg 1: fetch the exchange key.
    const cmd::CommandPtr keyFetch = cmd::buildDevGetExchangeKey();
    int rc = plainExchange(*keyFetch, port);
    if (rc != 0) {
        return rc;
    }
    const Bytes& exchangeKey = keyFetch->answer();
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

    // Two-key triple DES (EDE, ECB): K1 the fixed envelope key, K2 the
    // exchange key.
    Bytes envelopeKey(kEnvelopeKey.begin(), kEnvelopeKey.end());
    envelopeKey.insert(envelopeKey.end(), exchangeKey.begin(), exchangeKey.end());
    Bytes cipherText;
    if (util::desCipher(util::kTripleDesEncrypt, envelopeKey, text, cipherText) != 0) {
        return err::CIPHER;
    }

    // Leg 2: the enciphered body.
    const cmd::CommandPtr envelope = cmd::build0064(cipherText);
    rc = plainExchange(*envelope, port);
    if (rc != 0) {
        return rc;
    }
    const Bytes& cipher = envelope->answer();
    if (cipher.empty() || cipher.size() % kBlock != 0) {
        return err::FRAME_FORMAT;
    }
    Bytes plain;
    if (util::desCipher(util::kTripleDesDecrypt, envelopeKey, cipher, plain) != 0) {
        return err::CIPHER;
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
