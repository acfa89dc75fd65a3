// AT88SC102 secure memory cards in the contact seat of YKDP readers. The
// reader addresses the card's 178 bytes through three segments; every
// command names its segment and an absolute address (data: 72 00, segment,
// address16, then length16 or the bytes), and a range that crosses a
// segment boundary is sent as one command per segment, in address order.
// On top: zones, the security code, the erase keys of the application
// zones, the counters and the fuse and personalisation commands.
#include <algorithm>
#include <bitset>
#include <iterator>
#include <utility>
#include <vector>

#include "command/Builders.h"
#include "reader_dp/ReaderDP.h"
#include "util/ErrorCodes.h"

namespace yk::reader {

namespace dp = command::ykdp;
namespace c = command::code::ykdp;

namespace {

constexpr int kFamily102 = 0x72;
// The three segments and the zones both end here: 22 + 70 + 86 = 178 and 176 + 2 = 178.
constexpr int kCardEnd = 178;

struct Range {
    int start;
    int size;
};

// Segments 0 to 2.
constexpr Range kSegments[] = {{0, 22}, {22, 70}, {92, 86}};
// Zones 0 to 5 of ReadZone102 and WriteZone102.
constexpr Range kZones[] = {{0, 2}, {2, 8}, {14, 8}, {22, 64}, {92, 64}, {176, 2}};

// The security code (segment 0) and the erase keys of application zones 1
// and 2 (segments 1 and 2).
struct Code {
    // Absolute address, inside the segment whose index selects this entry.
    int address;
    // Exact length a code must have to be read, verified or changed.
    std::size_t size;
    int verifyCode;
};
// Indexed by segment number: bytes 10 and 11 lie in segment 0, bytes 86 to 91 end segment 1 at 92,
// and bytes 156 to 159 lie in segment 2.
constexpr Code kCodes[] = {
    {10, 2, c::CardVerifyCode},
    {86, 6, c::CardVerifyEraseKey},
    {156, 4, c::CardVerifyEraseKey},
};

// Only the high four bits of this byte count as attempts, so the error counter runs from 0 to 4.
constexpr int kAttemptsAt = 12;
constexpr std::uint8_t kAttemptBits = 0xF0;
// Bytes 160 to 175 of segment 2; all 128 of their bits are counted.
constexpr int kEraseCounterAt = 160;
constexpr std::size_t kEraseCounterSize = 16;

// Fuse byte and personalisation.
constexpr std::uint8_t kFuseClear = 0x00;
// Command102C079 sends kFuseClear for 0 and this for any other value.
constexpr std::uint8_t kFuseSet = 0xFF;
// 194, past kCardEnd; Command102C07A sends it directly, not through the checks of segmentCommand.
constexpr int kPersonalizeAt = 0xC2;

// Bits cleared in the first byte of a segment by Command102C07B and C07C.
constexpr std::uint8_t kReadBit = 0x80;
constexpr std::uint8_t kProtectBit = 0x40;

constexpr std::size_t kSegmentCount = std::size(kSegments);

// One segment's part of a range: its absolute start and its length.
struct Piece {
    int segment;
    int address;
    int length;
};

// Negative address or length -80; address above the card -21; end above
// it -12.
int checkCardRange(int address, int length) {
    if (address < 0 || length < 0) {
        return ReaderDP::kParameterRange;
    }
    if (address > kCardEnd) {
        return err::ADDRESS_RANGE;
    }
    // Example: address 170 with length 10 ends at 180, above 178, so DATA_LENGTH; address 178 with
    // length 0 passes.
    if (length > kCardEnd - address) {
        return err::DATA_LENGTH;
    }
    return err::OK;
}

// The parts of a checked, non-empty range in each segment it touches.
std::vector<Piece> pieces(int address, int length) {
    // Address 20 with length 10 gives {0, 20, 2} and {1, 22, 8}, in ascending segment order;
    // length 0 gives no pieces.
    std::vector<Piece> out;
    const int end = address + length;
    for (std::size_t i = 0; i < kSegmentCount; ++i) {
        const int from = std::max(address, kSegments[i].start);
        const int to = std::min(end, kSegments[i].start + kSegments[i].size);
        if (from < to) {
            out.push_back({static_cast<int>(i), from, to - from});
        }
    }
    return out;
}

int bitsSet(std::uint8_t byte) { return static_cast<int>(std::bitset<8>(byte).count()); }

}  // namespace

// --- Segment commands ------------------------------------------------------------

int ReaderDP::segmentCommand(int code, int segment, int address, int length, const Bytes* data, Bytes* answer) {
    // address is absolute and must fall inside the segment, its end included. Example: segment 1,
    // address 90, length 3 gives offset 68, and 3 > 70 - 68 is kWrongLength. For a write, length
    // is only checked; the command carries *data.
    if (segment < 0 || static_cast<std::size_t>(segment) >= kSegmentCount || address < 0 || length < 0) {
        return kParameterRange;
    }
    const Range& range = kSegments[segment];
    const int offset = address - range.start;
    if (offset < 0 || offset > range.size) {
        return kAddressRange;
    }
    if (length > range.size - offset) {
        return kWrongLength;
    }
    return exchange(data != nullptr ? dp::buildCardWrite(code, kFamily102, segment, address, *data)
                                    : dp::buildCardRead(code, kFamily102, segment, address, length),
                    answer);
}

// data is replaced only when the answer has exactly length bytes.
int ReaderDP::segmentRead(int segment, int address, std::size_t length, Bytes& data) {
    Bytes answer;
    const int rc = segmentCommand(c::CardRead, segment, address, static_cast<int>(length), nullptr, &answer);
    if (rc < 0) {
        return rc;
    }
    if (answer.size() != length) {
        return kWrongLength;
    }
    data = std::move(answer);
    return rc;
}

// --- Data --------------------------------------------------------------------------

int ReaderDP::Read102(int address, int length, Bytes& data) {
    if (const int rc = checkCardRange(address, length); rc < 0) {
        return translate(rc);
    }
    // A zero length succeeds without any exchange, even at address 178.
    if (length == 0) {
        return err::OK;
    }
    // Pieces are gathered here and appended to data only after every segment read succeeds, so a
    // failure leaves data untouched.
    Bytes all;
    for (const Piece& piece : pieces(address, length)) {
        Bytes part;
        if (const int rc = segmentRead(piece.segment, piece.address, static_cast<std::size_t>(piece.length), part);
            rc < 0) {
            return translate(rc);
        }
        all.insert(all.end(), part.begin(), part.end());
    }
    data.insert(data.end(), all.begin(), all.end());
    return err::OK;
}

int ReaderDP::Write102(int address, const Bytes& data) {
    // Sizes above 178 become 179 so the int cannot overflow and checkCardRange still refuses them,
    // since 179 exceeds 178 - address for every address from 0.
    const int length = data.size() > static_cast<std::size_t>(kCardEnd) ? kCardEnd + 1 : static_cast<int>(data.size());
    if (const int rc = checkCardRange(address, length); rc < 0) {
        return translate(rc);
    }
    // Segments are written in address order; a failure stops there, after the earlier segments
    // have been sent. Empty data sends nothing and returns OK.
    for (const Piece& piece : pieces(address, length)) {
        // piece.address - address is the piece's offset into data.
        const auto first = data.begin() + (piece.address - address);
        const Bytes part(first, first + piece.length);
        if (const int rc = segmentCommand(c::CardWrite, piece.segment, piece.address, piece.length, &part, nullptr);
            rc < 0) {
            return translate(rc);
        }
    }
    return err::OK;
}

int ReaderDP::Erase102(int address, int length) {
    if (const int rc = checkCardRange(address, length); rc < 0) {
        return translate(rc);
    }
    // Checked after the range test and answered as DATA_LENGTH untranslated; address 20 with
    // length 4 erases {0, 20, 2} and {1, 22, 2}.
    if (address % 2 != 0 || length % 2 != 0) {
        return err::DATA_LENGTH;
    }
    for (const Piece& piece : pieces(address, length)) {
        if (const int rc = segmentCommand(c::CardErase, piece.segment, piece.address, piece.length, nullptr, nullptr);
            rc < 0) {
            return translate(rc);
        }
    }
    return err::OK;
}

// --- Security code and erase keys --------------------------------------------------

int ReaderDP::ReadPassword102(Byte segment, Bytes& code) {
    if (segment >= kSegmentCount) {
        return translate(kAddressRange);
    }
    const Code& wanted = kCodes[segment];
    // An empty code accepts whatever size the entry has; a non-empty one must already match that
    // size.
    if (!code.empty() && code.size() != wanted.size) {
        return translate(kWrongLength);
    }
    Bytes read;
    if (const int rc = segmentRead(segment, wanted.address, wanted.size, read); rc < 0) {
        return translate(rc);
    }
    code = std::move(read);
    return err::OK;
}

int ReaderDP::VerifyPassword102(Byte segment, const Bytes& code) {
    if (segment >= kSegmentCount) {
        return translate(kAddressRange);
    }
    const Code& wanted = kCodes[segment];
    if (code.size() != wanted.size) {
        return translate(kWrongLength);
    }
    // The code is sent as a write to its own address, under the entry's verify command.
    return translate(segmentCommand(wanted.verifyCode, segment, wanted.address, static_cast<int>(code.size()), &code,
                                    nullptr));
}

int ReaderDP::ChangePassword102(Byte segment, const Bytes& code) {
    if (segment >= kSegmentCount) {
        return translate(kAddressRange);
    }
    const Code& wanted = kCodes[segment];
    if (code.size() != wanted.size) {
        return translate(kWrongLength);
    }
    const int length = static_cast<int>(code.size());
    // Erase first, then write with CardWriteCode; if the write fails, the erase has already been
    // sent.
    if (const int rc = segmentCommand(c::CardErase, segment, wanted.address, length, nullptr, nullptr); rc < 0) {
        return translate(rc);
    }
    return translate(segmentCommand(c::CardWriteCode, segment, wanted.address, length, &code, nullptr));
}

// --- Counters ------------------------------------------------------------------------

int ReaderDP::GetErrorCounter102(int& counter) {
    Bytes attempts;
    if (const int rc = segmentRead(0, kAttemptsAt, 1, attempts); rc < 0) {
        return translate(rc);
    }
    // Example: 0xB7 & 0xF0 = 0xB0, which has three bits set, so the counter is 3.
    counter = bitsSet(attempts[0] & kAttemptBits);
    return err::OK;
}

int ReaderDP::GetEraseCounter102(int& counter) {
    Bytes bytes;
    if (const int rc = segmentRead(2, kEraseCounterAt, kEraseCounterSize, bytes); rc < 0) {
        return translate(rc);
    }
    int count = 0;
    for (const std::uint8_t byte : bytes) {
        count += bitsSet(byte);
    }
    counter = count;
    return err::OK;
}

// --- Zones ---------------------------------------------------------------------------

int ReaderDP::ReadZone102(Byte zone, int offset, int length, Bytes& data) {
    // A bad zone answers err::PARAMETER and a bad range err::DATA_LENGTH, both untranslated;
    // negative values go through translate.
    if (zone >= std::size(kZones)) {
        return err::PARAMETER;
    }
    if (offset < 0 || length < 0) {
        return translate(kParameterRange);
    }
    const Range& range = kZones[zone];
    // Example: zone 2 is {14, 8}; offset 6 leaves only 2 bytes, so a length of 3 gives
    // DATA_LENGTH.
    if (offset > range.size || length > range.size - offset) {
        return err::DATA_LENGTH;
    }
    return Read102(range.start + offset, length, data);
}

int ReaderDP::WriteZone102(Byte zone, int offset, const Bytes& data) {
    if (zone >= std::size(kZones)) {
        return err::PARAMETER;
    }
    if (offset < 0) {
        return translate(kParameterRange);
    }
    const Range& range = kZones[zone];
    if (offset > range.size || data.size() > static_cast<std::size_t>(range.size - offset)) {
        return err::DATA_LENGTH;
    }
    // Write102 splits the range at segment boundaries and translates its own result.
    return Write102(range.start + offset, data);
}

// --- Fuse, personalisation, zone flags ---------------------------------------------

int ReaderDP::Command102C079(Byte value) {
    const Bytes fuse = {value == 0 ? kFuseClear : kFuseSet};
    return translate(exchange(dp::buildCardWrite(c::CardFuse, kFamily102, 0, 0, fuse)));
}

int ReaderDP::Command102C07A(Byte /*value*/) {
    return translate(exchange(dp::buildCardWrite(c::CardPersonalize, kFamily102, 0, kPersonalizeAt, {})));
}

// Only segments 1 and 2 are allowed. The segment's first byte is read; if the bit is already
// clear, the read's result is returned without writing. Otherwise the byte is written back with
// just that bit cleared, so 0xC5 with kReadBit becomes 0x45.
int ReaderDP::clearFirstBit(int segment, std::uint8_t bit) {
    if (segment != 1 && segment != 2) {
        return kAddressRange;
    }
    const int address = kSegments[segment].start;
    Bytes first;
    const int rc = segmentRead(segment, address, 1, first);
    // The || short-circuits, so first[0] is read only after segmentRead has put one byte there.
    if (rc < 0 || (first[0] & bit) == 0) {
        return rc;
    }
    const Bytes cleared = {static_cast<std::uint8_t>(first[0] & ~bit)};
    return segmentCommand(c::CardWrite, segment, address, 1, &cleared, nullptr);
}

int ReaderDP::Command102C07B(Byte segment) { return translate(clearFirstBit(segment, kReadBit)); }

int ReaderDP::Command102C07C(Byte segment) { return translate(clearFirstBit(segment, kProtectBit)); }

}  // namespace yk::reader
