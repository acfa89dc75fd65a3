#pragma once
// The identity module's 256-byte text record and its decoding into text
// fields. Characters are 16-bit little-endian code units; every field is
// padded to its fixed width with spaces (20 00). Byte 248 holds the type
// letter, which selects one of three layouts: 'I' foreigner permanent-
// residence card, 'J' residence permit, anything else resident card.
#include <cstddef>
#include <cstdint>
#include <string>

#include "util/Bytes.h"

namespace yk::idcard {

constexpr std::size_t kRecordSize = 256;
constexpr std::size_t kTypeOffset = 248;
constexpr std::uint8_t kTypeForeigner = 0x49;  // 'I'
constexpr std::uint8_t kTypePermit = 0x4A;     // 'J'

// Department of every foreigner card: the issuing ministry, in GBK.
extern const char kForeignerDepartment[];

// The decoded fields of one card. Every text is a byte string without any
// character-set conversion.
struct CardFields {
    std::string name;          // hex, cut at the padding
    std::string sex;           // narrow
    std::string nation;        // narrow, or empty
    std::string birth;         // narrow
    std::string address;       // hex, or empty
    std::string number;        // narrow
    std::string department;    // hex, or the fixed text
    std::string expireDay;     // narrow
    std::string passNumber;    // hex (residence permit), else empty
    std::string policeNumber;  // hex (residence permit), else empty
    std::string certType;      // exactly one byte: the type letter
};

// The field conversions, over bytes [offset, offset + size) of the record.
// The caller guarantees the range lies inside the record.
//   hex:    upper-case hex of the raw bytes (2 x size characters).
//   hexCut: hex, then cut before the first "2000" found at any character
//           position p > 0 (a match at 0, or none, keeps everything).
//   narrow: the bytes in order with every zero byte dropped, at most size/2
//           of them kept.
std::string hexField(const Bytes& record, std::size_t offset, std::size_t size);
std::string hexCutField(const Bytes& record, std::size_t offset, std::size_t size);
std::string narrowField(const Bytes& record, std::size_t offset, std::size_t size);

// Decodes a text record into every field (CertType included). A record
// shorter than kRecordSize cannot hold the fixed layout: the result is -63
// and fields is left as it was. Bytes beyond kRecordSize are ignored.
int decodeRecord(const Bytes& record, CardFields& fields);

}  // namespace yk::idcard
