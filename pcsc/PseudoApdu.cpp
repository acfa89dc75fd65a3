/*
 * Parses class-FF reader commands into a PseudoApdu and builds the bytes of their answers.
 * parsePseudoApdu checks each instruction's length, then its parameters. It uses refused to carry
 * a status alone and of to start a parsed kind whose fields it then fills. statusWord and
 * answerWithLe build the status and data bytes that go back.
 */
#include "PseudoApdu.h"

namespace yk::pcsc {

namespace {

constexpr std::uint8_t kReaderClass = 0xFF;
constexpr std::uint8_t kGetData = 0xCA;
constexpr std::uint8_t kLoadKey = 0x82;
constexpr std::uint8_t kAuthenticate = 0x86;
constexpr std::uint8_t kReadBinary = 0xB0;
constexpr std::uint8_t kUpdateBinary = 0xD6;

constexpr std::uint8_t kAuthenticateVersion = 0x01;
constexpr std::uint8_t kKeyA = 0x60;
constexpr std::uint8_t kKeyB = 0x61;

// A Refused result carries only its status; every other field keeps its default.
PseudoApdu refused(std::uint16_t status) {
    PseudoApdu p;
    p.kind = PseudoKind::Refused;
    p.status = status;
    return p;
}

// Sets the kind alone: status stays kOk, and the caller fills the fields that kind needs.
PseudoApdu of(PseudoKind kind) {
    PseudoApdu p;
    p.kind = kind;
    return p;
}

}  // namespace

PseudoApdu parsePseudoApdu(const Bytes& apdu) {
    // The default PseudoApdu, kind None, is returned for empty input as for any other class.
    if (apdu.empty() || apdu[0] != kReaderClass) {
        return {};
    }
    if (apdu.size() < 4) {
        return refused(sw::kWrongLength);
    }
    const std::uint8_t ins = apdu[1];
    const std::uint8_t p1 = apdu[2];
    const std::uint8_t p2 = apdu[3];
    const std::size_t n = apdu.size();
    // Lc as announced, for the commands that carry data.
    const bool lcMatches = n > 5 && apdu[4] == n - 5;

    // lcMatches: a load key of 11 bytes needs byte 4 equal to 6. With n of 5 or less it never
    // matches, so a data command without Lc fails on length.
    switch (ins) {
    case kGetData: {
        if (n != 5) {
            return refused(sw::kWrongLength);
        }
        // P1 0 asks for the UID and P1 1 for the ATS. The Le in byte 4 is kept, with 0 meaning
        // all.
        if (p2 != 0x00 || p1 > 0x01) {
            return refused(sw::kWrongParameters);
        }
        PseudoApdu p = of(p1 == 0x00 ? PseudoKind::GetUid : PseudoKind::GetAts);
        p.le = apdu[4];
        return p;
    }
    case kLoadKey: {
        if (n != 5 + kMifareKeySize || !lcMatches) {
            return refused(sw::kWrongLength);
        }
        // P1 0: a plain key kept in the reader's volatile memory.
        if (p1 != 0x00 || p2 >= kKeySlots) {
            return refused(sw::kWrongParameters);
        }
        PseudoApdu p = of(PseudoKind::LoadKey);
        p.keySlot = p2;
        p.data.assign(apdu.begin() + 5, apdu.end());
        return p;
    }
    case kAuthenticate: {
        if (n != 10 || !lcMatches) {
            return refused(sw::kWrongLength);
        }
        // The five data bytes are version, block high, block, key type and key slot, so n of 10
        // means Lc 5; key A is stored as 0 and key B as 1.
        const std::uint8_t version = apdu[5];
        const std::uint8_t blockHigh = apdu[6];
        const std::uint8_t keyType = apdu[8];
        const std::uint8_t slot = apdu[9];
        if (p1 != 0x00 || p2 != 0x00 || version != kAuthenticateVersion || blockHigh != 0x00 ||
            (keyType != kKeyA && keyType != kKeyB) || slot >= kKeySlots) {
            return refused(sw::kWrongParameters);
        }
        PseudoApdu p = of(PseudoKind::Authenticate);
        p.block = apdu[7];
        p.keyType = keyType == kKeyA ? 0 : 1;
        p.keySlot = slot;
        return p;
    }
    case kReadBinary: {
        // Only Le 00 or 16 is taken, and the block number is P2.
        if (n != 5 || (apdu[4] != 0x00 && apdu[4] != kMifareBlockSize)) {
            return refused(sw::kWrongLength);
        }
        if (p1 != 0x00) {
            return refused(sw::kWrongParameters);
        }
        PseudoApdu p = of(PseudoKind::ReadBinary);
        p.block = p2;
        return p;
    }
    case kUpdateBinary: {
        if (n != 5 + kMifareBlockSize || !lcMatches) {
            return refused(sw::kWrongLength);
        }
        if (p1 != 0x00) {
            return refused(sw::kWrongParameters);
        }
        PseudoApdu p = of(PseudoKind::UpdateBinary);
        p.block = p2;
        p.data.assign(apdu.begin() + 5, apdu.end());
        return p;
    }
    default:
        return refused(sw::kNotSupported);
    }
}

Bytes statusWord(std::uint16_t status) {
    return Bytes{static_cast<std::uint8_t>(status >> 8), static_cast<std::uint8_t>(status)};
}

Bytes answerWithLe(const Bytes& data, std::uint8_t le) {
    if (le != 0 && le < data.size()) {
        // With 7 bytes of data, Le 4 gives 6C 07, while Le 0 or any Le of 7 or more gives all 7
        // bytes and 90 00.
        return statusWord(static_cast<std::uint16_t>(sw::kWrongLe | (data.size() & 0xFF)));
    }
    Bytes answer = data;
    answer.push_back(0x90);
    answer.push_back(0x00);
    return answer;
}

}  // namespace yk::pcsc
