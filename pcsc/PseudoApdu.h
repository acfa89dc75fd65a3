#pragma once
// The reader's own commands for contactless cards (class byte FF), as the
// PC/SC interface for contactless cards defines them: get data (UID, ATS),
// load key, general authenticate, read binary and update binary. Parsing
// only: what the driver does with a parsed command is in Channel.cpp.
#include <cstddef>
#include <cstdint>

#include "util/Bytes.h"

namespace yk::pcsc {

namespace sw {
constexpr std::uint16_t kOk = 0x9000;
constexpr std::uint16_t kFailed = 0x6300;           // authentication or operation failed
constexpr std::uint16_t kWrongLength = 0x6700;
constexpr std::uint16_t kSecurityNotSatisfied = 0x6982;
constexpr std::uint16_t kNotSupported = 0x6A81;      // function not supported
constexpr std::uint16_t kWrongParameters = 0x6B00;  // P1 P2 (or their equivalent in the data)
constexpr std::uint16_t kWrongLe = 0x6C00;          // | the right length
}  // namespace sw

// Volatile key slots of the reader (FF 82 P2, FF 86 key number).
constexpr std::size_t kKeySlots = 2;
constexpr std::size_t kMifareKeySize = 6;
constexpr std::size_t kMifareBlockSize = 16;

enum class PseudoKind {
    None,          // not a reader command: the card's
    Refused,       // a reader command answered by status alone
    GetUid,        // FF CA 00 00 Le
    GetAts,        // FF CA 01 00 Le
    LoadKey,       // FF 82 00 slot 06 key
    Authenticate,  // FF 86 00 00 05 01 00 block 60|61 slot
    ReadBinary,    // FF B0 00 block Le (00 or 10)
    UpdateBinary,  // FF D6 00 block 10 data
};

struct PseudoApdu {
    PseudoKind kind = PseudoKind::None;
    std::uint16_t status = sw::kOk;  // Refused: the answer
    std::uint8_t le = 0;             // GetUid, GetAts: 0 for "all"
    int block = 0;                   // Authenticate, ReadBinary, UpdateBinary
    std::uint8_t keyType = 0;        // Authenticate: 0 key A, 1 key B
    std::uint8_t keySlot = 0;        // LoadKey, Authenticate
    Bytes data;                      // LoadKey: the key; UpdateBinary: the block
};

// Parses an APDU: class FF is the reader's; every other class is None.
// Lengths are checked before parameters (67 00, then 6B 00); an unknown
// instruction is refused with 6A 81.
PseudoApdu parsePseudoApdu(const Bytes& apdu);

// The two status bytes.
Bytes statusWord(std::uint16_t status);
// Data for a command with Le: all of it with 90 00 when Le is 0 or large
// enough, else only 6C and the right length.
Bytes answerWithLe(const Bytes& data, std::uint8_t le);

}  // namespace yk::pcsc
