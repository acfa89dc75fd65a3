// Processor cards of YKRP readers: the contact user card (seat 0), the
// contactless card driven as a processor card (seat 1) and the SAM seats
// (seats 2 to 5): reset with answer to reset, APDU exchange, power down.
#include <utility>

#include "command/Builders.h"
#include "reader/ApduFollowUp.h"
#include "util/ErrorCodes.h"
#include "util/Hex.h"
#include "reader_rp/ReaderRP.h"

namespace yk::reader {

namespace cmd = command;

namespace {

constexpr int kLastSeat = 5;

// SmartCardCommandTyped with this type sends the APDU without the length test.
constexpr int kUncheckedApdu = 12;

// Most data the one-byte length of command 0x0053 can announce.
constexpr std::size_t kMaxShortData = 0xFF;

// An APDU of 4 or 5 bytes, or of Lc + 5 or Lc + 6 bytes (Lc at byte 4).
bool apduLengthConsistent(const Bytes& apdu) {
    const std::size_t n = apdu.size();
    if (n == 4 || n == 5) {
        return true;
    }
    if (n < 6) {
        return false;
    }
    const std::size_t lc = apdu[4];
    return n == lc + 5 || n == lc + 6;
}


}  // namespace

int ReaderRP::SmartCardReset_EXT(Byte seat, Bytes& answer, Byte parameter) {
    if (seat > kLastSeat) {
        return err::CARD_SEAT;
    }
    return runBytes(cmd::buildSmartCardReset_EXT(seat, parameter), answer);
}

int ReaderRP::SmartCardReset(Byte seat, Bytes& atr, Byte parameter) {
    Bytes whole;
    const int rc = SmartCardReset_EXT(seat, whole, parameter);
    if (rc < 0) {
        return rc;
    }
    // Byte 0, a length byte E and E bytes, then the ATR length A and the
    // ATR. An answer shorter than its own length bytes announce is not a
    // reset answer.
    if (whole.size() < 2) {
        return err::FRAME_FORMAT;
    }
    const std::size_t atrLengthAt = static_cast<std::size_t>(whole[1]) + 2;
    if (whole.size() <= atrLengthAt) {
        return err::FRAME_FORMAT;
    }
    const std::size_t atrLength = whole[atrLengthAt];
    const std::size_t atrAt = atrLengthAt + 1;
    if (whole.size() - atrAt < atrLength) {
        return err::FRAME_FORMAT;
    }
    const auto first = whole.begin() + static_cast<std::ptrdiff_t>(atrAt);
    atr.assign(first, first + static_cast<std::ptrdiff_t>(atrLength));
    return static_cast<int>(atrLength);
}

int ReaderRP::SmartCardReset_HEXEXT(Byte seat, std::string& answerHex, Byte parameter) {
    Bytes whole;
    const int rc = SmartCardReset_EXT(seat, whole, parameter);
    if (rc < 0) {
        return rc;
    }
    return util::hexEncodeChecked(whole, answerHex);
}

int ReaderRP::SmartCardCommandTyped(int type, Byte seat, const Bytes& apdu, Bytes& response) {
    if (type != kUncheckedApdu) {
        return SmartCardCommand(seat, apdu, response);
    }
    // The seat is not checked: seat numbers above 5 address seat 0.
    return runBytes(cmd::buildSmartCardCommandTyped(seat, apdu), response);
}

int ReaderRP::SmartCardCommand(Byte seat, const Bytes& apdu, Bytes& response) {
    if (!apduLengthConsistent(apdu)) {
        return err::NOT_SUPPORTED;
    }
    return SmartCardCommandTyped(kUncheckedApdu, seat, apdu, response);
}

int ReaderRP::SmartCardCommand_HEX(Byte seat, const std::string& apduHex, std::string& responseHex) {
    Bytes apdu;
    if (!util::hexDecodeStrict(util::stripSpaces(apduHex), apdu)) {
        return err::PARAMETER;
    }
    Bytes response;
    const int rc = SmartCardCommand(seat, apdu, response);
    if (rc < 0) {
        return rc;
    }
    return util::hexEncodeChecked(response, responseHex);
}

int ReaderRP::SmartCardCommand_EXT(Byte seat, const Bytes& apdu, Bytes& response) {
    return exchangeFollowingCard(apdu, response,
                                 [&](const Bytes& a, Bytes& answer) { return SmartCardCommand(seat, a, answer); });
}

int ReaderRP::SmartCardCommand_HEXEXT(Byte seat, const std::string& apduHex, std::string& responseHex) {
    Bytes apdu;
    if (!util::hexDecodeStrict(util::stripSpaces(apduHex), apdu)) {
        return err::PARAMETER;
    }
    Bytes response;
    const int rc = SmartCardCommand_EXT(seat, apdu, response);
    if (rc < 0) {
        return rc;
    }
    return util::hexEncodeChecked(response, responseHex);
}

int ReaderRP::SmartCardPowerDown(Byte seat) {
    if (seat > kLastSeat) {
        return err::CARD_SEAT;
    }
    return run(cmd::buildSmartCardPowerDown(seat));
}

int ReaderRP::DevCommand53(Byte value, const Bytes& data) {
    // The data travels behind a one-byte length; longer data could not be
    // announced correctly.
    if (data.size() > kMaxShortData) {
        return err::DATA_LENGTH;
    }
    return run(cmd::buildDevCommand53(value, data));
}

}  // namespace yk::reader
