// Contact memory cards of YKRP readers: SLE4442, SLE4428, 24Cxx, 102-type
// and 1604-type chips, the generic memory-card commands 0xC080 to 0xC099,
// and the card-type detection that probes the contact seat.
#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>

#include "command/Builders.h"
#include "util/ErrorCodes.h"
#include "reader_rp/ReaderRP.h"

namespace yk::reader {

namespace cmd = command;

namespace {

// Sizes of the card areas an operation may address.
constexpr int kProtectionBits4442 = 32;
// PRead4442 requires the answer to be exactly this long, because it holds all 32 protection bits
// packed 8 to a byte.
constexpr std::size_t kProtectionBytes4442 = 4;
constexpr int kArea4428 = 1024;
// Read102, Write102 and Erase102 all bound their requests by this 178-byte area.
constexpr int kArea102 = 178;
constexpr int kArea1604 = 2048;

// Largest 24Cxx chip the untyped commands can address.
constexpr int kUntyped24Limit = 4096;

constexpr std::size_t kPassword4442Size = 3;
constexpr std::size_t kPassword4428Size = 2;

constexpr int kMaxU16 = 0xFFFF;
// This is the largest size a single length byte can carry. WriteZone102, MemoryWriteC083 and
// MemoryWriteC091 reject longer data with DATA_LENGTH.
constexpr std::size_t kMaxLengthByte = 0xFF;

// The contact user card's seat and the reset parameter of the processor-card
// test of CheckCardType.
constexpr Reader::Byte kContactSeat = 0;
// This is passed as the third argument of SmartCardReset_EXT when CheckCardType tests for a
// processor card.
constexpr Reader::Byte kPlainReset = 0;

// Card-type numbers that CheckCardType answers.
constexpr int kType102 = 51;
// These are the values CheckCardType returns for each chip family. A 24Cxx card answers with its
// capacity class, 1 to 5, instead of one of these.
constexpr int kType1604 = 52;
constexpr int kTypeC087 = 13;
constexpr int kTypeC095 = 54;
constexpr int kType4428 = 31;
constexpr int kType4442 = 21;
constexpr int kTypeCpuT0 = 255;
constexpr int kTypeCpuT1 = 256;

// Capacity of a 24Cxx chip type in bytes, or -1 for an unknown type.
int capacity24(int type) {
    // Type 11 sits between types 5 and 6 at 8192 bytes. Only types 1 to 5 stay within
    // kUntyped24Limit, so only they can use the untyped commands. For example, type 3 gives 1024.
    switch (type) {
    case 1: return 256;
    case 2: return 512;
    case 3: return 1024;
    case 4: return 2048;
    case 5: return 4096;
    case 11: return 8192;
    case 6: return 16384;
    case 7: return 32768;
    case 8: return 65536;
    default: return -1;
    }
}

// address inside the area and address + length not beyond its end.
bool inArea(int area, int address, int length) {
    // The end is checked as length <= area - address, so the sum address + length is never formed.
    // For example, with area 256 and address 250, a length of 6 passes and 7 fails. An address
    // equal to area is rejected even with length 0.
    return address >= 0 && address < area && length >= 0 && length <= area - address;
}

bool inArea(int area, int address, const Bytes& data) {
    // area - address is positive here because address < area has already been checked, so the cast
    // to size_t cannot wrap.
    return address >= 0 && address < area && data.size() <= static_cast<std::size_t>(area - address);
}

// Values the 16-bit address and length fields can carry.
bool fits16(int value) { return value >= 0 && value <= kMaxU16; }
bool fits16(const Bytes& data) { return data.size() <= static_cast<std::size_t>(kMaxU16); }
bool fitsByte(int value) { return value >= 0 && value <= 0xFF; }

bool startsWith(const Bytes& bytes, const Bytes& prefix) {
    // An answer shorter than the prefix never matches, and any bytes after the prefix are ignored.
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

bool oneOf(std::uint8_t value, std::initializer_list<std::uint8_t> accepted) {
    for (std::uint8_t a : accepted) {
        if (value == a) {
            return true;
        }
    }
    return false;
}

// Security-code length of each 102-type code type (0, 1, 2).
constexpr std::array<std::size_t, 3> kCode102Sizes{2, 6, 4};

bool code102Valid(Reader::Byte type, const Bytes& code) {
    // The type is checked against the table size first, so the index stays in range. For example,
    // type 1 needs exactly 6 bytes and type 2 needs 4.
    return type < kCode102Sizes.size() && code.size() == kCode102Sizes[type];
}

// Direction byte of the 102-type zone command 0xC078.
constexpr int kZoneRead = 0;
constexpr int kZoneWrite = 1;

// Read1604 and Write1604 report an invalid zone as ADDRESS_RANGE, the same code as an out-of-range
// address.
bool zone1604Valid(Reader::Byte zone) { return zone >= 1 && zone <= 4; }

// A command with the given leading bytes, then the data.
cmd::CommandPtr withBytePrefix(int code, std::initializer_list<int> prefix, const Bytes& data = {}) {
    // Each prefix value is added as one byte, in the order given, and the data goes last. With the
    // default empty data, the command is just the code and the prefix.
    auto command = std::make_unique<cmd::Command>(code);
    for (int p : prefix) {
        command->addByte(p);
    }
    command->addBytes(data);
    return command;
}

}  // namespace

// --- Shared paths --------------------------------------------------------------

int ReaderRP::readArea(int area, int address, int length, Bytes& data, const ChunkReadBuilder& build) {
    // The range is checked before the reader is asked for its chunk size, so a bad request sends
    // nothing to the reader.
    if (!inArea(area, address, length)) {
        return err::ADDRESS_RANGE;
    }
    int chunk = 0;
    if (const int rc = transferChunk(chunk); rc < 0) {
        return rc;
    }
    // The result of readChunked is returned as it is, so the caller sees whatever success value it
    // gives rather than err::OK.
    return readChunked(chunk, address, length, data, build);
}

int ReaderRP::writeArea(int area, int address, const Bytes& data, const ChunkWriteBuilder& build) {
    // Same order as readArea: the bounds check, then the chunk size, then the chunked transfer.
    if (!inArea(area, address, data)) {
        return err::ADDRESS_RANGE;
    }
    int chunk = 0;
    if (const int rc = transferChunk(chunk); rc < 0) {
        return rc;
    }
    return writeChunked(chunk, address, data, build);
}

int ReaderRP::runExactRead(command::CommandPtr command, std::size_t size, Bytes& data) {
    Bytes answer;
    const int rc = run(std::move(command), &answer);
    if (rc < 0) {
        return rc;
    }
    // The answer is accepted only when it has exactly the expected size. Otherwise data keeps its
    // old contents.
    if (answer.size() != size) {
        return err::DATA_LENGTH;
    }
    data = std::move(answer);
    // The byte count is returned on success, so callers that need err::OK must map it themselves.
    return static_cast<int>(size);
}

int ReaderRP::runCounter(command::CommandPtr command, int& counter) {
    std::uint8_t value = 0;
    // Only the first answer byte is used, so the counter lies in 0 to 255 and is written only on
    // success.
    const int rc = runFirstByte(std::move(command), value);
    if (rc >= 0) {
        counter = value;
    }
    return rc;
}

// --- SLE4442 -------------------------------------------------------------------

int ReaderRP::Read4442(int address, int length, Bytes& data) {
    // Only the 16-bit address and length fields are checked, not a card area. The length then
    // bounds the answer.
    if (!fits16(address) || !fits16(length)) {
        return err::ADDRESS_RANGE;
    }
    const int rc = runBoundedRead(cmd::buildRead4442(address, length), static_cast<std::size_t>(length), data);
    // Any non-negative result from runBoundedRead is turned into err::OK.
    return rc < 0 ? rc : err::OK;
}

int ReaderRP::Write4442(int address, const Bytes& data) {
    // The data goes out as one command without chunking. Its size only has to fit the 16-bit
    // field.
    if (!fits16(address) || !fits16(data)) {
        return err::ADDRESS_RANGE;
    }
    return run(cmd::buildWrite4442(address, data));
}

int ReaderRP::PRead4442(int position, int count, Bytes& flags) {
    if (!inArea(kProtectionBits4442, position, count)) {
        return err::ADDRESS_RANGE;
    }
    Bytes answer;
    // The reader must return all 4 protection bytes. Only the requested bits are then picked out
    // below.
    if (const int rc = runExactRead(cmd::buildPRead4442(position, count), kProtectionBytes4442, answer); rc < 0) {
        return rc;
    }
    // Bit i of the protection memory is bit 7 - i % 8 of byte i / 8.
    Bytes picked;
    picked.reserve(static_cast<std::size_t>(count));
    // Worked example: position 9 with count 3 reads bits 6, 5 and 4 of answer[1], giving three
    // bytes that are each 0 or 1.
    for (int bit = position; bit < position + count; ++bit) {
        picked.push_back(static_cast<std::uint8_t>((answer[static_cast<std::size_t>(bit / 8)] >> (7 - bit % 8)) & 1));
    }
    flags = std::move(picked);
    return err::OK;
}

int ReaderRP::PWrite4442(int address, const Bytes& data) {
    // Like Write4442, this sends a single command, bounded only by the 16-bit fields.
    if (!fits16(address) || !fits16(data)) {
        return err::ADDRESS_RANGE;
    }
    return run(cmd::buildPWrite4442(address, data));
}

int ReaderRP::VerifyPassword4442(const Bytes& password) {
    return run(cmd::buildVerifyPassword4442(password));
}

int ReaderRP::ReadPassword4442(Bytes& password) {
    // On success this returns 3, the password size, not err::OK.
    return runExactRead(cmd::buildReadPassword4442(), kPassword4442Size, password);
}

int ReaderRP::ChangePassword4442(const Bytes& password) {
    return run(cmd::buildChangePassword4442(password));
}

int ReaderRP::GetErrorCounter4442(int& counter) {
    return runCounter(cmd::buildGetErrorCounter4442(), counter);
}

// --- SLE4428 -------------------------------------------------------------------

int ReaderRP::Read4428(int address, int length, Bytes& data) {
    return readArea(kArea4428, address, length, data, cmd::buildRead4428);
}

int ReaderRP::Write4428(int address, const Bytes& data) {
    return writeArea(kArea4428, address, data, cmd::buildWrite4428);
}

int ReaderRP::PReadData4428(int address, int length, Bytes& data) {
    return readArea(kArea4428, address, length, data, cmd::buildPReadData4428);
}

int ReaderRP::PWrite4428(int address, const Bytes& data) {
    return writeArea(kArea4428, address, data, cmd::buildPWrite4428);
}

int ReaderRP::PWriteData4428(int address, const Bytes& data) {
    return writeArea(kArea4428, address, data, cmd::buildPWriteData4428);
}

int ReaderRP::VerifyPassword4428(const Bytes& password) {
    return run(cmd::buildVerifyPassword4428(password));
}

int ReaderRP::ReadPassword4428(Bytes& password) {
    return runExactRead(cmd::buildReadPassword4428(), kPassword4428Size, password);
}

int ReaderRP::ChangePassword4428(const Bytes& password) {
    return run(cmd::buildChangePassword4428(password));
}

int ReaderRP::GetErrorCounter4428(int& counter) {
    return runCounter(cmd::buildGetErrorCounter4428(), counter);
}

// --- 24Cxx ---------------------------------------------------------------------

int ReaderRP::read24(int address, int length, Bytes& data, int type, bool typed) {
    // An unknown chip type gives PARAMETER before any range check or command.
    const int capacity = capacity24(type);
    if (capacity < 0) {
        return err::PARAMETER;
    }
    if (!inArea(capacity, address, length)) {
        return err::ADDRESS_RANGE;
    }
    int chunk = 0;
    // The chunk size is fetched even for a zero-length read, so a failing reader reports its error
    // before the length-zero shortcut.
    if (const int rc = transferChunk(chunk); rc < 0) {
        return rc;
    }
    if (length == 0) {
        // For a zero length no data is read. data is left untouched, and its current size is
        // returned: a buffer already holding 3 bytes returns 3.
        return static_cast<int>(data.size());
    }
    if (typed) {
        return readChunked(chunk, address, length, data,
                           [type](int at, int n) { return cmd::buildRead24CXXTyped(at, n, type); });
    }
    // Types 11, 6, 7 and 8 are larger than 4096 bytes, so the untyped commands reject them. This
    // check comes after the chunk-size query.
    if (capacity > kUntyped24Limit) {
        return err::ADDRESS_RANGE;
    }
    return readChunked(chunk, address, length, data, cmd::buildRead24CXX);
}

int ReaderRP::write24(int address, const Bytes& data, int type, bool typed) {
    const int capacity = capacity24(type);
    if (capacity < 0) {
        return err::PARAMETER;
    }
    if (!inArea(capacity, address, data)) {
        return err::ADDRESS_RANGE;
    }
    int chunk = 0;
    if (const int rc = transferChunk(chunk); rc < 0) {
        return rc;
    }
    if (data.empty()) {
        // An empty write sends no data command and returns err::OK.
        return err::OK;
    }
    if (typed) {
        // The lambda captures type by value, so every chunk's command carries the chip type.
        return writeChunked(chunk, address, data,
                            [type](int at, const Bytes& piece) { return cmd::buildWrite24CXXTyped(at, piece, type); });
    }
    if (capacity > kUntyped24Limit) {
        return err::ADDRESS_RANGE;
    }
    return writeChunked(chunk, address, data, cmd::buildWrite24CXX);
}

int ReaderRP::Read24CXX(int address, int length, Bytes& data, int type) {
    return read24(address, length, data, type, false);
}

int ReaderRP::Write24CXX(int address, const Bytes& data, int type) {
    return write24(address, data, type, false);
}

int ReaderRP::Read24CXXTyped(int address, int length, Bytes& data, int type) {
    return read24(address, length, data, type, true);
}

int ReaderRP::Write24CXXTyped(int address, const Bytes& data, int type) {
    return write24(address, data, type, true);
}

// --- 102-type ------------------------------------------------------------------

int ReaderRP::Read102(int address, int length, Bytes& data) {
    if (!inArea(kArea102, address, length)) {
        return err::ADDRESS_RANGE;
    }
    // The length was bounded by the 178-byte area above, and it also limits the answer size.
    const int rc = runBoundedRead(cmd::buildRead102(address, length), static_cast<std::size_t>(length), data);
    return rc < 0 ? rc : err::OK;
}

int ReaderRP::Write102(int address, const Bytes& data) {
    if (!inArea(kArea102, address, data)) {
        return err::ADDRESS_RANGE;
    }
    // The data goes out as one command, bounded only by the 178-byte area.
    return run(cmd::buildWrite102(address, data));
}

int ReaderRP::Erase102(int address, int length) {
    if (!inArea(kArea102, address, length)) {
        return err::ADDRESS_RANGE;
    }
    return run(cmd::buildErase102(address, length));
}

int ReaderRP::ReadPassword102(Byte zone, Bytes& code) {
    Bytes answer;
    // The zone is passed on unchecked, and an answer of any length becomes the code.
    const int rc = run(cmd::buildReadSecurityCode102(zone), &answer);
    if (rc < 0) {
        return rc;
    }
    code = std::move(answer);
    return err::OK;
}

int ReaderRP::VerifyPassword102(Byte type, const Bytes& code) {
    // A wrong code type or a code of the wrong length fails with PARAMETER before anything is
    // sent.
    if (!code102Valid(type, code)) {
        return err::PARAMETER;
    }
    return run(cmd::buildVerifySecurityCode102(type, code));
}

int ReaderRP::ChangePassword102(Byte type, const Bytes& code) {
    if (!code102Valid(type, code)) {
        return err::PARAMETER;
    }
    return run(cmd::buildWriteSecurityCode102(type, code));
}

int ReaderRP::GetEraseCounter102(int& counter) {
    return runCounter(cmd::buildGetEraseCounter102(), counter);
}

int ReaderRP::GetErrorCounter102(int& counter) {
    return runCounter(cmd::buildGetErrorCounter102(), counter);
}

int ReaderRP::ReadZone102(Byte zone, int offset, int length, Bytes& data) {
    // Offset and length travel as one byte each.
    if (!fitsByte(offset) || !fitsByte(length)) {
        return err::ADDRESS_RANGE;
    }
    // The read and write directions share one builder. Here the direction byte is kZoneRead and
    // the data is empty, and the zone is not checked.
    const int rc = runBoundedRead(cmd::buildWriteBlock102(kZoneRead, zone, offset, length, {}),
                                  static_cast<std::size_t>(length), data);
    return rc < 0 ? rc : err::OK;
}

int ReaderRP::WriteZone102(Byte zone, int offset, const Bytes& data) {
    if (!fitsByte(offset)) {
        return err::ADDRESS_RANGE;
    }
    // The data size travels in the length byte of the command, so more than 255 bytes cannot be
    // sent.
    if (data.size() > kMaxLengthByte) {
        return err::DATA_LENGTH;
    }
    return run(cmd::buildWriteBlock102(kZoneWrite, zone, offset, static_cast<int>(data.size()), data));
}

int ReaderRP::Command102C079(Byte value) {
    // Only the values 0 and 1 are accepted.
    if (value > 1) {
        return err::PARAMETER;
    }
    return run(cmd::buildCommand102C079(value));
}

int ReaderRP::Command102C07A(Byte value) {
    // Only the values 0, 1 and 2 are accepted.
    if (value > 2) {
        return err::PARAMETER;
    }
    return run(cmd::buildCommand102C07A(value));
}

int ReaderRP::Command102C07B(Byte zone) {
    // Only zones 1 and 2 are accepted, here and in Command102C07C.
    if (zone != 1 && zone != 2) {
        return err::PARAMETER;
    }
    return run(cmd::buildCommand102C07B(zone));
}

int ReaderRP::Command102C07C(Byte zone) {
    if (zone != 1 && zone != 2) {
        return err::PARAMETER;
    }
    return run(cmd::buildCommand102C07C(zone));
}

// --- Generic memory-card commands ----------------------------------------------

int ReaderRP::MemoryReadC080(Byte p1, int address, Bytes& data) {
    // The frame is p1 followed by the 16-bit address. The answer of any length goes straight into
    // data.
    if (!fits16(address)) {
        return err::ADDRESS_RANGE;
    }
    auto command = withBytePrefix(cmd::code::MemoryReadC080, {p1});
    command->addU16(address);
    const int rc = run(std::move(command), &data);
    return rc < 0 ? rc : err::OK;
}

int ReaderRP::MemoryWriteC081(Byte p1, const Bytes& data) {
    // Data too long for the 16-bit size field is reported as ADDRESS_RANGE, not DATA_LENGTH.
    if (!fits16(data)) {
        return err::ADDRESS_RANGE;
    }
    auto command = withBytePrefix(cmd::code::MemoryWriteC081, {p1});
    // The size goes out as a 16-bit field ahead of the data. addU16 returns the command, which
    // lets the two calls chain.
    command->addU16(static_cast<int>(data.size())).addBytes(data);
    return run(std::move(command));
}

int ReaderRP::MemoryReadC082(Byte p1, Byte p2, Bytes& data) {
    const int rc = run(withBytePrefix(cmd::code::MemoryReadC082, {p1, p2}), &data);
    return rc < 0 ? rc : err::OK;
}

int ReaderRP::MemoryWriteC083(Byte p1, const Bytes& data) {
    // addLengthPrefixed puts the size into a single byte, hence the 255-byte limit checked above.
    if (data.size() > kMaxLengthByte) {
        return err::DATA_LENGTH;
    }
    auto command = withBytePrefix(cmd::code::MemoryWriteC083, {p1});
    command->addLengthPrefixed(data);
    return run(std::move(command));
}

int ReaderRP::MemoryQueryC084(Byte& value) {
    // Only the first answer byte is returned in value.
    return runFirstByte(withBytePrefix(cmd::code::MemoryQueryC084, {}), value);
}

int ReaderRP::MemoryCommandC085() {
    return run(withBytePrefix(cmd::code::MemoryCommandC085, {}));
}

int ReaderRP::MemoryWriteC086(Byte p1, Byte p2, const Bytes& data) {
    // Here the data follows the two parameter bytes with no length field and no size check.
    return run(withBytePrefix(cmd::code::MemoryWriteC086, {p1, p2}, data));
}

int ReaderRP::MemoryCommandC08C(Byte p1) {
    return run(withBytePrefix(cmd::code::MemoryCommandC08C, {p1}));
}

int ReaderRP::MemoryReadC087(Bytes& data) {
    const int rc = run(withBytePrefix(cmd::code::MemoryReadC087, {}), &data);
    return rc < 0 ? rc : err::OK;
}

int ReaderRP::MemoryQueryC088(Byte p1, Byte p2, Byte& value) {
    return runFirstByte(withBytePrefix(cmd::code::MemoryQueryC088, {p1, p2}), value);
}

int ReaderRP::MemoryCommandC089(Byte p1, Byte p2) {
    return run(withBytePrefix(cmd::code::MemoryCommandC089, {p1, p2}));
}

int ReaderRP::MemoryQueryC08A(Byte p1, Byte& value) {
    return runFirstByte(withBytePrefix(cmd::code::MemoryQueryC08A, {p1}), value);
}

int ReaderRP::MemoryWriteC08B(Byte p1, Byte p2, const Bytes& data) {
    return run(withBytePrefix(cmd::code::MemoryWriteC08B, {p1, p2}, data));
}

int ReaderRP::MemoryReadC090(Byte p1, Byte p2, Byte p3, Bytes& data) {
    const int rc = run(withBytePrefix(cmd::code::MemoryReadC090, {p1, p2, p3}), &data);
    return rc < 0 ? rc : err::OK;
}

int ReaderRP::MemoryWriteC091(Byte p1, Byte p2, const Bytes& data) {
    if (data.size() > kMaxLengthByte) {
        return err::DATA_LENGTH;
    }
    auto command = withBytePrefix(cmd::code::MemoryWriteC091, {p1, p2});
    command->addLengthPrefixed(data);
    return run(std::move(command));
}

int ReaderRP::MemoryQueryC092(Byte& value) {
    return runFirstByte(withBytePrefix(cmd::code::MemoryQueryC092, {}), value);
}

int ReaderRP::MemoryCommandC093(Byte p1) {
    return run(withBytePrefix(cmd::code::MemoryCommandC093, {p1}));
}

int ReaderRP::MemoryWriteC094(Byte p1, Byte p2, const Bytes& data) {
    return run(withBytePrefix(cmd::code::MemoryWriteC094, {p1, p2}, data));
}

int ReaderRP::MemoryReadC095(Bytes& data) {
    const int rc = run(withBytePrefix(cmd::code::MemoryReadC095, {}), &data);
    return rc < 0 ? rc : err::OK;
}

int ReaderRP::MemoryQueryC096(Byte p1, Byte p2, Byte& value) {
    std::uint8_t first = 0;
    const int rc = runFirstByte(withBytePrefix(cmd::code::MemoryQueryC096, {p1, p2}), first);
    if (rc >= 0) {
        // value is the number of set bits in the first answer byte. For example, 0xB1 (10110001)
        // gives 4. It is written only on success.
        value = static_cast<Byte>(std::bitset<8>(first).count());
    }
    return rc;
}

int ReaderRP::MemoryCommandC097(Byte p1, Byte p2) {
    return run(withBytePrefix(cmd::code::MemoryCommandC097, {p1, p2}));
}

int ReaderRP::MemoryQueryC098(Byte p1, Byte& value) {
    return runFirstByte(withBytePrefix(cmd::code::MemoryQueryC098, {p1}), value);
}

int ReaderRP::MemoryWriteC099(Byte p1, Byte p2, const Bytes& data) {
    return run(withBytePrefix(cmd::code::MemoryWriteC099, {p1, p2}, data));
}

// --- 1604-type -----------------------------------------------------------------

int ReaderRP::Read1604Raw(int address, int length, Bytes& data) {
    // Raw reads and writes are bounded by the 2048-byte area, then split into chunks.
    return readArea(kArea1604, address, length, data, cmd::buildRead1604Raw);
}

int ReaderRP::Write1604Raw(int address, const Bytes& data) {
    return writeArea(kArea1604, address, data, cmd::buildWrite1604Raw);
}

int ReaderRP::Erase1604(int address, int length) {
    // The erase is range-checked against 2048 bytes and sent as one command.
    if (!inArea(kArea1604, address, length)) {
        return err::ADDRESS_RANGE;
    }
    return run(cmd::buildErase1604(address, length));
}

int ReaderRP::ReadPassword1604(Byte p1, Byte p2, Bytes& password) {
    // The answer of any length becomes the password, and success is reported as err::OK.
    const int rc = run(withBytePrefix(cmd::code::ReadPassword1604, {p1, p2}), &password);
    return rc < 0 ? rc : err::OK;
}

int ReaderRP::VerifyPassword1604(Byte p1, Byte p2, const Bytes& password) {
    // The password follows p1 and p2 unchecked.
    return run(withBytePrefix(cmd::code::VerifyPassword1604, {p1, p2}, password));
}

int ReaderRP::ChangePassword1604(Byte p1, Byte p2, const Bytes& password) {
    return run(withBytePrefix(cmd::code::ChangePassword1604, {p1, p2}, password));
}

int ReaderRP::GetErrorCounter1604(Byte p1, Byte p2, int& counter) {
    return runCounter(withBytePrefix(cmd::code::GetErrorCounter1604, {p1, p2}), counter);
}

int ReaderRP::Read1604(Byte zone, int address, int length, Bytes& data) {
    // Both a zone outside 1 to 4 and an out-of-range area fail with ADDRESS_RANGE before anything
    // is sent.
    if (!zone1604Valid(zone) || !inArea(kArea1604, address, length)) {
        return err::ADDRESS_RANGE;
    }
    auto command = std::make_unique<cmd::Command>(cmd::code::Read1604);
    // The field order is the 16-bit address, the 16-bit length, then the zone byte. Write1604 uses
    // the same order with the data appended.
    command->addU16(address).addU16(length).addByte(zone);
    const int rc = runBoundedRead(std::move(command), static_cast<std::size_t>(length), data);
    return rc < 0 ? rc : err::OK;
}

int ReaderRP::Write1604(Byte zone, int address, const Bytes& data) {
    if (!zone1604Valid(zone) || !inArea(kArea1604, address, data)) {
        return err::ADDRESS_RANGE;
    }
    auto command = std::make_unique<cmd::Command>(cmd::code::Write1604);
    command->addU16(address).addU16(static_cast<int>(data.size())).addByte(zone).addBytes(data);
    return run(std::move(command));
}

int ReaderRP::FakeFuse1604(Byte value) {
    return run(withBytePrefix(cmd::code::FakeFuse1604, {value}));
}

int ReaderRP::Personalize1604() {
    return run(withBytePrefix(cmd::code::Personalize1604, {}));
}

int ReaderRP::ClearRead1604(Byte value) {
    return run(withBytePrefix(cmd::code::ClearRead1604, {value}));
}

int ReaderRP::ClearProtect1604(Byte value) {
    return run(withBytePrefix(cmd::code::ClearProtect1604, {value}));
}

// --- Card-type detection -------------------------------------------------------

int ReaderRP::ProbeC095() {
    Bytes answer;
    // A failing read is passed back to the caller. CheckCardType treats it the same as no match.
    if (const int rc = MemoryReadC095(answer); rc < 0) {
        return rc;
    }
    // Only the first four answer bytes are compared, and a shorter answer fails.
    return startsWith(answer, {0x2C, 0xAA, 0x55, 0xA1}) ? err::OK : err::CARD_TYPE;
}

int ReaderRP::ProbeC087() {
    Bytes answer;
    if (const int rc = MemoryReadC087(answer); rc < 0) {
        return rc;
    }
    // The expected prefix differs from the one in ProbeC095 only in its last byte.
    return startsWith(answer, {0x2C, 0xAA, 0x55, 0xA0}) ? err::OK : err::CARD_TYPE;
}

int ReaderRP::Probe102() {
    Bytes head;
    // Read102 turns success into err::OK, so the answer's size is checked by comparing it with
    // each known pair.
    if (const int rc = Read102(0, 2, head); rc < 0) {
        return rc;
    }
    // The two leading bytes must equal one of these pairs exactly.
    const Bytes known[] = {{0x0F, 0x0F}, {0x71, 0x55}, {0x17, 0xAA}, {0x77, 0x57}};
    for (const Bytes& k : known) {
        if (head == k) {
            return err::OK;
        }
    }
    return err::CARD_TYPE;
}

int ReaderRP::Probe1604() {
    Bytes head;
    if (const int rc = Read1604Raw(0, 2, head); rc < 0) {
        return rc;
    }
    // Each byte is matched on its own, so any of the 3 × 3 combinations is accepted.
    const bool match = head.size() == 2 && oneOf(head[0], {0x16, 0x31, 0x69}) && oneOf(head[1], {0x3A, 0x35, 0x04});
    return match ? err::OK : err::CARD_TYPE;
}

int ReaderRP::Probe4428() {
    Bytes head;
    if (const int rc = Read4428(0, 4, head); rc < 0) {
        return rc;
    }
    // A mismatch gives CARD_NOT_DETECTED here, not CARD_TYPE as in the 102, 1604 and C087/C095
    // probes.
    return head == Bytes{0x92, 0x23, 0x10, 0x91} ? err::OK : err::CARD_NOT_DETECTED;
}

int ReaderRP::Probe4442() {
    Bytes head;
    // This reads bytes 6 and 7. Read4442 bounds the answer by the requested length, and the size
    // check below rejects a shorter answer.
    if (const int rc = Read4442(6, 2, head); rc < 0) {
        return rc;
    }
    const bool match = head.size() == 2 && oneOf(head[0], {0x81, 0x88, 0xA0}) && head[1] == 0x15;
    return match ? err::OK : err::CARD_NOT_DETECTED;
}

int ReaderRP::probeReadByte(int address, int type, std::uint8_t& value) {
    Bytes byte;
    // This uses the untyped read. An empty answer is reported as FRAME_FORMAT so the caller never
    // reads a missing byte.
    const int rc = Read24CXX(address, 1, byte, type);
    if (rc < 0) {
        return rc;
    }
    if (byte.empty()) {
        return err::FRAME_FORMAT;
    }
    value = byte[0];
    return err::OK;
}

int ReaderRP::probeWriteByte(int address, std::uint8_t value, int type) {
    // A one-byte untyped write.
    return Write24CXX(address, Bytes{value}, type);
}

int ReaderRP::Probe24CXX() {
    // The probe writes a marker to the highest address of each capacity
    // class and reads it back, restoring every byte it touched.
    constexpr int kType = 5;
    // Type 2 is used only for the final read-back and restore at address 127.
    constexpr int kSmallType = 2;
    // Every address is below 4096, so each passes the range check of type 5, which is used for all
    // writes of the marker.
    constexpr std::array<int, 6> kAddresses{2047, 1023, 511, 255, 127, 15};
    // These are indexes into kAddresses, for 127 and 15.
    constexpr std::size_t k127 = 4;
    constexpr std::size_t k15 = 5;
    std::array<std::uint8_t, kAddresses.size()> saved{};
    // All six bytes are saved before anything is written, so a failing read returns before the
    // card is changed.
    for (std::size_t i = 0; i < kAddresses.size(); ++i) {
        if (const int rc = probeReadByte(kAddresses[i], kType, saved[i]); rc < 0) {
            return rc;
        }
    }
    // The marker starts one above saved[0] and is bumped each time a later saved byte equals it,
    // in a single pass. For example, saved = {0x10, 0x11, 0x12, 0x40, 0x41, 0x42} moves it from
    // 0x11 to 0x12 to 0x13. A saved[0] of 0xFF wraps the start to 0x00.
    std::uint8_t marker = static_cast<std::uint8_t>(saved[0] + 1);
    for (std::size_t i = 1; i < saved.size(); ++i) {
        if (marker == saved[i]) {
            marker = static_cast<std::uint8_t>(saved[i] + 1);
        }
    }

    // Writes the marker at an address, reads it back and restores the saved
    // byte; readType is the type of the read-back and the restore.
    auto trial = [&](int address, std::uint8_t restore, int readType, std::uint8_t& back) {
        // The marker is always written with type 5, whatever readType is.
        if (const int rc = probeWriteByte(address, marker, kType); rc < 0) {
            return rc;
        }
        if (const int rc = probeReadByte(address, readType, back); rc < 0) {
            return rc;
        }
        // The result of the restoring write is what the trial returns.
        return probeWriteByte(address, restore, readType);
    };

    std::uint8_t back = 0;
    // Address 15 is tested first. If the marker does not come back there, no class is reported.
    if (const int rc = trial(kAddresses[k15], saved[k15], kType, back); rc < 0) {
        return rc;
    }
    if (back != marker) {
        return err::CARD_TYPE;  // the card keeps nothing written to it
    }
    // kClasses pairs with the first four addresses: 2047 gives 5, 1023 gives 4, 511 gives 3 and
    // 255 gives 2. The first address where the marker reads back decides the class.
    constexpr std::array<int, 4> kClasses{5, 4, 3, 2};
    for (std::size_t i = 0; i < kClasses.size(); ++i) {
        if (const int rc = trial(kAddresses[i], saved[i], kType, back); rc < 0) {
            return rc;
        }
        if (back == marker) {
            return kClasses[i];
        }
    }
    // Address 127 is read back and restored with type 2. A returned marker gives class 1, and any
    // other value gives 2.
    if (const int rc = trial(kAddresses[k127], saved[k127], kSmallType, back); rc < 0) {
        return rc;
    }
    return back == marker ? 1 : 2;
}

int ReaderRP::is24Class(int expected) {
    // Each call runs the whole probe again, writing to and restoring card bytes. Any result other
    // than the expected class gives NOT_SUPPORTED.
    return Probe24CXX() == expected ? err::OK : err::NOT_SUPPORTED;
}

int ReaderRP::Is24CXXClass5() { return is24Class(5); }
int ReaderRP::Is24CXXClass4() { return is24Class(4); }
int ReaderRP::Is24CXXClass3() { return is24Class(3); }
int ReaderRP::Is24CXXClass2() { return is24Class(2); }
int ReaderRP::Is24CXXClass1() { return is24Class(1); }

int ReaderRP::CheckCardType() {
    struct Probe {
        int (ReaderRP::*run)();
        int cardType;
    };
    // The first probe that returns err::OK decides the type, so the order matters: 102 first, then
    // 1604, C087, C095, 4428 and 4442. Each probe sends commands to the card.
    const Probe probes[] = {
        {&ReaderRP::Probe102, kType102},   {&ReaderRP::Probe1604, kType1604}, {&ReaderRP::ProbeC087, kTypeC087},
        {&ReaderRP::ProbeC095, kTypeC095}, {&ReaderRP::Probe4428, kType4428}, {&ReaderRP::Probe4442, kType4442},
    };
    // A failing probe counts as no match.
    for (const Probe& probe : probes) {
        if ((this->*probe.run)() == err::OK) {
            return probe.cardType;
        }
    }
    // A result of zero or more is returned as the card type, which for the classes 1 to 5 is the
    // class number itself.
    const auto capacityClass = static_cast<std::int16_t>(Probe24CXX());
    if (capacityClass >= 0) {
        return capacityClass;
    }
    // A processor card: the first byte of the reset answer tells which kind.
    Bytes answer;
    // If the reset fails, the card counts as not detected and no power-down is sent.
    if (SmartCardReset_EXT(kContactSeat, answer, kPlainReset) < 0) {
        return err::CARD_NOT_DETECTED;
    }
    // The seat is powered down right after a successful reset, before the answer is examined. The
    // power-down's result is not checked.
    SmartCardPowerDown(kContactSeat);
    if (answer.empty()) {
        return err::CARD_NOT_DETECTED;
    }
    // Only the first reset-answer byte is examined: 0 gives kTypeCpuT0 (255) and 1 gives
    // kTypeCpuT1 (256).
    switch (answer[0]) {
    case 0: return kTypeCpuT0;
    case 1: return kTypeCpuT1;
    default: return err::CARD_NOT_DETECTED;
    }
}

}  // namespace yk::reader
