// SLE4442 and SLE4428 memory cards of YKRP readers: data and protection
// memory, password verification and change, error counters.
#include <cstdint>
#include <utility>

#include "command/Builders.h"
#include "reader_rp/MemoryCardLimits.h"
#include "reader_rp/ReaderRP.h"
#include "util/ErrorCodes.h"

namespace yk::reader {

namespace cmd = command;
using rp::fits16;
using rp::inArea;

namespace {

// Sizes of the card areas an operation may address. A write never goes past
// what the card holds: the main memory, and for protecting writes the 32
// bytes the protection bits cover.
constexpr int kArea4442 = 256;
// The protection memory is addressed bit by bit, and PRead4442 and PWrite4442 both bound their
// position and size by these 32 entries.
constexpr int kProtectionBits4442 = 32;
// The reader returns the whole protection memory as 32 bits packed 8 to a byte, which is 4 bytes
// whatever bits were asked for.
constexpr std::size_t kProtectionBytes4442 = 4;
constexpr int kArea4428 = 1024;

// A password read must return exactly this many bytes. Any other length fails with DATA_LENGTH and
// leaves the caller's buffer unchanged.
constexpr std::size_t kPassword4442Size = 3;
constexpr std::size_t kPassword4428Size = 2;

}  // namespace

// --- SLE4442 -------------------------------------------------------------------

int ReaderRP::Read4442(int address, int length, Bytes& data) {
    // Only the 16-bit command fields are checked here, not the 256-byte area. The requested length
    // then serves as the bound on the answer.
    if (!fits16(address) || !fits16(length)) {
        return err::ADDRESS_RANGE;
    }
    const int rc = runBoundedRead(cmd::buildRead4442(address, length), static_cast<std::size_t>(length), data);
    return rc < 0 ? rc : err::OK;
}

int ReaderRP::Write4442(int address, const Bytes& data) {
    return writeArea(kArea4442, address, data, cmd::buildWrite4442);
}

int ReaderRP::PRead4442(int position, int count, Bytes& flags) {
    // For example, position 30 with count 2 passes because 2 <= 32 - 30, while position 31 with
    // count 2 is rejected.
    if (!inArea(kProtectionBits4442, position, count)) {
        return err::ADDRESS_RANGE;
    }
    Bytes answer;
    if (const int rc = runExactRead(cmd::buildPRead4442(position, count), kProtectionBytes4442, answer); rc < 0) {
        return rc;
    }
    // Bit i of the protection memory is bit 7 - i % 8 of byte i / 8.
    Bytes picked;
    picked.reserve(static_cast<std::size_t>(count));
    for (int bit = position; bit < position + count; ++bit) {
        // Worked example: bit 10 is in byte 10 / 8 = 1, shifted right by 7 - 10 % 8 = 5. Each
        // output byte is 0 or 1, and the answer has 4 bytes, so bit / 8 never runs past it.
        picked.push_back(static_cast<std::uint8_t>((answer[static_cast<std::size_t>(bit / 8)] >> (7 - bit % 8)) & 1));
    }
    // The flags are replaced only when the read and the length check succeed.
    flags = std::move(picked);
    return err::OK;
}

int ReaderRP::PWrite4442(int address, const Bytes& data) {
    return writeArea(kProtectionBits4442, address, data, cmd::buildPWrite4442);
}

int ReaderRP::VerifyPassword4442(const Bytes& password) {
    return run(cmd::buildVerifyPassword4442(password));
}

int ReaderRP::ReadPassword4442(Bytes& password) {
    // On success this returns the byte count 3, not err::OK.
    return runExactRead(cmd::buildReadPassword4442(), kPassword4442Size, password);
}

int ReaderRP::ChangePassword4442(const Bytes& password) {
    return run(cmd::buildChangePassword4442(password));
}

int ReaderRP::GetErrorCounter4442(int& counter) {
    // The counter is written only when the command succeeds.
    return runCounter(cmd::buildGetErrorCounter4442(), counter);
}

// --- SLE4428 -------------------------------------------------------------------

int ReaderRP::Read4428(int address, int length, Bytes& data) {
    // The request is rejected before any command if it does not lie within the 1024-byte area.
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

}  // namespace yk::reader
