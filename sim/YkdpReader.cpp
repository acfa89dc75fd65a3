/*
 * Simulates a reader that speaks the ykdp frame protocol. Bytes arrive through receive (a raw
 * stream) or receivePacket (USB-style packets) and are cut into frames. Each frame is logged, may
 * be diverted by an injected fault, and is otherwise dispatched to handlers that answer from
 * configuration memory, the remark, the card status byte, the contact seats or the memory card in
 * the user seat. Contact seats hold ISO cards that exchange APDUs in ISO 7816-3 T=1-style blocks
 * with chaining. The user seat may instead hold a memory card, whose commands are translated into
 * the card model's own request codes and mapped back to ykdp statuses. Shared state sits behind
 * mu_: public accessors lock it, the handlers below dispatch run under the lock taken by receive
 * or receivePacket, and observers are called only after that lock is released.
 */
#include "YkdpReader.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace ykvr {

namespace {

namespace st = ykdp::status;

// The five header bytes that most configuration commands start with; hasHeader and headerAnd
// compare data against them.
const Bytes kHeader{0x80, 0x00, 0x00, 0x00, 0x00};

// Formats a command or status byte as two uppercase hex digits for notes, so 0x0A gives "0A"; the
// four-byte buffer holds both digits and the terminator.
std::string codeText(std::uint8_t code) {
    char b[4];
    std::snprintf(b, sizeof b, "%02X", code);
    return b;
}

// The data begin with the five-byte header 80 00 00 00 00.
bool hasHeader(const Bytes& d) { return d.size() >= kHeader.size() && std::equal(kHeader.begin(), kHeader.end(), d.begin()); }

// Exactly the header and `extra` bytes after it.
bool headerAnd(const Bytes& d, std::size_t extra) { return d.size() == kHeader.size() + extra && hasHeader(d); }

// Reads a big-endian 16-bit value at `at`, so bytes 01 02 give 258. It does no bounds check, so
// callers first make sure at + 1 lies inside d.
std::size_t be16(const Bytes& d, std::size_t at) { return (std::size_t(d[at]) << 8) | d[at + 1]; }

// A seat address and four zero bytes at the front of the data: the seat index.
std::optional<unsigned> seatOf(const Bytes& d) {
    // Seat addresses are 0x20 plus the seat index, followed by four zero bytes. For example, 22 00
    // 00 00 00 gives seat 2, and any first byte of 0x20 + kContactSeats or above is rejected.
    if (d.size() < 5 || d[1] != 0 || d[2] != 0 || d[3] != 0 || d[4] != 0) return std::nullopt;
    if (d[0] < 0x20 || d[0] >= 0x20 + ykdp::kContactSeats) return std::nullopt;
    return d[0] - 0x20u;
}

// Exchanges the two halves of a byte, so 0x12 becomes 0x21; seatBlock applies it to the request
// NAD so the answer's address has source and destination swapped.
std::uint8_t swapNibbles(std::uint8_t b) { return static_cast<std::uint8_t>((b << 4) | (b >> 4)); }

// --- memory cards ------------------------------------------------------------------

struct MemAnswer {
    // A memory-card answer as a ykdp status plus data; done builds the success shape and fail the
    // error shape with no data.
    std::uint8_t status = st::kOk;
    Bytes data;
};

MemAnswer done(Bytes data = {}) { return MemAnswer{st::kOk, std::move(data)}; }
MemAnswer fail(std::uint8_t status) { return MemAnswer{status, {}}; }

// Two bytes, high byte first, of the low 16 bits of v.
Bytes u16(std::size_t v) { return Bytes{static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }
// Takes `a` by value and returns it with b appended, so the caller's vector is left as it was.
Bytes join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Copies n bytes from `at` without a bounds check; callers limit at + n through their within
// checks.
Bytes slice(const Bytes& b, std::size_t at, std::size_t n) {
    const auto first = b.begin() + static_cast<std::ptrdiff_t>(at);
    return Bytes(first, first + static_cast<std::ptrdiff_t>(n));
}

// The card models answer the memory-card commands of the other personality;
// these build their data: address16 length16, or address16 n16 bytes.
Bytes rangeData(std::size_t address, std::size_t length) { return join(u16(address), u16(length)); }
// For example, address 0x0010 and bytes AA BB give 00 10 00 02 AA BB.
Bytes writeData(std::size_t address, const Bytes& bytes) { return join(rangeData(address, bytes.size()), bytes); }

// Wraps the card model's request code and data in a Request. When card.handle yields nothing, the
// answer is kWrongCardType, which mapped then passes on as the ykdp wrong-card-type status.
Response call(MemoryCard& card, std::uint16_t code, Bytes data) {
    Request r;
    r.code = code;
    r.data = std::move(data);
    auto answer = card.handle(r);
    return answer ? *answer : Response::error(status::kWrongCardType);
}

// Translates a card model status into the ykdp status the reader reports, dropping data on
// failure; any status not listed becomes kWrongCardType.
MemAnswer mapped(const Response& r) {
    switch (r.status) {
    case status::kOk: return done(r.data);
    case status::kMemErrorCountZero: return fail(st::kNoAttemptsLeft);
    case status::kMemPassword: return fail(st::kWrongCode);
    case status::kMemWrite: return fail(st::kWriteRefused);
    case status::kMemAddress: return fail(st::kAddressOutOfRange);
    case status::kParameterError: return fail(st::kMalformed);
    default: return fail(st::kWrongCardType);
    }
}

// A code change the card refuses for want of verification is a refused write.
MemAnswer codeWrite(const Response& r) {
    // A password status on a code change is reported as a refused write rather than a wrong code,
    // since no code was being presented.
    return r.status == status::kMemPassword ? fail(st::kWriteRefused) : mapped(r);
}

// Attempts left as the counter bits of an SLE44x8/44x2 security memory.
std::uint8_t counterBits(unsigned n) { return n >= 8 ? 0xFF : static_cast<std::uint8_t>((1u << n) - 1); }

// Counter byte, then the code (zeros unless verified).
Bytes securityMemory(const SleCard& c) {
    // The counter byte has one set bit per attempt left, so 3 attempts give 0x07 and 8 or more
    // give 0xFF; the code bytes are hidden as zeros until verified.
    Bytes out{counterBits(c.errorCounter())};
    const Bytes& code = c.securityCode();
    return join(out, c.verified() ? code : Bytes(code.size(), 0x00));
}

// Tests whether [address, address + n) meets the half-open range [first, end); zero length never
// overlaps. For example, address 1018 with n 4 against [1021, 1022) overlaps, because 1018 < 1022
// and 1022 > 1021.
bool overlaps(std::size_t address, std::size_t n, std::size_t first, std::size_t end) {
    return n > 0 && address < end && address + n > first;
}

// SLE4428: the counter byte and the code at the top of main memory.
constexpr std::size_t k4428Counter = 1021, k4428Code = 1022;

// Patches a main-memory read so that the counter byte shows the attempts left and the code bytes
// show the code only after verification; other bytes pass through as read.
Bytes view4428(const Sle4428Card& c, std::size_t address, Bytes data) {
    for (std::size_t i = 0; i < data.size(); ++i) {
        const std::size_t a = address + i;
        if (a == k4428Counter) data[i] = counterBits(c.errorCounter());
        if (a >= k4428Code) data[i] = c.verified() ? c.securityCode()[a - k4428Code] : 0x00;
    }
    return data;
}

// AT88SC102: segments, and the bytes kept apart from the image.
struct Segment {
    std::size_t first, end;
};
// The segment byte of a command picks one of these half-open address ranges; addresses stay
// absolute, so segment 1 covers addresses 22 to 91.
constexpr Segment k102Segments[] = {{0, 22}, {22, 92}, {92, 178}};
// Absolute addresses of the security code, attempts byte, both erase keys and the 16-byte erase
// counter area in the AT88SC102 map.
constexpr std::size_t k102Code = 10, k102Attempts = 12, k102Key1 = 86, k102Key2 = 156, k102Erases = 160,
                      k102ErasesEnd = 176;

// Patches a read so the code and both keys appear only once the security code (type 0) is
// verified, and the attempts and erase-counter bytes are built from the model's counters.
Bytes view102(const At88Sc102Card& c, std::size_t address, Bytes data) {
    const bool open = c.verified(0);
    auto code = [&](unsigned type, std::size_t at) -> std::uint8_t { return open ? c.code(type)[at] : 0x00; };
    for (std::size_t i = 0; i < data.size(); ++i) {
        const std::size_t a = address + i;
        if (a >= k102Code && a < k102Attempts) data[i] = code(0, a - k102Code);
        // The attempts left fill the high nibble from the top, with the low nibble always set: 4
        // gives 0xFF, 2 gives 0xF0 << 2 = 0x3C0, masked to 0xC0, so 0xCF, and 0 gives 0x0F.
        if (a == k102Attempts) data[i] = static_cast<std::uint8_t>(0x0F | ((0xF0u << (4 - c.errorCounter())) & 0xF0));
        if (a >= k102Key1 && a < k102Key1 + 6) data[i] = code(1, a - k102Key1);
        if (a >= k102Key2 && a < k102Key2 + 4) data[i] = code(2, a - k102Key2);
        // Erase counts appear as set bits, most significant first, across bytes 160 to 175. With
        // 10 erases, byte 160 is 0xFF and byte 161 is 0xC0.
        if (a >= k102Erases && a < k102ErasesEnd) {
            std::uint8_t bits = 0;
            for (unsigned b = 0; b < 8; ++b) {
                if ((a - k102Erases) * 8 + b < c.eraseCounter()) bits = static_cast<std::uint8_t>(bits | (0x80 >> b));
            }
            data[i] = bits;
        }
    }
    return data;
}

// One value per card family that the family byte can name; every EEPROM size shares Eeprom, and
// the size comes from the byte itself.
enum class Family { Sle4442, Sle4428, Eeprom, At102 };

// Uses dynamic_cast to test whether the inserted card model belongs to the family the command
// names; a null card gives false for every family.
bool speaks(Family f, MemoryCard* card) {
    switch (f) {
    case Family::Sle4442: return dynamic_cast<Sle4442Card*>(card) != nullptr;
    case Family::Sle4428: return dynamic_cast<Sle4428Card*>(card) != nullptr;
    case Family::Eeprom: return dynamic_cast<I2cEepromCard*>(card) != nullptr;
    case Family::At102: return dynamic_cast<At88Sc102Card*>(card) != nullptr;
    }
    return false;
}

// One memory-card command for the user seat. `card` is its memory card (or
// null); `occupied` tells whether the seat holds any card.
MemAnswer memoryCardCommand(MemoryCard* card, bool occupied, std::uint8_t code, const Bytes& d) {
    namespace c = ykdp::code;
    // Request layout: family byte, a zero byte, segment byte, 16-bit address, then either a 16-bit
    // length or the bytes to write.
    if (d.size() < 5 || d[1] != 0) return fail(st::kMalformed);
    const std::uint8_t familyByte = d[0];
    const std::size_t segment = d[2];
    const std::size_t address = be16(d, 3);
    const Bytes rest(d.begin() + 5, d.end());

    Family family;
    if (familyByte == ykdp::family::kSle4442) family = Family::Sle4442;
    else if (familyByte == ykdp::family::kSle4428) family = Family::Sle4428;
    else if (familyByte == ykdp::family::kAt88Sc102) family = Family::At102;
    else if (familyByte >= ykdp::family::kEepromFirst && familyByte <= ykdp::family::kEepromLast) family = Family::Eeprom;
    else return fail(st::kOutOfRange);
    // Only the AT88SC102 has segments (0 to 2); every other family needs segment 0.
    if (family == Family::At102 ? segment > 2 : segment != 0) return fail(st::kOutOfRange);

    std::size_t n = 0;
    // Accepts exactly two trailing bytes and stores them, read big-endian, as the length n.
    auto lengthField = [&] {
        if (rest.size() != 2) return false;
        n = be16(rest, 0);
        return true;
    };
    // Checks address + count <= limit without adding the two, so it cannot overflow. For example,
    // address 250 with count 10 against limit 256 fails, because 10 > 6.
    auto within = [&](std::size_t count, std::size_t limit) { return address <= limit && count <= limit - address; };
    // Who answers: nothing without a card, a card of another family as a
    // card that does not understand the protocol, else the card (nullopt).
    enum class Kind { Read, Write, Other };
    // Range and shape checks come before this gate, so a bad request is reported even with no card
    // inserted.
    auto gate = [&](Kind kind, std::size_t readBytes = 0) -> std::optional<MemAnswer> {
        if (!occupied) return fail(st::kSeatEmpty);
        if (speaks(family, card)) return std::nullopt;
        // A card of another family reads as n bytes of 0xFF and takes writes without effect, while
        // other commands report the wrong card type.
        if (kind == Kind::Read) return done(Bytes(readBytes, 0xFF));
        if (kind == Kind::Write) return done();
        return fail(st::kWrongCardType);
    };
    // Prebuilt answers shared by the family branches below.
    const MemAnswer malformed = fail(st::kMalformed), outside = fail(st::kAddressOutOfRange),
                    refused = fail(st::kWriteRefused), unknown = fail(st::kOutOfRange);

    switch (family) {
    case Family::Sle4442: {
        // Called only after gate returned nullopt, so card is non-null and of this family.
        auto sle = [&]() -> Sle4442Card& { return static_cast<Sle4442Card&>(*card); };
        switch (code) {
        case c::kMemRead:
            if (!lengthField()) return malformed;
            if (!within(n, Sle4442Card::kSize)) return outside;
            if (auto g = gate(Kind::Read, n)) return *g;
            return mapped(call(*card, 0xC040, rangeData(address, n)));
        case c::kMemWrite:
            if (!within(rest.size(), Sle4442Card::kSize)) return outside;
            if (auto g = gate(Kind::Write)) return *g;
            return mapped(call(*card, 0xC041, writeData(address, rest)));
        case c::kMemVerify:
        case c::kMemChangeCode:
            if (rest.size() != Sle4442Card::kCodeSize) return malformed;
            if (auto g = gate(Kind::Other)) return *g;
            if (code == c::kMemVerify) return mapped(call(*card, 0xC045, rest));
            return codeWrite(call(*card, 0xC047, rest));
        case c::kMemReadCode:
            if (!lengthField()) return malformed;
            if (auto g = gate(Kind::Other)) return *g;
            // Returns only the code bytes of the security memory, without the counter byte; they
            // are zeros unless the card is verified.
            return done(slice(securityMemory(sle()), 1, Sle4442Card::kCodeSize));
        case c::kMemSecurity:
            if (!lengthField()) return malformed;
            // Security memory is the counter byte plus the code, so address and n address a window
            // of 1 + kCodeSize bytes.
            if (!within(n, 1 + Sle4442Card::kCodeSize)) return outside;
            if (auto g = gate(Kind::Other)) return *g;
            return done(slice(securityMemory(sle()), address, n));
        case c::kMemReadProtection:
            if (!lengthField()) return malformed;
            // Protection reads are limited to kProtectable / 8 bytes, while protection writes
            // below are limited to kProtectable bytes.
            if (!within(n, Sle4442Card::kProtectable / 8)) return outside;
            if (auto g = gate(Kind::Read, n)) return *g;
            return done(slice(sle().protectionBytes(), address, n));
        case c::kMemWriteProtection:
            if (!within(rest.size(), Sle4442Card::kProtectable)) return outside;
            if (auto g = gate(Kind::Write)) return *g;
            return mapped(call(*card, 0xC043, writeData(address, rest)));
        default: return unknown;
        }
    }
    case Family::Sle4428: {
        auto sle = [&]() -> Sle4428Card& { return static_cast<Sle4428Card&>(*card); };
        switch (code) {
        case c::kMemRead:
        case c::kMemReadProtected: {
            if (!lengthField()) return malformed;
            if (!within(n, Sle4428Card::kSize)) return outside;
            if (auto g = gate(Kind::Read, n)) return *g;
            if (code == c::kMemRead) {
                const Response data = call(*card, 0xC050, rangeData(address, n));
                if (data.status != status::kOk) return mapped(data);
                // A failed read is mapped before view4428, so the patch applies only to data the
                // card returned.
                return done(view4428(sle(), address, data.data));
            }
            // One protection flag per address (00 protected, 01 not), as
            // the reader hands them out.
            const Response flags = call(*card, 0xC052, rangeData(address, n));
            if (flags.status != status::kOk) return mapped(flags);
            return done(flags.data);
        }
        case c::kMemWrite: {
            if (!within(rest.size(), Sle4428Card::kSize)) return outside;
            if (auto g = gate(Kind::Write)) return *g;
            const std::size_t end = address + rest.size();
            // The counter byte can never be written directly, even after verification.
            if (overlaps(address, rest.size(), k4428Counter, k4428Code)) return refused;
            const bool toCode = overlaps(address, rest.size(), k4428Code, Sle4428Card::kSize);
            if (toCode && !sle().verified()) return refused;
            // The main-memory part up to the counter byte is written first, and a failure there
            // stops before the code is touched. For example, address 1015 with 6 bytes writes all
            // 6 and returns, because toCode is false.
            if (address < k4428Counter) {
                const Bytes main = slice(rest, 0, std::min(end, k4428Counter) - address);
                const MemAnswer a = mapped(call(*card, 0xC051, writeData(address, main)));
                if (a.status != st::kOk || !toCode) return a;
            }
            Bytes newCode = sle().securityCode();
            // Starts from the current code and replaces only the addressed bytes, so writing 1
            // byte at 1023 keeps the code byte at 1022.
            for (std::size_t a = std::max(address, k4428Code); a < end; ++a) newCode[a - k4428Code] = rest[a - address];
            return codeWrite(call(*card, 0xC057, newCode));
        }
        case c::kMemProtectCompare:
        case c::kMemWriteProtect:
            if (!within(rest.size(), Sle4428Card::kSize)) return outside;
            if (auto g = gate(Kind::Write)) return *g;
            // Protection cannot be set anywhere from the counter byte to the end of memory, so the
            // counter and code stay unprotectable.
            if (overlaps(address, rest.size(), k4428Counter, Sle4428Card::kSize)) return refused;
            return mapped(call(*card, code == c::kMemProtectCompare ? 0xC054 : 0xC053, writeData(address, rest)));
        case c::kMemVerify:
            if (rest.size() != Sle4428Card::kCodeSize) return malformed;
            if (auto g = gate(Kind::Other)) return *g;
            return mapped(call(*card, 0xC055, rest));
        case c::kMemSecurity:
            if (!lengthField()) return malformed;
            if (!within(n, 1 + Sle4428Card::kCodeSize)) return outside;
            if (auto g = gate(Kind::Other)) return *g;
            return done(slice(securityMemory(sle()), address, n));
        default: return unknown;
        }
    }
    case Family::Eeprom: {
        static const std::size_t sizes[] = {256, 512, 1024, 2048, 4096, 8192, 65536};
        // The family byte's offset from kEepromFirst indexes the size table.
        const std::size_t size = sizes[familyByte - ykdp::family::kEepromFirst];
        switch (code) {
        case c::kMemRead:
            if (!lengthField()) return malformed;
            if (!within(n, size)) return outside;
            if (auto g = gate(Kind::Read, n)) return *g;
            return mapped(call(*card, 0xC060, rangeData(address, n)));
        case c::kEepromWrite:
            if (!within(rest.size(), size)) return outside;
            if (auto g = gate(Kind::Write)) return *g;
            return mapped(call(*card, 0xC061, writeData(address, rest)));
        default: return unknown;
        }
    }
    case Family::At102: {
        const Segment seg = k102Segments[segment];
        // The address must start inside the segment and the run must end by seg.end. For example,
        // in segment 1, address 80 allows n up to 12, and n 13 is outside.
        auto inSegment = [&](std::size_t count) { return address >= seg.first && within(count, seg.end); };
        auto at = [&]() -> At88Sc102Card& { return static_cast<At88Sc102Card&>(*card); };
        // The code or key a verify or write addresses: 0 security code, 1 / 2 erase keys.
        auto codeType = [&]() -> std::optional<unsigned> {
            // A verify or code change must address the first byte of a code exactly; any other
            // address gives nullopt and the command is unknown.
            if (segment == 0 && address == k102Code) return 0u;
            if (segment == 1 && address == k102Key1) return 1u;
            if (segment == 2 && address == k102Key2) return 2u;
            return std::nullopt;
        };
        switch (code) {
        case c::kMemRead: {
            if (!lengthField()) return malformed;
            if (!inSegment(n)) return outside;
            if (auto g = gate(Kind::Read, n)) return *g;
            const Response r = call(*card, 0xC070, rangeData(address, n));
            if (r.status != status::kOk) return mapped(r);
            return done(view102(at(), address, r.data));
        }
        case c::kMemWrite:
            if (!inSegment(rest.size())) return outside;
            if (auto g = gate(Kind::Write)) return *g;
            // Writes may not touch the security code, the attempts byte, erase key 1, or anything
            // from erase key 2 through the erase counters; those change only through the code
            // commands.
            if (overlaps(address, rest.size(), k102Code, k102Attempts + 1) ||
                overlaps(address, rest.size(), k102Key1, k102Key1 + 6) ||
                overlaps(address, rest.size(), k102Key2, k102ErasesEnd))
                return refused;
            return mapped(call(*card, 0xC071, writeData(address, rest)));
        case c::kMemErase:
            if (!lengthField()) return malformed;
            if (!inSegment(n)) return outside;
            if (auto g = gate(Kind::Other)) return *g;
            // Erasing cannot clear the attempts byte or the erase counters.
            if (overlaps(address, n, k102Attempts, k102Attempts + 1) || overlaps(address, n, k102Erases, k102ErasesEnd))
                return refused;
            return mapped(call(*card, 0xC072, rangeData(address, n)));
        case c::kMemVerify:
        case c::kMemVerifyEraseKey:
        case c::kMemChangeCode: {
            // 64 takes the security code, 68 an erase key, 66 either.
            const auto type = codeType();
            // A plain verify needs the security code (type 0), the erase-key verify needs type 1
            // or 2, and a code change accepts any type.
            if (!type || (code != c::kMemChangeCode && (code == c::kMemVerify) != (*type == 0))) return unknown;
            if (rest.size() != At88Sc102Card::codeSize(*type)) return malformed;
            if (auto g = gate(Kind::Other)) return *g;
            // The card model receives the code type as a leading byte before the presented or new
            // code.
            const Bytes data = join(Bytes{static_cast<std::uint8_t>(*type)}, rest);
            if (code == c::kMemChangeCode) return codeWrite(call(*card, 0xC075, data));
            return mapped(call(*card, 0xC074, data));
        }
        case c::kMemFuse:
            // A fuse command needs exactly one byte after the address, at segment 0 address 0, and
            // otherwise only checks that the card is present and of this family.
            if (d.size() != 6 || segment != 0 || address != 0) return malformed;
            if (auto g = gate(Kind::Other)) return *g;
            return done();
        case c::kMemPersonalise:
            if (d.size() != 5) return malformed;
            if (auto g = gate(Kind::Other)) return *g;
            return done();
        default: return unknown;
        }
    }
    }
    // Reached only for a Family value that no case above handles.
    return unknown;
}

}  // namespace

namespace ykdp {

// XOR of all bytes, so a whole block that ends with its own check byte XORs to zero.
std::uint8_t blockCheck(const Bytes& bytes) {
    std::uint8_t x = 0;
    for (std::uint8_t b : bytes) x ^= b;
    return x;
}

// Builds NAD PCB LEN INF and appends the XOR of those bytes. For example, NAD 00, PCB E0 and empty
// INF give 00 E0 00 E0.
Bytes block(std::uint8_t nad, std::uint8_t pcb, const Bytes& inf) {
    if (inf.size() > 255) throw std::length_error("block information field longer than 255 bytes");
    Bytes out{nad, pcb, static_cast<std::uint8_t>(inf.size())};
    out.insert(out.end(), inf.begin(), inf.end());
    out.push_back(blockCheck(out));
    return out;
}

}  // namespace ykdp

// Zero means the fault is off, a positive count is used up one frame at a time, and a negative
// count never runs out. For example, 2 gives true, true, then false.
bool YkdpReader::CountedFault::take() {
    if (remaining == 0) return false;
    if (remaining > 0) --remaining;
    return true;
}

// Configuration memory starts as all 0xFF before the default serial number is written into it.
YkdpReader::YkdpReader() : memory_(ykdp::kMemorySize, 0xFF) { setSerialNumber("YKVRDP0000000001"); }

void YkdpReader::setVersion(const std::string& text) {
    std::lock_guard<std::mutex> g(mu_);
    version_ = text;
}

void YkdpReader::setSerialNumber(const std::string& text) {
    // The serial is truncated to kSerialSize bytes or padded with zero bytes, so serialNumber
    // reads it back up to the first zero.
    Bytes serial(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(text.size(), ykdp::kSerialSize)));
    serial.resize(ykdp::kSerialSize, 0x00);
    setMemory(ykdp::kSerialOffset, serial);
}

std::string YkdpReader::serialNumber() const {
    std::lock_guard<std::mutex> g(mu_);
    const auto first = memory_.begin() + static_cast<std::ptrdiff_t>(ykdp::kSerialOffset);
    // Stops at the first zero byte within the serial field, or at its end when none is found.
    const auto end = std::find(first, first + static_cast<std::ptrdiff_t>(ykdp::kSerialSize), 0x00);
    return std::string(first, end);
}

void YkdpReader::setRemark(const Bytes& remark) {
    // Checked before taking the lock, so an over-long remark leaves the old one in place.
    if (remark.size() > ykdp::kMaxRemark) throw std::length_error("remark longer than 255 bytes");
    std::lock_guard<std::mutex> g(mu_);
    remark_ = remark;
}

Bytes YkdpReader::remark() const {
    std::lock_guard<std::mutex> g(mu_);
    return remark_;
}

void YkdpReader::setCardStatus(std::uint8_t status) {
    std::lock_guard<std::mutex> g(mu_);
    cardStatus_ = status;
}

std::uint8_t YkdpReader::cardStatus() const {
    std::lock_guard<std::mutex> g(mu_);
    return cardStatus_;
}

void YkdpReader::setMemory(std::size_t offset, const Bytes& bytes) {
    std::lock_guard<std::mutex> g(mu_);
    // Compares by subtraction so that a large offset plus size cannot wrap past the check.
    if (offset > memory_.size() || bytes.size() > memory_.size() - offset)
        throw std::out_of_range("beyond the configuration memory");
    std::copy(bytes.begin(), bytes.end(), memory_.begin() + static_cast<std::ptrdiff_t>(offset));
}

Bytes YkdpReader::memory() const {
    std::lock_guard<std::mutex> g(mu_);
    return memory_;
}

// --- contact seats -----------------------------------------------------------------

YkdpReader::ContactSeat& YkdpReader::seatAt(unsigned seat) {
    if (seat >= ykdp::kContactSeats) throw std::out_of_range("no such contact seat");
    return seats_[seat];
}

const YkdpReader::ContactSeat& YkdpReader::seatAt(unsigned seat) const {
    if (seat >= ykdp::kContactSeats) throw std::out_of_range("no such contact seat");
    return seats_[seat];
}

// Clears the T=1 sequence numbers and chaining buffers, so the next exchange starts fresh with
// N(S) 0 on both sides.
void YkdpReader::restart(ContactSeat& seat) {
    seat.cardNs = 0;
    seat.expectNs = 0;
    seat.chainIn.clear();
    seat.chainOut.clear();
    seat.lastBlock.clear();
}

// Replacing a card leaves the seat unpowered. At the user seat, any memory card is removed and the
// status shows a present, unpowered contact card.
void YkdpReader::insertCpuCard(unsigned seat, IsoCard card) {
    std::lock_guard<std::mutex> g(mu_);
    ContactSeat& s = seatAt(seat);
    s.card = std::move(card);
    s.powered = false;
    restart(s);
    if (seat == ykdp::kUserSeat) {
        memoryCard_.reset();
        cardStatus_ = static_cast<std::uint8_t>((cardStatus_ | ykdp::card::kContactPresent) & ~ykdp::card::kContactPowered);
    }
}

void YkdpReader::insertMemoryCard(MemoryChip chip) { insertMemoryCard(makeMemoryCard(chip)); }

// The user seat holds a CPU card or a memory card, never both, so the CPU card is dropped first.
// Passing null empties the seat and clears the present bit.
void YkdpReader::insertMemoryCard(std::unique_ptr<MemoryCard> card) {
    std::lock_guard<std::mutex> g(mu_);
    ContactSeat& s = seats_[ykdp::kUserSeat];
    s.card.reset();
    s.powered = false;
    restart(s);
    memoryCard_ = std::move(card);
    cardStatus_ &= static_cast<std::uint8_t>(~(ykdp::card::kContactPresent | ykdp::card::kContactPowered));
    if (memoryCard_) cardStatus_ |= ykdp::card::kContactPresent;
}

void YkdpReader::removeCard(unsigned seat) {
    std::lock_guard<std::mutex> g(mu_);
    ContactSeat& s = seatAt(seat);
    s.card.reset();
    s.powered = false;
    restart(s);
    if (seat == ykdp::kUserSeat) {
        memoryCard_.reset();
        cardStatus_ &= static_cast<std::uint8_t>(~(ykdp::card::kContactPresent | ykdp::card::kContactPowered));
    }
}

bool YkdpReader::hasCard(unsigned seat) const {
    std::lock_guard<std::mutex> g(mu_);
    // At the user seat, a memory card also counts as a card.
    return seatAt(seat).card.has_value() || (seat == ykdp::kUserSeat && memoryCard_);
}

bool YkdpReader::powered(unsigned seat) const {
    std::lock_guard<std::mutex> g(mu_);
    return seatAt(seat).powered;
}

// edit runs with mu_ held, and std::mutex is not recursive, so edit must not call back into this
// reader.
void YkdpReader::configureCard(unsigned seat, const std::function<void(IsoCard&)>& edit) {
    std::lock_guard<std::mutex> g(mu_);
    ContactSeat& s = seatAt(seat);
    if (s.card) edit(*s.card);
}

std::optional<MemoryChip> YkdpReader::memoryChip() const {
    std::lock_guard<std::mutex> g(mu_);
    if (!memoryCard_) return std::nullopt;
    return memoryCard_->chip();
}

Bytes YkdpReader::memoryCardImage() const {
    std::lock_guard<std::mutex> g(mu_);
    return memoryCard_ ? memoryCard_->memory() : Bytes{};
}

// Takes no lock because dispatch calls it while receive or receivePacket hold mu_. A missing card
// or a seat already on is left alone, so repeated power-on does not reset the card.
void YkdpReader::powerOn(unsigned seat) {
    ContactSeat& s = seats_[seat];
    if (!s.card || s.powered) return;
    s.card->reset();
    s.powered = true;
    restart(s);
}

void YkdpReader::powerOff(unsigned seat) {
    ContactSeat& s = seats_[seat];
    s.powered = false;
    restart(s);
    // Powering the user seat off also resets an inserted memory card.
    if (seat == ykdp::kUserSeat && memoryCard_) memoryCard_->reset();
}

YkdpReader::Answer YkdpReader::seatReset(const Bytes& d) {
    const auto seat = seatOf(d);
    // Accepts the five-byte seat address with at most one extra byte.
    if (!seat || d.size() > 6) return Answer{st::kMalformed, {}};
    // A memory card in the user seat does not answer a CPU reset.
    if (*seat == ykdp::kUserSeat && memoryCard_) return Answer{st::kCardSilent, {}};
    ContactSeat& s = seats_[*seat];
    if (!s.card) return Answer{st::kSeatEmpty, {}};
    s.card->reset();
    s.powered = true;
    restart(s);
    if (*seat == ykdp::kUserSeat && (cardStatus_ & ykdp::card::kContactPresent))
        cardStatus_ |= ykdp::card::kContactPowered;
    return Answer{st::kOk, s.card->atr()};
}

// The next I-block of the card's answer (all of it, or the next part of a chain).
Bytes YkdpReader::cardBlock(ContactSeat& s, std::uint8_t nad) {
    // Hands out at most kMaxBlockInf bytes of the pending answer per block, and sets the M bit
    // (0x20) while more remains.
    const std::size_t n = std::min(s.chainOut.size(), ykdp::kMaxBlockInf);
    const Bytes inf = slice(s.chainOut, 0, n);
    s.chainOut.erase(s.chainOut.begin(), s.chainOut.begin() + static_cast<std::ptrdiff_t>(n));
    // N(S) goes in bit 6 and then flips, so the card's blocks alternate PCB 00 and 40, or 20 and
    // 60 while chaining.
    const auto pcb = static_cast<std::uint8_t>((s.cardNs << 6) | (s.chainOut.empty() ? 0x00 : 0x20));
    s.cardNs ^= 1;
    s.lastBlock = ykdp::block(nad, pcb, inf);
    return s.lastBlock;
}

YkdpReader::Answer YkdpReader::seatBlock(const Bytes& d) {
    const auto seat = seatOf(d);
    // At least the five-byte seat address plus NAD, PCB, LEN and the check byte.
    if (!seat || d.size() < 9) return Answer{st::kMalformed, {}};
    if (*seat == ykdp::kUserSeat && memoryCard_) return Answer{st::kCardSilent, {}};
    ContactSeat& s = seats_[*seat];
    if (!s.card) return Answer{st::kSeatEmpty, {}};
    if (!s.powered) return Answer{st::kCardSilent, {}};

    const Bytes blk(d.begin() + 5, d.end());
    const std::uint8_t nad = swapNibbles(blk[0]);
    const std::uint8_t pcb = blk[1];
    const std::string tag = "seat " + std::to_string(*seat) + ": ";
    auto rBlock = [&](std::uint8_t error) {
        // An R-block carries the expected N(S) in bit 4 and an error code in the low bits: 0 to
        // acknowledge a chained part, 1 for a bad check byte, 2 for other errors.
        return Answer{st::kOk, ykdp::block(nad, static_cast<std::uint8_t>(0x80 | (s.expectNs << 4) | error), {})};
    };
    // A correct block XORs to zero over all its bytes, check byte included.
    if (ykdp::blockCheck(blk) != 0) {
        note(tag + "block with a wrong check byte (" + hex(blk) + ")");
        return rBlock(0x01);
    }
    // LEN must equal the byte count less NAD, PCB, LEN and the check byte.
    if (blk[2] != blk.size() - 4) {
        note(tag + "block whose LEN does not fit (" + hex(blk) + ")");
        return rBlock(0x02);
    }
    const Bytes inf(blk.begin() + 3, blk.end() - 1);

    if ((pcb & 0x80) == 0) {  // I-block: (part of) an APDU
        // The next expected N(S) is the opposite of this block's, taken from bit 6.
        s.expectNs = static_cast<std::uint8_t>(((pcb >> 6) & 1) ^ 1);
        s.chainOut.clear();
        s.chainIn.insert(s.chainIn.end(), inf.begin(), inf.end());
        // A chained part (M bit set) is stored and acknowledged; the APDU goes to the card only
        // when a block without the M bit arrives.
        if (pcb & 0x20) return rBlock(0x00);
        const Bytes apdu = std::move(s.chainIn);
        s.chainIn.clear();
        s.chainOut = s.card->process(apdu);
        // Records the whole APDU and the whole answer, before it is split into blocks.
        apdus_.push_back(SeatApdu{*seat, apdu, s.chainOut});
        return Answer{st::kOk, cardBlock(s, nad)};
    }
    if ((pcb & 0xC0) == 0x80) {  // R-block: the next part, or the last block again
        const std::uint8_t nr = (pcb >> 4) & 1;
        // An R-block whose N(R) matches the card's next N(S) asks for the next chained part;
        // otherwise the last block sent is repeated.
        if (!s.chainOut.empty() && nr == s.cardNs) return Answer{st::kOk, cardBlock(s, nad)};
        if (!s.lastBlock.empty()) return Answer{st::kOk, s.lastBlock};
        note(tag + "R-block with nothing to send again");
        return rBlock(0x02);
    }
    switch (pcb) {  // S-blocks
    // Resync (C0) restarts both sequence numbers, IFS (C1) is echoed with its data, and abort (C2)
    // drops both chains, each answered with the matching E-type PCB.
    case 0xC0: restart(s); return Answer{st::kOk, ykdp::block(nad, 0xE0, {})};
    case 0xC1: return Answer{st::kOk, ykdp::block(nad, 0xE1, inf)};
    case 0xC2:
        s.chainIn.clear();
        s.chainOut.clear();
        return Answer{st::kOk, ykdp::block(nad, 0xE2, {})};
    default: note(tag + "S-block not taken (" + hex(blk) + ")"); return rBlock(0x02);
    }
}

YkdpReader::Answer YkdpReader::memoryCommand(std::uint8_t code, const Bytes& d) {
    // A CPU card at the user seat also counts as occupied, so memory commands to it reach gate's
    // other-family answers.
    const bool occupied = memoryCard_ || seats_[ykdp::kUserSeat].card;
    MemAnswer a = memoryCardCommand(memoryCard_.get(), occupied, code, d);
    return Answer{a.status, std::move(a.data)};
}

void YkdpReader::setStaleFrameTimeout(std::chrono::milliseconds t) {
    std::lock_guard<std::mutex> g(mu_);
    staleAfter_ = t;
}

std::vector<Reply> YkdpReader::receive(const std::uint8_t* p, std::size_t n) {
    std::vector<Reply> replies;
    std::vector<std::size_t> fresh;
    std::unique_lock<std::mutex> lock(mu_);
    const auto now = std::chrono::steady_clock::now();
    // Leftover bytes of a partial frame older than staleAfter_ are dropped before the new bytes
    // are added, so a half-sent frame cannot merge with a later one.
    if (stream_.pending() > 0 && now - lastByte_ > staleAfter_) {
        note("discarded " + std::to_string(stream_.pending()) + " byte(s) of a stale partial frame");
        stream_.reset();
    }
    lastByte_ = now;
    received_.insert(received_.end(), p, p + n);
    stream_.push(p, n);
    ykdp::Frame frame;
    std::vector<std::string> streamNotes;
    while (stream_.next(frame, streamNotes)) {
        for (auto& t : streamNotes) note(std::move(t));
        streamNotes.clear();
        // Each complete frame is processed in arrival order, and a silenced frame adds no reply.
        if (auto bytes = process(frame, false, fresh)) {
            sent_.insert(sent_.end(), bytes->begin(), bytes->end());
            Reply r;
            r.bytes = std::move(*bytes);
            replies.push_back(std::move(r));
        }
    }
    // Notes from the final next call, which found no further frame, are kept as well.
    for (auto& t : streamNotes) note(std::move(t));
    notifyObserver(fresh, lock);
    return replies;
}

std::vector<Reply> YkdpReader::receivePacket(const std::uint8_t* p, std::size_t n) {
    std::vector<Reply> replies;
    std::vector<std::size_t> fresh;
    std::unique_lock<std::mutex> lock(mu_);
    const auto now = std::chrono::steady_clock::now();
    // Same stale-data rule as receive, applied to a partly assembled packet frame.
    if (assembler_.inFrame() && now - lastPacket_ > staleAfter_) {
        note("discarded " + std::to_string(assembler_.held()) + " byte(s) of a stale partial frame");
        assembler_.reset();
    }
    lastPacket_ = now;
    received_.insert(received_.end(), p, p + n);
    Bytes raw;
    std::vector<std::string> packetNotes;
    const bool complete = assembler_.push(p, n, raw, packetNotes);
    for (auto& t : packetNotes) note(std::move(t));
    if (complete) {
        ykdp::Frame frame;
        std::string why;
        if (!ykdp::decodeFrame(raw, ykdp::kRequestStart, frame, &why)) {
            note("dropped frame: " + why + " (" + hex(raw) + ")");
        } else if (auto bytes = process(frame, true, fresh)) {
            Reply r;
            // USB answers go back wrapped as packets, and sent_ records the wrapped bytes.
            r.bytes = ykdp::packetStream(*bytes);
            sent_.insert(sent_.end(), r.bytes.begin(), r.bytes.end());
            replies.push_back(std::move(r));
        }
    }
    notifyObserver(fresh, lock);
    return replies;
}

void YkdpReader::notifyObserver(const std::vector<std::size_t>& fresh, std::unique_lock<std::mutex>& lock) {
    if (fresh.empty()) return;
    logged_.notify_all();
    // The observer and the new log entries are copied under the lock, and the lock is released
    // before the calls. An observer can then call back into the reader without deadlocking on mu_.
    auto observer = observer_;
    if (!observer) return;
    std::vector<YkdpCommand> copies;
    for (std::size_t i : fresh) copies.push_back(log_[i]);
    lock.unlock();
    for (const auto& c : copies) observer(c);
}

// Logs the frame before answering, so silenced frames are still recorded. The order of precedence
// is silence, then failNext, then failCode, then the handlers.
std::optional<Bytes> YkdpReader::process(const ykdp::Frame& frame, bool usb, std::vector<std::size_t>& fresh) {
    YkdpCommand logged;
    logged.code = frame.code;
    logged.data = frame.data;
    logged.usb = usb;
    log_.push_back(logged);
    const std::size_t at = log_.size() - 1;
    fresh.push_back(at);
    const std::string tag = codeText(frame.code) + ": ";

    if (silence_.take()) {
        note(tag + "staying silent");
        return std::nullopt;
    }
    Answer answer;
    if (status_.take()) {
        note(tag + "answering injected status " + codeText(statusValue_));
        answer = Answer{statusValue_, statusData_};
    } else if (auto f = codeFaults_.find(frame.code); f != codeFaults_.end()) {
        note(tag + "answering injected status " + codeText(f->second.status));
        answer = f->second;
    } else {
        try {
            answer = dispatch(frame.code, frame.data);
        } catch (const std::exception& e) {
            // Any exception from a handler becomes a malformed answer instead of leaving receive.
            note(tag + "handler failed: " + e.what());
            answer = Answer{st::kMalformed, {}};
        }
    }
    // An answer too long to fit a frame is replaced by kOutOfRange, and the log shows that
    // replacement.
    if (answer.data.size() > ykdp::kMaxData) {
        note(tag + "answer too long for a frame");
        answer = Answer{st::kOutOfRange, {}};
    }
    log_[at].status = answer.status;
    log_[at].answer = answer.data;
    Bytes bytes = ykdp::answerFrame(answer.status, answer.data);
    if (garble_.take()) {
        // Flipping bits in the last byte of the encoded frame spoils its check byte while leaving
        // the rest as it was.
        bytes.back() ^= 0xA5;
        note(tag + "answering with a bad check byte");
    }
    return bytes;
}

YkdpReader::Answer YkdpReader::dispatch(std::uint8_t code, const Bytes& d) {
    // Peripheral handlers are tried first, and any code they take never reaches the switch below.
    if (auto a = peripherals_.handle(code, d)) return Answer{a->status, std::move(a->data)};
    const Answer ok{st::kOk, {}};
    const Answer malformed{st::kMalformed, {}};
    switch (code) {
    case ykdp::code::kVersion:
        if (!headerAnd(d, 0)) return malformed;
        return Answer{st::kOk, Bytes(version_.begin(), version_.end())};
    case ykdp::code::kReadMemory: return memoryRead(d);
    case ykdp::code::kWriteMemory: return memoryWrite(d);
    case ykdp::code::kRemark:
        // Byte 5 selects the operation: 00 (with nothing after it) reads the remark, and 01 stores
        // the remaining bytes as the new remark.
        if (d.size() < kHeader.size() + 1 || !hasHeader(d)) return malformed;
        if (d[5] == 0x00) {
            if (d.size() != kHeader.size() + 1) return malformed;
            return Answer{st::kOk, remark_};
        }
        if (d[5] != 0x01) return malformed;
        if (d.size() - kHeader.size() - 1 > ykdp::kMaxRemark) return Answer{st::kOutOfRange, {}};
        remark_.assign(d.begin() + 6, d.end());
        return ok;
    case ykdp::code::kBeep:
        // The beep needs two bytes after the header, and the first of them must be zero.
        if (!headerAnd(d, 2) || d[5] != 0x00) return malformed;
        return ok;
    case ykdp::code::kVoice: return headerAnd(d, 1) ? ok : malformed;
    case ykdp::code::kLcdClear:
    case ykdp::code::kAutoEject: return headerAnd(d, 0) ? ok : malformed;
    case ykdp::code::kCardStatus:
        if (!headerAnd(d, 0)) return malformed;
        return Answer{st::kOk, {cardStatus_}};
    case ykdp::code::kSeatOn:
    case ykdp::code::kSeatOff: {
        // Only 80, the device switch, or seat addresses 20 to 25 are accepted, with four zero
        // bytes after them.
        if (d.size() != 5 || d[1] != 0 || d[2] != 0 || d[3] != 0 || d[4] != 0) return malformed;
        const std::uint8_t address = d[0];
        if (address != 0x80 && (address < 0x20 || address > 0x25)) return malformed;
        // The powered bit is set only if a card is present, and a memory card there gets the bit
        // too even though powerOn ignores it.
        if (code == ykdp::code::kSeatOn && address == 0x20 && (cardStatus_ & ykdp::card::kContactPresent))
            cardStatus_ |= ykdp::card::kContactPowered;
        if (code == ykdp::code::kSeatOff && (address == 0x20 || address == 0x80))
            cardStatus_ &= static_cast<std::uint8_t>(~ykdp::card::kContactPowered);
        // 80 is the device switch; powering it off takes the user seat along.
        if (code == ykdp::code::kSeatOn && address != 0x80) powerOn(address - 0x20u);
        // Powering on at 80 changes nothing, but powering off at 80 switches off the user seat.
        if (code == ykdp::code::kSeatOff) powerOff(address == 0x80 ? ykdp::kUserSeat : address - 0x20u);
        return ok;
    }
    case ykdp::code::kSeatReset: return seatReset(d);
    case ykdp::code::kSeatBlock: return seatBlock(d);
    case ykdp::code::kMemWrite:
    case ykdp::code::kMemRead:
    case ykdp::code::kEepromWrite:
    case ykdp::code::kMemVerify:
    case ykdp::code::kMemReadCode:
    case ykdp::code::kMemChangeCode:
    case ykdp::code::kMemSecurity:
    case ykdp::code::kMemVerifyEraseKey:
    case ykdp::code::kMemProtectCompare:
    case ykdp::code::kMemReadProtected:
    case ykdp::code::kMemWriteProtect:
    case ykdp::code::kMemPersonalise:
    case ykdp::code::kMemReadProtection:
    case ykdp::code::kMemWriteProtection:
    case ykdp::code::kMemErase:
    case ykdp::code::kMemFuse: return memoryCommand(code, d);
    case ykdp::code::kCard: {
        if (!headerAnd(d, 1)) return malformed;
        auto uid = frontEnd_.activate(d[5] == 0x01);
        if (!uid) return Answer{st::kNoCard, {}};
        return Answer{st::kOk, *uid};
    }
    case ykdp::code::kFrontEnd:
        if (!hasHeader(d)) return malformed;
        return Answer{st::kOk, frontEnd_.relay(Bytes(d.begin() + 5, d.end()))};
    default: return Answer{st::kUnknownCommand, {}};
    }
}

YkdpReader::Answer YkdpReader::memoryRead(const Bytes& d) const {
    // Layout 80 00 00 offset16 length16. For example, offset 0100 and length 0010 return the 16
    // bytes starting at 256.
    if (d.size() != 7 || d[0] != 0x80 || d[1] != 0x00 || d[2] != 0x00) return Answer{st::kMalformed, {}};
    const std::size_t offset = be16(d, 3);
    const std::size_t length = be16(d, 5);
    // Both fields are 16-bit, so the sum fits in size_t and any range ending past the memory is
    // rejected.
    if (offset + length > memory_.size()) return Answer{st::kOutOfRange, {}};
    const auto first = memory_.begin() + static_cast<std::ptrdiff_t>(offset);
    return Answer{st::kOk, Bytes(first, first + static_cast<std::ptrdiff_t>(length))};
}

YkdpReader::Answer YkdpReader::memoryWrite(const Bytes& d) {
    if (d.size() < 5 || d[0] != 0x80 || d[1] != 0x00 || d[2] != 0x00) return Answer{st::kMalformed, {}};
    const std::size_t offset = be16(d, 3);
    // The data after the 16-bit offset are written as they stand, so the length is implied by the
    // frame.
    const std::size_t length = d.size() - 5;
    if (offset + length > memory_.size()) return Answer{st::kOutOfRange, {}};
    std::copy(d.begin() + 5, d.end(), memory_.begin() + static_cast<std::ptrdiff_t>(offset));
    return Answer{st::kOk, {}};
}

std::vector<YkdpCommand> YkdpReader::commands() const {
    std::lock_guard<std::mutex> g(mu_);
    return log_;
}

std::vector<YkdpCommand> YkdpReader::commands(std::uint8_t code) const {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<YkdpCommand> out;
    for (const auto& c : log_)
        if (c.code == code) out.push_back(c);
    return out;
}

// Builds the filtered copy only to count it.
std::size_t YkdpReader::count(std::uint8_t code) const { return commands(code).size(); }

std::vector<SeatApdu> YkdpReader::apdus() const {
    std::lock_guard<std::mutex> g(mu_);
    return apdus_;
}

std::vector<SeatApdu> YkdpReader::apdus(unsigned seat) const {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<SeatApdu> out;
    for (const auto& a : apdus_)
        if (a.seat == seat) out.push_back(a);
    return out;
}

std::optional<YkdpCommand> YkdpReader::lastCommand() const {
    std::lock_guard<std::mutex> g(mu_);
    if (log_.empty()) return std::nullopt;
    return log_.back();
}

Bytes YkdpReader::received() const {
    std::lock_guard<std::mutex> g(mu_);
    return received_;
}

Bytes YkdpReader::sent() const {
    std::lock_guard<std::mutex> g(mu_);
    return sent_;
}

std::vector<std::string> YkdpReader::notes() const {
    std::lock_guard<std::mutex> g(mu_);
    return notes_;
}

void YkdpReader::clearLog() {
    std::lock_guard<std::mutex> g(mu_);
    log_.clear();
    received_.clear();
    sent_.clear();
    notes_.clear();
    apdus_.clear();
}

// Counts every command logged since the last clearLog; notifyObserver wakes waiters each time new
// frames are logged.
bool YkdpReader::waitForCommands(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> g(mu_);
    return logged_.wait_for(g, timeout, [&] { return log_.size() >= n; });
}

void YkdpReader::setObserver(std::function<void(const YkdpCommand&)> observer) {
    std::lock_guard<std::mutex> g(mu_);
    observer_ = std::move(observer);
}

// A negative count silences every frame until clearFaults.
void YkdpReader::silence(int count) {
    std::lock_guard<std::mutex> g(mu_);
    silence_.remaining = count;
}

// Takes precedence over failCode, because process checks it first.
void YkdpReader::failNext(std::uint8_t status, int count, Bytes data) {
    std::lock_guard<std::mutex> g(mu_);
    status_.remaining = count;
    statusValue_ = status;
    statusData_ = std::move(data);
}

// Stays in force for every frame with this code until clearFaults; there is no count.
void YkdpReader::failCode(std::uint8_t code, std::uint8_t status, Bytes data) {
    std::lock_guard<std::mutex> g(mu_);
    codeFaults_[code] = Answer{status, std::move(data)};
}

void YkdpReader::garbleNext(int count) {
    std::lock_guard<std::mutex> g(mu_);
    garble_.remaining = count;
}

void YkdpReader::clearFaults() {
    std::lock_guard<std::mutex> g(mu_);
    // Turns off all three counted faults and every per-code fault in one step.
    silence_ = status_ = garble_ = CountedFault{};
    codeFaults_.clear();
}

}  // namespace ykvr
