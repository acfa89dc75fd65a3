// 102-type and 1604-type memory cards of YKRP readers (data, security codes,
// zones, counters), and the generic memory-card commands 0xC080 to 0xC099.
#include <array>
#include <bitset>
#include <cstdint>

#include "command/Builders.h"
#include "reader_rp/MemoryCardLimits.h"
#include "reader_rp/ReaderRP.h"
#include "util/ErrorCodes.h"

namespace yk::reader {

namespace cmd = command;
using rp::fits16;
using rp::fitsByte;
using rp::inArea;
using rp::kMaxLengthByte;

namespace {

// Sizes of the card areas an operation may address.
constexpr int kArea102 = 178;
// Largest address span that 1604-type reads, writes and erases may address through inArea.
constexpr int kArea1604 = 2048;

// Security-code length of each 102-type code type (0, 1, 2).
constexpr std::array<std::size_t, 3> kCode102Sizes{2, 6, 4};

// The type indexes the size table: type 0 needs a 2-byte code, 1 a 6-byte code and 2 a 4-byte
// code, and any type of 3 or more is invalid.
bool code102Valid(Reader::Byte type, const Bytes& code) {
    return type < kCode102Sizes.size() && code.size() == kCode102Sizes[type];
}

// Direction byte of the 102-type zone command 0xC078.
constexpr int kZoneRead = 0;
// Zone reads and zone writes share the builder buildWriteBlock102 and differ only in this
// direction byte.
constexpr int kZoneWrite = 1;

// Only zones 1 to 4 are valid; others are reported as ADDRESS_RANGE by Read1604 and Write1604.
bool zone1604Valid(Reader::Byte zone) { return zone >= 1 && zone <= 4; }

}  // namespace

// --- 102-type ------------------------------------------------------------------

int ReaderRP::Read102(int address, int length, Bytes& data) {
    // The range is checked against the 102 area before anything is sent.
    if (!inArea(kArea102, address, length)) {
        return err::ADDRESS_RANGE;
    }
    // data is replaced by the answer, which may be shorter than length but not longer; a success
    // gives OK, not the byte count.
    const int rc = runBoundedRead(cmd::buildRead102(address, length), static_cast<std::size_t>(length), data);
    return rc < 0 ? rc : err::OK;
}

int ReaderRP::Write102(int address, const Bytes& data) {
    // writeArea receives the area size and the builder, and it does the range check and splitting.
    return writeArea(kArea102, address, data, cmd::buildWrite102);
}

int ReaderRP::Erase102(int address, int length) {
    if (!inArea(kArea102, address, length)) {
        return err::ADDRESS_RANGE;
    }
    return run(cmd::buildErase102(address, length));
}

int ReaderRP::ReadPassword102(Byte zone, Bytes& code) {
    Bytes answer;
    const int rc = run(cmd::buildReadSecurityCode102(zone), &answer);
    if (rc < 0) {
        return rc;
    }
    // The whole answer becomes the code, with no length check.
    code = std::move(answer);
    return err::OK;
}

int ReaderRP::VerifyPassword102(Byte type, const Bytes& code) {
    // For example, type 1 with a 4-byte code gives PARAMETER before anything is sent.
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
    // runCounter turns the answer into counter.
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
    // A read sends no data, and the answer may not exceed length.
    const int rc = runBoundedRead(cmd::buildWriteBlock102(kZoneRead, zone, offset, length, {}),
                                  static_cast<std::size_t>(length), data);
    return rc < 0 ? rc : err::OK;
}

int ReaderRP::WriteZone102(Byte zone, int offset, const Bytes& data) {
    if (!fitsByte(offset)) {
        return err::ADDRESS_RANGE;
    }
    // The whole write length must fit the length byte, even though it travels in pieces.
    if (data.size() > kMaxLengthByte) {
        return err::DATA_LENGTH;
    }
    int chunk = 0;
    // The piece size is the configuration chunk obtained through configGeometry.
    if (const int rc = transferChunk(chunk); rc < 0) {
        return rc;
    }
    // Split into pieces, each piece carries its own offset, which must still
    // fit the offset byte.
    if (data.size() > static_cast<std::size_t>(chunk) &&
        !fitsByte(offset + static_cast<int>(data.size()) - 1)) {
        // This check applies only when more than one piece is needed. For example, chunk 16,
        // offset 240 and 20 bytes put the last byte at 259, which does not fit a byte.
        return err::ADDRESS_RANGE;
    }
    return writeChunked(chunk, offset, data, [zone](int at, const Bytes& piece) {
        // Each piece carries its own offset and its own size as the length.
        return cmd::buildWriteBlock102(kZoneWrite, zone, at, static_cast<int>(piece.size()), piece);
    });
}

int ReaderRP::Command102C079(Byte value) {
    // Only values 0 and 1 are accepted, while C07A accepts 0 to 2 and C07B and C07C accept zones 1
    // and 2 only.
    if (value > 1) {
        return err::PARAMETER;
    }
    return run(cmd::buildCommand102C079(value));
}

int ReaderRP::Command102C07A(Byte value) {
    if (value > 2) {
        return err::PARAMETER;
    }
    return run(cmd::buildCommand102C07A(value));
}

int ReaderRP::Command102C07B(Byte zone) {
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
    // The address must fit 16 bits.
    if (!fits16(address)) {
        return err::ADDRESS_RANGE;
    }
    // data receives the answer directly, and a success gives OK.
    const int rc = run(cmd::buildMemoryReadC080(p1, address), &data);
    return rc < 0 ? rc : err::OK;
}

int ReaderRP::MemoryWriteC081(Byte p1, const Bytes& data) {
    // The data must pass fits16 and then fitsOneCommand, whose negative result is returned as it
    // is.
    if (!fits16(data)) {
        return err::ADDRESS_RANGE;
    }
    if (const int rc = fitsOneCommand(data); rc < 0) {
        return rc;
    }
    return run(cmd::buildMemoryWriteC081(p1, data));
}

int ReaderRP::MemoryReadC082(Byte p1, Byte p2, Bytes& data) {
    const int rc = run(cmd::buildMemoryReadC082(p1, p2), &data);
    return rc < 0 ? rc : err::OK;
}

int ReaderRP::MemoryWriteC083(Byte p1, const Bytes& data) {
    // The data length must fit the one-byte length before the one-command size check runs.
    if (data.size() > kMaxLengthByte) {
        return err::DATA_LENGTH;
    }
    if (const int rc = fitsOneCommand(data); rc < 0) {
        return rc;
    }
    return run(cmd::buildMemoryWriteC083(p1, data));
}

int ReaderRP::MemoryQueryC084(Byte& value) {
    return runFirstByte(cmd::buildMemoryQueryC084(), value);
}

int ReaderRP::MemoryCommandC085() {
    return run(cmd::buildMemoryCommandC085());
}

int ReaderRP::MemoryWriteC086(Byte p1, Byte p2, const Bytes& data) {
    if (const int rc = fitsOneCommand(data); rc < 0) {
        return rc;
    }
    return run(cmd::buildMemoryWriteC086(p1, p2, data));
}

int ReaderRP::MemoryCommandC08C(Byte p1) {
    return run(cmd::buildMemoryCommandC08C(p1));
}

int ReaderRP::MemoryReadC087(Bytes& data) {
    const int rc = run(cmd::buildMemoryReadC087(), &data);
    return rc < 0 ? rc : err::OK;
}

int ReaderRP::MemoryQueryC088(Byte p1, Byte p2, Byte& value) {
    return runFirstByte(cmd::buildMemoryQueryC088(p1, p2), value);
}

int ReaderRP::MemoryCommandC089(Byte p1, Byte p2) {
    return run(cmd::buildMemoryCommandC089(p1, p2));
}

int ReaderRP::MemoryQueryC08A(Byte p1, Byte& value) {
    return runFirstByte(cmd::buildMemoryQueryC08A(p1), value);
}

int ReaderRP::MemoryWriteC08B(Byte p1, Byte p2, const Bytes& data) {
    if (const int rc = fitsOneCommand(data); rc < 0) {
        return rc;
    }
    return run(cmd::buildMemoryWriteC08B(p1, p2, data));
}

int ReaderRP::MemoryReadC090(Byte p1, Byte p2, Byte p3, Bytes& data) {
    const int rc = run(cmd::buildMemoryReadC090(p1, p2, p3), &data);
    return rc < 0 ? rc : err::OK;
}

int ReaderRP::MemoryWriteC091(Byte p1, Byte p2, const Bytes& data) {
    if (data.size() > kMaxLengthByte) {
        return err::DATA_LENGTH;
    }
    if (const int rc = fitsOneCommand(data); rc < 0) {
        return rc;
    }
    return run(cmd::buildMemoryWriteC091(p1, p2, data));
}

int ReaderRP::MemoryQueryC092(Byte& value) {
    return runFirstByte(cmd::buildMemoryQueryC092(), value);
}

int ReaderRP::MemoryCommandC093(Byte p1) {
    return run(cmd::buildMemoryCommandC093(p1));
}

int ReaderRP::MemoryWriteC094(Byte p1, Byte p2, const Bytes& data) {
    if (const int rc = fitsOneCommand(data); rc < 0) {
        return rc;
    }
    return run(cmd::buildMemoryWriteC094(p1, p2, data));
}

int ReaderRP::MemoryReadC095(Bytes& data) {
    const int rc = run(cmd::buildMemoryReadC095(), &data);
    return rc < 0 ? rc : err::OK;
}

int ReaderRP::MemoryQueryC096(Byte p1, Byte p2, Byte& value) {
    std::uint8_t first = 0;
    const int rc = runFirstByte(cmd::buildMemoryQueryC096(p1, p2), first);
    if (rc >= 0) {
        // value is the count of set bits in the first answer byte; for example, 0x0B gives 3.
        value = static_cast<Byte>(std::bitset<8>(first).count());
    }
    return rc;
}

int ReaderRP::MemoryCommandC097(Byte p1, Byte p2) {
    return run(cmd::buildMemoryCommandC097(p1, p2));
}

int ReaderRP::MemoryQueryC098(Byte p1, Byte& value) {
    return runFirstByte(cmd::buildMemoryQueryC098(p1), value);
}

int ReaderRP::MemoryWriteC099(Byte p1, Byte p2, const Bytes& data) {
    if (const int rc = fitsOneCommand(data); rc < 0) {
        return rc;
    }
    return run(cmd::buildMemoryWriteC099(p1, p2, data));
}

// --- 1604-type -----------------------------------------------------------------

int ReaderRP::Read1604Raw(int address, int length, Bytes& data) {
    // readArea receives the 1604 area size, the range and the raw-read builder.
    return readArea(kArea1604, address, length, data, cmd::buildRead1604Raw);
}

int ReaderRP::Write1604Raw(int address, const Bytes& data) {
    return writeArea(kArea1604, address, data, cmd::buildWrite1604Raw);
}

int ReaderRP::Erase1604(int address, int length) {
    if (!inArea(kArea1604, address, length)) {
        return err::ADDRESS_RANGE;
    }
    return run(cmd::buildErase1604(address, length));
}

int ReaderRP::ReadPassword1604(Byte p1, Byte p2, Bytes& password) {
    // password receives the answer with no length check.
    const int rc = run(cmd::buildReadPassword1604(p1, p2), &password);
    return rc < 0 ? rc : err::OK;
}

int ReaderRP::VerifyPassword1604(Byte p1, Byte p2, const Bytes& password) {
    // The password is passed on without any length check.
    return run(cmd::buildVerifyPassword1604(p1, p2, password));
}

int ReaderRP::ChangePassword1604(Byte p1, Byte p2, const Bytes& password) {
    return run(cmd::buildChangePassword1604(p1, p2, password));
}

int ReaderRP::GetErrorCounter1604(Byte p1, Byte p2, int& counter) {
    return runCounter(cmd::buildGetErrorCounter1604(p1, p2), counter);
}

int ReaderRP::Read1604(Byte zone, int address, int length, Bytes& data) {
    // A bad zone and a bad range both report ADDRESS_RANGE.
    if (!zone1604Valid(zone) || !inArea(kArea1604, address, length)) {
        return err::ADDRESS_RANGE;
    }
    // The answer may not exceed length, and a success gives OK.
    const int rc = runBoundedRead(cmd::buildRead1604(zone, address, length), static_cast<std::size_t>(length), data);
    return rc < 0 ? rc : err::OK;
}

int ReaderRP::Write1604(Byte zone, int address, const Bytes& data) {
    if (!zone1604Valid(zone)) {
        return err::ADDRESS_RANGE;
    }
    // The zone is bound into the builder, so every piece from writeArea carries it along with its
    // own address.
    return writeArea(kArea1604, address, data,
                     [zone](int at, const Bytes& piece) { return cmd::buildWrite1604(zone, at, piece); });
}

int ReaderRP::FakeFuse1604(Byte value) {
    return run(cmd::buildFakeFuse1604(value));
}

int ReaderRP::Personalize1604() {
    return run(cmd::buildPersonalize1604());
}

int ReaderRP::ClearRead1604(Byte value) {
    return run(cmd::buildClearRead1604(value));
}

int ReaderRP::ClearProtect1604(Byte value) {
    return run(cmd::buildClearProtect1604(value));
}

}  // namespace yk::reader
