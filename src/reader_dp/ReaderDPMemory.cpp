// SLE4442, SLE4428 and AT24Cxx memory cards in the contact seat of YKDP
// readers: chunked reads and writes within the card's limits, protection
// bits, security codes and error counters, and the two card-type probes of
// CheckCardType. The reader runs the card protocols; every command carries
// the card's family byte, 00 00, a 16-bit address and then a 16-bit length
// (reads) or the bytes (writes).
#include <algorithm>
#include <bitset>
#include <utility>

#include "command/Builders.h"
#include "reader_dp/ReaderDP.h"
#include "util/ErrorCodes.h"

namespace yk::reader {

namespace dp = command::ykdp;
namespace c = command::code::ykdp;

namespace {

// Family bytes placed first in every SLE4442 and SLE4428 command; kChips24 holds the family bytes
// of the AT24Cxx sizes.
constexpr int kFamily4442 = 0x79;
constexpr int kFamily4428 = 0x77;

// Chunk cap of the card transfers (the port's data size may lower it).
constexpr int kCardChunk = 144;

// Card areas, as the first address past what an operation may address.
constexpr int kArea4442 = 256;
// Bound of PRead4442 positions and PWrite4442 addresses: 32 bits, which are the 4 bytes of
// kProtection4442Size at 8 bits each.
constexpr int kProtectionBits4442 = 32;
constexpr int kArea4428 = 1024;
// SLE4428 writes and protected reads stop before the last three bytes.
constexpr int kWritable4428 = 1021;

// Fixed requests: SLE4442 security, protection and counter memory (4 bytes
// at 0), the SLE4428 counter (1 byte at 0) and security code (2 bytes at
// 1022, written at 0x03FE).
constexpr int kSecurity4442Size = 4;
// Read with readCardExact, so any other answer length is kWrongLength, and PRead4442 then indexes
// only bytes 0 to 3.
constexpr std::size_t kProtection4442Size = 4;
// Verify and change send exactly 3 bytes, and ReadPassword4442 accepts only a 3-byte answer even
// though it asks for kSecurity4442Size bytes.
constexpr std::size_t kCode4442Size = 3;
constexpr int kCounter4428Size = 1;
constexpr int kCode4428At = 0x03FE;
constexpr std::size_t kCode4428Size = 2;

// Probe answers.
constexpr std::uint8_t kHeader4428[] = {0x92, 0x23, 0x10, 0x91};
// Probe4442 reads 2 bytes here; the first must be one of the three values tested in Probe4442 and
// the second must be this one.
constexpr int kProbe4442At = 6;
constexpr std::uint8_t kProbe4442Second = 0x15;

// type is the number callers pass to the 24CXX methods, family goes into each command, and size is
// the checkArea bound.
struct Chip24 {
    int type;
    int family;
    int size;
};

// Types 6, 7 and 8 share one family byte and differ only in their size bound; lookup is by type,
// so the order here does not matter.
constexpr Chip24 kChips24[] = {
    {1, 0x60, 256},   {2, 0x61, 512},    {3, 0x62, 1024},   {4, 0x63, 2048},   {5, 0x64, 4096},
    {11, 0x65, 8192}, {6, 0x66, 16384},  {7, 0x66, 32768},  {8, 0x66, 65536},
};

// Linear search by type; an unknown type gives nullptr, which read24 and write24 turn into
// kParameterRange.
const Chip24* chip24(int type) {
    for (const Chip24& chip : kChips24) {
        if (chip.type == type) {
            return &chip;
        }
    }
    return nullptr;
}

// -80 for a negative address or length; -144 unless address < area and
// address + length <= area.
int checkArea(int area, int address, std::size_t length) {
    // A negative address reports kParameterRange; the test below would otherwise let a small
    // negative address through, since address < area holds for it.
    if (address < 0) {
        return ReaderDP::kParameterRange;
    }
    // Subtracting rather than adding keeps a huge size_t length from overflowing: with area 256
    // and address 250, lengths up to 6 pass and 7 fails. address == area fails even for length 0.
    if (address >= area || length > static_cast<std::size_t>(area - address)) {
        return ReaderDP::kAddressRange;
    }
    return err::OK;
}

// A negative length must be caught before the cast, where it would become a huge size_t and report
// kAddressRange.
int checkArea(int area, int address, int length) {
    return length < 0 ? ReaderDP::kParameterRange : checkArea(area, address, static_cast<std::size_t>(length));
}

// Remaining attempts: the bits set in the counter byte.
int bitsSet(std::uint8_t byte) { return static_cast<int>(std::bitset<8>(byte).count()); }

}  // namespace

// --- Shared paths ----------------------------------------------------------------

int ReaderDP::cardChunk(int& chunk) {
    // Only the chunk output of memoryGeometry is used; span and size are discarded.
    int span = 0;
    int size = 0;
    return memoryGeometry(kCardChunk, chunk, span, size);
}

// Appends to data without clearing it. With chunk 144 and length 300, reads go to address, address
// + 144 and address + 288 for 144, 144 and 12 bytes. A failed exchange returns its code with the
// earlier chunks already appended; a short answer ends the loop with the last exchange's result.
int ReaderDP::readCardChunks(int code, int family, int address, int length, Bytes& data) {
    int chunk = 0;
    if (const int rc = cardChunk(chunk); rc < 0) {
        return rc;
    }
    int rc = err::OK;
    for (int done = 0; done < length;) {
        const int piece = std::min(chunk, length - done);
        Bytes answer;
        rc = exchange(dp::buildCardRead(code, family, 0, address + done, piece), &answer);
        if (rc < 0) {
            return rc;
        }
        if (answer.size() > static_cast<std::size_t>(piece)) {
            return kWrongLength;  // more than asked for: none of it is taken
        }
        data.insert(data.end(), answer.begin(), answer.end());
        if (answer.size() < static_cast<std::size_t>(piece)) {
            break;  // the card ends early: later chunks would land in the wrong place
        }
        done += piece;
    }
    return rc;
}

// Each chunk is one write at address + done. A failure on the first chunk returns the error; a
// later failure returns the bytes already sent, so with chunk 144 and 200 bytes a failed second
// chunk answers 144.
int ReaderDP::writeCardChunks(int code, int family, int address, const Bytes& data) {
    int chunk = 0;
    if (const int rc = cardChunk(chunk); rc < 0) {
        return rc;
    }
    const int length = static_cast<int>(data.size());
    int rc = err::OK;
    for (int done = 0; done < length; done += chunk) {
        const int piece = std::min(chunk, length - done);
        const Bytes part(data.begin() + done, data.begin() + done + piece);
        rc = exchange(dp::buildCardWrite(code, family, 0, address + done, part));
        if (rc < 0) {
            return done > 0 ? done : rc;
        }
    }
    return rc;
}

// data is replaced only when the answer has exactly length bytes; otherwise it is left as it was.
int ReaderDP::readCardExact(int code, int family, int address, std::size_t length, Bytes& data) {
    Bytes answer;
    const int rc = exchange(dp::buildCardRead(code, family, 0, address, static_cast<int>(length)), &answer);
    if (rc < 0) {
        return rc;
    }
    if (answer.size() != length) {
        return kWrongLength;
    }
    data = std::move(answer);
    return rc;
}

// Appends; the result is data's whole size after the call, which counts anything data held before.
// Once at least one byte has been appended, a later failure still answers that size instead of the
// error.
int ReaderDP::readArea(int area, int code, int family, int address, int length, Bytes& data) {
    if (const int rc = checkArea(area, address, length); rc < 0) {
        return rc;
    }
    const std::size_t before = data.size();
    const int rc = readCardChunks(code, family, address, length, data);
    if (rc < 0 && data.size() == before) {
        return rc;
    }
    return static_cast<int>(data.size());
}

// Empty data still passes through checkArea first, so an empty write at address == area reports
// kAddressRange, while one inside the area returns OK without an exchange.
int ReaderDP::writeArea(int area, int code, int family, int address, const Bytes& data) {
    if (const int rc = checkArea(area, address, data.size()); rc < 0) {
        return rc;
    }
    if (data.empty()) {
        return err::OK;
    }
    return writeCardChunks(code, family, address, data);
}

// --- SLE4442 ---------------------------------------------------------------------

int ReaderDP::Read4442(int address, int length, Bytes& data) {
    return translate(readArea(kArea4442, c::CardRead, kFamily4442, address, length, data));
}

int ReaderDP::Write4442(int address, const Bytes& data) {
    return translate(writeArea(kArea4442, c::CardWrite, kFamily4442, address, data));
}

// Appends count bytes to flags, each 0 or 1. Example: position 9 takes byte 1, bit 6 (mask 0x40).
// A failed read appends nothing.
int ReaderDP::PRead4442(int position, int count, Bytes& flags) {
    if (const int rc = checkArea(kProtectionBits4442, position, count); rc < 0) {
        return translate(rc);
    }
    Bytes memory;
    if (const int rc = readCardExact(c::CardReadProtection, kFamily4442, 0, kProtection4442Size, memory); rc < 0) {
        return translate(rc);
    }
    // Protection bit i is bit 7 - i % 8 of byte i / 8.
    for (int bit = position; bit < position + count; ++bit) {
        flags.push_back(static_cast<std::uint8_t>((memory[static_cast<std::size_t>(bit / 8)] >> (7 - bit % 8)) & 1));
    }
    return err::OK;
}

// The bit bound is applied to the address and the data size, and the whole data goes out in one
// exchange without chunking.
int ReaderDP::PWrite4442(int address, const Bytes& data) {
    if (const int rc = checkArea(kProtectionBits4442, address, data.size()); rc < 0) {
        return translate(rc);
    }
    if (data.empty()) {
        return err::OK;
    }
    return translate(exchange(dp::buildCardWrite(c::CardWriteProtection, kFamily4442, 0, address, data)));
}

int ReaderDP::VerifyPassword4442(const Bytes& password) {
    if (password.size() != kCode4442Size) {
        return translate(kWrongLength);
    }
    return translate(exchange(dp::buildCardWrite(c::CardVerifyCode, kFamily4442, 0, 0, password)));
}

// On success the untranslated exchange result is returned and password is replaced; a wrong-sized
// answer leaves password as it was.
int ReaderDP::ReadPassword4442(Bytes& password) {
    Bytes answer;
    const int rc = exchange(dp::buildCardRead(c::CardReadSecurity, kFamily4442, 0, 0, kSecurity4442Size), &answer);
    if (rc < 0) {
        return translate(rc);
    }
    if (answer.size() != kCode4442Size) {
        return translate(kWrongLength);
    }
    password = std::move(answer);
    return rc;
}

int ReaderDP::ChangePassword4442(const Bytes& password) {
    if (password.size() != kCode4442Size) {
        return translate(kWrongLength);
    }
    return translate(exchange(dp::buildCardWrite(c::CardWriteCode, kFamily4442, 0, 0, password)));
}

// Asks for kSecurity4442Size bytes but counts only the set bits of the first, so 0x07 gives 3
// attempts.
int ReaderDP::GetErrorCounter4442(int& counter) {
    Bytes answer;
    const int rc = exchange(dp::buildCardRead(c::CardErrorCounter, kFamily4442, 0, 0, kSecurity4442Size), &answer);
    if (rc < 0) {
        return translate(rc);
    }
    if (answer.empty()) {
        return translate(kWrongLength);
    }
    counter = bitsSet(answer[0]);
    return err::OK;
}

// --- SLE4428 ---------------------------------------------------------------------

int ReaderDP::Read4428(int address, int length, Bytes& data) {
    return translate(readArea(kArea4428, c::CardRead, kFamily4428, address, length, data));
}

// address + size must stay within 1021, so the last three bytes, the security code among them,
// cannot be written here.
int ReaderDP::Write4428(int address, const Bytes& data) {
    return translate(writeArea(kWritable4428, c::CardWrite, kFamily4428, address, data));
}

int ReaderDP::PReadData4428(int address, int length, Bytes& data) {
    return translate(readArea(kWritable4428, c::CardReadProtected, kFamily4428, address, length, data));
}

int ReaderDP::PWrite4428(int address, const Bytes& data) {
    return translate(writeArea(kWritable4428, c::CardProtectCompare, kFamily4428, address, data));
}

int ReaderDP::PWriteData4428(int address, const Bytes& data) {
    return translate(writeArea(kWritable4428, c::CardWriteProtected, kFamily4428, address, data));
}

int ReaderDP::VerifyPassword4428(const Bytes& password) {
    if (password.size() != kCode4428Size) {
        return translate(kWrongLength);
    }
    return translate(exchange(dp::buildCardWrite(c::CardVerifyCode, kFamily4428, 0, 0, password)));
}

// Reads 2 bytes at 1022 with the plain read command, past the kWritable4428 bound; success answers
// 2 rather than OK.
int ReaderDP::ReadPassword4428(Bytes& password) {
    Bytes code;
    if (const int rc = readCardExact(c::CardRead, kFamily4428, kCode4428At, kCode4428Size, code); rc < 0) {
        return translate(rc);
    }
    password = std::move(code);
    return static_cast<int>(kCode4428Size);
}

// One plain write at 1022, which writeArea's bound would refuse; it is not chunked.
int ReaderDP::ChangePassword4428(const Bytes& password) {
    if (password.size() != kCode4428Size) {
        return translate(kWrongLength);
    }
    return translate(exchange(dp::buildCardWrite(c::CardWrite, kFamily4428, 0, kCode4428At, password)));
}

int ReaderDP::GetErrorCounter4428(int& counter) {
    Bytes answer;
    const int rc = exchange(dp::buildCardRead(c::CardErrorCounter, kFamily4428, 0, 0, kCounter4428Size), &answer);
    if (rc < 0) {
        return translate(rc);
    }
    if (answer.empty()) {
        return translate(kWrongLength);
    }
    counter = bitsSet(answer[0]);
    return err::OK;
}

// --- AT24Cxx ---------------------------------------------------------------------

int ReaderDP::read24(int address, int length, Bytes& data, int type) {
    // Unlike readArea, success answers OK rather than a byte count, and a failure removes whatever
    // the chunks appended.
    const Chip24* chip = chip24(type);
    if (chip == nullptr) {
        return kParameterRange;
    }
    if (const int rc = checkArea(chip->size, address, length); rc < 0) {
        return rc;
    }
    const std::size_t before = data.size();
    const int rc = readCardChunks(c::CardRead, chip->family, address, length, data);
    if (rc < 0) {
        // Nothing of a failed read is kept; a closed port is an
        // initialisation failure here.
        data.resize(before);
        return rc == err::PORT_NOT_OPEN ? kPortInit : rc;
    }
    return err::OK;
}

// writeArea's OK becomes the byte count, so an empty write answers 0, and a partial write keeps
// the count from writeCardChunks.
int ReaderDP::write24(int address, const Bytes& data, int type) {
    const Chip24* chip = chip24(type);
    if (chip == nullptr) {
        return kParameterRange;
    }
    const int rc = writeArea(chip->size, c::CardWrite24, chip->family, address, data);
    // A complete write answers its length.
    return rc == err::OK ? static_cast<int>(data.size()) : rc;
}

int ReaderDP::Read24CXX(int address, int length, Bytes& data, int type) {
    return translate(read24(address, length, data, type));
}

int ReaderDP::Write24CXX(int address, const Bytes& data, int type) {
    return translate(write24(address, data, type));
}

int ReaderDP::Read24CXXTyped(int address, int length, Bytes& data, int type) {
    return translate(read24(address, length, data, type));
}

int ReaderDP::Write24CXXTyped(int address, const Bytes& data, int type) {
    return translate(write24(address, data, type));
}

// --- Card-type probes ------------------------------------------------------------

int ReaderDP::Probe4428() {
    // Only a negative result returns early; a short answer or any other header gives
    // SELECT_FAILED.
    Bytes header;
    if (const int rc = Read4428(0, sizeof kHeader4428, header); rc < 0) {
        return rc;
    }
    return header == Bytes(std::begin(kHeader4428), std::end(kHeader4428)) ? err::OK : err::SELECT_FAILED;
}

int ReaderDP::Probe4442() {
    Bytes bytes;
    if (const int rc = Read4442(kProbe4442At, 2, bytes); rc < 0) {
        return rc;
    }
    // The size test comes first so that bytes[1] on the next line is read only when first holds.
    const bool first = bytes.size() == 2 && (bytes[0] == 0x81 || bytes[0] == 0x88 || bytes[0] == 0xA0);
    return first && bytes[1] == kProbe4442Second ? err::OK : err::CARD_NOT_DETECTED;
}

}  // namespace yk::reader
