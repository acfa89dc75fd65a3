// Processor cards of YKDP readers: the user contact seat and the
// security-module seats, driven block by block (reader commands 0x20 reset
// and 0x21 block, 0xB2 and 0xB3 power), and the contactless processor card
// behind the front end (activation with ATS, data exchange, release).
//
// A block, in both directions: node address, control byte, length n, n
// information bytes, check byte (XOR of all bytes before it). The reader
// relays blocks; the library frames each APDU and follows the status words
// 61xx and 6Cxx itself.
//
// Block sequence. The control byte of every block the library sends is
// the protocol's block toggle (blockSequence()): the YKDP framing writes it
// into each command 0x21, fixing the check byte up, and flips it after every
// block the reader accepts with status 0, whether or not the answer holds a
// whole block. A successful reset with a parameter byte sets it back to
// 0x00, so the first block after it carries 0x00 however many blocks went
// before; a plain reset leaves it alone. The blocks built here take the
// current value, so what they hold is what goes on the wire, also for
// blocks built by callers of ExchangeBlock.
#include <mutex>
#include <utility>

#include "command/Builders.h"
#include "reader/ApduFollowUp.h"
#include "protocol/ProtocolYKDP.h"
#include "reader_dp/ReaderDP.h"
#include "util/ErrorCodes.h"
#include "util/Hex.h"

namespace yk::reader {

namespace dp = command::ykdp;

namespace {

constexpr Reader::Byte kContactlessSeat = 1;
constexpr Reader::Byte kLastSeat = 6;
constexpr Reader::Byte kLastSeatIndex = 5;

// APDU shapes: header only, header and Le, header, Lc and data (and Le).
constexpr std::size_t kHeaderOnly = 4;
constexpr std::size_t kHeaderAndLe = 5;
constexpr std::size_t kLcAt = 4;
// The block carries the APDU's length in one byte.
constexpr std::size_t kMaxApdu = 0xFF;

// Block layout.
constexpr std::uint8_t kNode = 0x00;
constexpr std::size_t kNodeAt = 0;
constexpr std::size_t kControlAt = 1;
constexpr std::size_t kLengthAt = 2;
constexpr std::size_t kInfoAt = 3;
constexpr std::size_t kBlockFrame = 4;      // node, control, length, check
constexpr std::size_t kShortestAnswer = 5;  // a block with information

// Status words that ask for another exchange (bounded as on YKRP readers,
// reader/ApduFollowUp.h).
constexpr std::uint8_t kSw1MoreData = 0x61;
constexpr std::uint8_t kSw1WrongLength = 0x6C;

// Front-end release of target 1.
constexpr std::uint8_t kInRelease = 0x52;
constexpr std::uint8_t kTarget = 0x01;

std::uint8_t xorOf(Bytes::const_iterator first, Bytes::const_iterator last) {
    std::uint8_t x = 0;
    for (; first != last; ++first) {
        x ^= *first;
    }
    return x;
}

// node, control, length, information, check; -12 when the information does
// not fit the length byte.
int makeBlock(std::uint8_t node, std::uint8_t control, const Bytes& info, Bytes& block) {
    if (info.size() > kMaxApdu) {
        return err::DATA_LENGTH;
    }
    block = {node, control, static_cast<std::uint8_t>(info.size())};
    block.insert(block.end(), info.begin(), info.end());
    block.push_back(xorOf(block.begin(), block.end()));
    return err::OK;
}

// A block of the card, checked before its information is taken: at least
// one information byte (else -139), a length byte that matches the size
// and a matching check byte (else -143).
int blockInfo(const Bytes& block, Bytes& info) {
    if (block.size() < kShortestAnswer) {
        return ReaderDP::kNoAnswer;
    }
    if (block[kLengthAt] != block.size() - kBlockFrame || xorOf(block.begin(), block.end() - 1) != block.back()) {
        return ReaderDP::kWrongLength;
    }
    info.assign(block.begin() + kInfoAt, block.end() - 1);
    return err::OK;
}

// The APDU as it is sent: a header alone gets Le 00; five bytes go as they
// are; longer ones must be Lc + 5 or Lc + 6 bytes. -12 otherwise, and for
// more than the block's length byte can carry.
int checkedApdu(const Bytes& apdu, Bytes& out) {
    const std::size_t n = apdu.size();
    if (n < kHeaderOnly || n > kMaxApdu) {
        return err::DATA_LENGTH;
    }
    if (n > kHeaderAndLe) {
        const std::size_t lc = apdu[kLcAt];
        if (n != lc + 5 && n != lc + 6) {
            return err::DATA_LENGTH;
        }
    }
    out = apdu;
    if (n == kHeaderOnly) {
        out.push_back(0x00);
    }
    return err::OK;
}


bool endsIn(const Bytes& answer, std::uint8_t sw1) {
    return answer.size() >= 2 && answer[answer.size() - 2] == sw1;
}

// Hex text of an APDU: empty -12, not digit pairs -8.
int apduFromHex(const std::string& text, Bytes& apdu) {
    if (text.empty()) {
        return err::DATA_LENGTH;
    }
    return util::hexDecodeStrict(util::stripSpaces(text), apdu) ? err::OK : err::PARAMETER;
}

}  // namespace

// --- Block sequence ------------------------------------------------------------

std::int32_t ReaderDP::blockSequence() const {
    ReaderImpl& owner = impl();
    std::lock_guard<std::mutex> lock(owner.mutex());
    const auto* protocol = dynamic_cast<const protocol::ProtocolYKDP*>(owner.protocol());
    return protocol != nullptr ? protocol->blockToggle() : 0;
}

// --- Contact seat steps --------------------------------------------------------

int ReaderDP::seatReset(Byte index, const Byte* parameter, Bytes& atr) {
    if (index > kLastSeatIndex) {
        return err::CARD_SEAT;
    }
    Bytes answer;
    const int rc = exchange(parameter != nullptr ? dp::buildSeatReset(index, *parameter) : dp::buildSeatReset(index),
                            &answer);
    if (rc < 0) {
        return rc;
    }
    if (parameter != nullptr) {
        resetBlockToggle();
    }
    atr = std::move(answer);
    return rc;
}

int ReaderDP::seatExchange(Byte index, Bytes block, Bytes& gathered, Bytes& last) {
    Bytes collected;
    for (int followUps = 0;; ++followUps) {
        if (followUps > kMaxApduFollowUps) {
            return err::APDU_FAILED;
        }
        Bytes answer;
        const int rc = exchange(dp::buildSeatBlock(index, block), &answer);
        if (rc < 0) {
            return rc;
        }
        Bytes info;
        if (const int bad = blockInfo(answer, info); bad < 0) {
            return bad;
        }
        collected.insert(collected.end(), info.begin(), info.end());
        if (collected.size() > kMaxApduGathered) {
            return err::APDU_FAILED;
        }
        // The APDU just sent, taken back out of its block.
        Bytes apdu(block.begin() + kInfoAt, block.end() - 1);
        if (endsIn(info, kSw1MoreData)) {
            apdu = getResponseApdu(info.back());
        } else if (endsIn(info, kSw1WrongLength)) {
            apdu = apduWithLe(std::move(apdu), info.back());
        } else {
            gathered = std::move(collected);
            last = std::move(answer);
            return rc;
        }
        // Only data travel on: the status bytes that asked for more do not.
        collected.resize(collected.size() - 2);
        if (const int bad = makeBlock(block[kNodeAt], static_cast<std::uint8_t>(blockSequence()), apdu, block);
            bad < 0) {
            return bad;
        }
    }
}

int ReaderDP::contactApdu(Byte seat, const Bytes& apdu, Bytes& response) {
    if (seat > kLastSeat) {
        return err::CARD_SEAT;
    }
    Bytes sent;
    if (const int rc = checkedApdu(apdu, sent); rc < 0) {
        return rc;
    }
    if (seat == kContactlessSeat) {
        return dataExchange(sent, &response);
    }
    Bytes block;
    makeBlock(kNode, static_cast<std::uint8_t>(blockSequence()), sent, block);
    Bytes last;
    return seatExchange(static_cast<Byte>(seat == 0 ? 0 : seat - 1), std::move(block), response, last);
}

// --- Reader operations ---------------------------------------------------------

int ReaderDP::SmartCardReset(Byte seat, Bytes& atr, Byte parameter) {
    if (seat > kLastSeat) {
        return err::CARD_SEAT;
    }
    Bytes answer;
    int rc = 0;
    if (seat == kContactlessSeat) {
        // Parameter 1 switches the field off first; the output is the ATS.
        rc = activate(parameter, true);
        if (rc >= 0) {
            rc = storedAts(answer);
        }
    } else {
        rc = seatReset(static_cast<Byte>(seat == 0 ? 0 : seat - 1), parameter != 0 ? &parameter : nullptr, answer);
    }
    if (rc < 0) {
        return translate(rc);
    }
    atr = std::move(answer);
    return err::OK;
}

int ReaderDP::SmartCardReset_HEXEXT(Byte /*seat*/, std::string& /*answerHex*/, Byte /*parameter*/) {
    return kNotSupported;
}

int ReaderDP::SmartCardCommand(Byte seat, const Bytes& apdu, Bytes& response) {
    Bytes answer;
    const int rc = contactApdu(seat, apdu, answer);
    if (rc < 0) {
        return translate(rc);
    }
    response = std::move(answer);
    return rc;
}

int ReaderDP::SmartCardCommand_HEX(Byte seat, const std::string& apduHex, std::string& responseHex) {
    Bytes apdu;
    if (const int rc = apduFromHex(apduHex, apdu); rc < 0) {
        return rc;
    }
    Bytes response;
    if (const int rc = SmartCardCommand(seat, apdu, response); rc < 0) {
        return rc;
    }
    return util::hexEncodeChecked(response, responseHex);
}

int ReaderDP::SmartCardCommand_EXT(Byte seat, const Bytes& apdu, Bytes& response) {
    // The contact seats follow 61xx and 6Cxx already; this level serves
    // the contactless card, whose answers come back as the card gave them.
    return exchangeFollowingCard(apdu, response,
                                 [&](const Bytes& a, Bytes& answer) { return SmartCardCommand(seat, a, answer); });
}

int ReaderDP::SmartCardCommand_HEXEXT(Byte seat, const std::string& apduHex, std::string& responseHex) {
    Bytes apdu;
    if (const int rc = apduFromHex(apduHex, apdu); rc < 0) {
        return rc;
    }
    Bytes response;
    if (const int rc = SmartCardCommand_EXT(seat, apdu, response); rc < 0) {
        return rc;
    }
    return util::hexEncodeChecked(response, responseHex);
}

int ReaderDP::SmartCardPowerDown(Byte seat) {
    if (seat > kLastSeat) {
        return err::CARD_SEAT;
    }
    if (seat == kContactlessSeat) {
        return translate(relay({kInRelease, kTarget}));
    }
    return translate(exchange(dp::buildSeatPowerOff(seat == 0 ? 0 : seat - 1)));
}

// --- Direct seat operations (untranslated) -------------------------------------

int ReaderDP::PowerOnSeat(Byte index) {
    if (index > kLastSeatIndex) {
        return err::CARD_SEAT;
    }
    return untranslated(exchange(dp::buildSeatPowerOn(index)));
}

int ReaderDP::PowerOffSeat(Byte index) {
    if (index > kLastSeatIndex) {
        return err::CARD_SEAT;
    }
    return untranslated(exchange(dp::buildSeatPowerOff(index)));
}

int ReaderDP::ResetSeat(Byte index, Bytes& atr) { return untranslated(seatReset(index, nullptr, atr)); }

int ReaderDP::ResetSeatWithParameter(Byte index, Byte parameter, Bytes& atr) {
    return untranslated(seatReset(index, &parameter, atr));
}

int ReaderDP::ExchangeBlock(Byte index, const Bytes& block, Bytes& answer) {
    if (index > kLastSeatIndex) {
        return err::CARD_SEAT;
    }
    if (block.size() < kBlockFrame || block[kLengthAt] != block.size() - kBlockFrame) {
        return err::DATA_LENGTH;
    }
    Bytes gathered;
    Bytes last;
    const int rc = seatExchange(index, block, gathered, last);
    if (rc < 0) {
        return untranslated(rc);
    }
    Bytes out;
    if (makeBlock(last[kNodeAt], last[kControlAt], gathered, out) < 0) {
        return kWrongLength;  // more than one block can hold
    }
    answer = std::move(out);
    return rc;
}

}  // namespace yk::reader
