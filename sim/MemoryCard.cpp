/*
 * Models the memory-card slot. MemoryCardModule checks each command code against a fixed
 * catalogue, then gives it, under mu_, to the inserted card's handle(). A card answers the codes
 * of its own protocol and returns nullopt for the rest. Those go to foreign(), which answers as a
 * card of another protocol would: reads give 0xFF bytes, writes are accepted and dropped, other
 * codes report a wrong card type. Every card keeps its contents in the memory_ image of
 * ImageMemoryCard. The SLE cards gate writes with SecurityCode, the AT88 cards with their own code
 * tables. Inserting a card resets it and takes any card out of the contact module's user seat.
 */
#include "MemoryCard.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace ykvr {

namespace {

Response ok(Bytes data = {}) { return Response::ok(std::move(data)); }
Response malformed() { return Response::error(status::kParameterError); }
Response refused() { return Response::error(status::kMemWrite); }
Response outside() { return Response::error(status::kMemAddress); }
// A status of kOk becomes a success with no data; any other status becomes an error.
Response fromStatus(std::uint16_t s) { return s == status::kOk ? ok() : Response::error(s); }

// Reads the fields of command data front to back; every read checks what is left.
class Cursor {
public:
    // Holds a reference to the data, so a Cursor must not outlive the request it reads.
    explicit Cursor(const Bytes& data) : d_(data) {}
    bool u8(std::size_t& v) {
        if (left() < 1) return false;
        v = d_[pos_++];
        return true;
    }
    // Big-endian: the bytes 01 02 read as 0x0102 = 258.
    bool u16(std::size_t& v) {
        if (left() < 2) return false;
        v = static_cast<std::size_t>(d_[pos_] << 8 | d_[pos_ + 1]);
        pos_ += 2;
        return true;
    }
    bool take(std::size_t n, Bytes& out) {
        // A short read fails and leaves the position unchanged.
        if (left() < n) return false;
        const auto first = d_.begin() + static_cast<std::ptrdiff_t>(pos_);
        out.assign(first, first + static_cast<std::ptrdiff_t>(n));
        pos_ += n;
        return true;
    }
    // Always succeeds; it takes whatever is left, possibly nothing.
    bool rest(Bytes& out) { return take(left(), out); }
    bool end() const { return pos_ == d_.size(); }

private:
    std::size_t left() const { return d_.size() - pos_; }
    const Bytes& d_;
    std::size_t pos_ = 0;
};

// address16 length16, nothing after.
bool parseRange(const Bytes& data, std::size_t& address, std::size_t& length) {
    Cursor c(data);
    // The bytes 00 10 00 04 give address 16 and length 4; a fifth byte makes it fail.
    return c.u16(address) && c.u16(length) && c.end();
}

// address16 n16, n data bytes, nothing after.
bool parseWrite(const Bytes& data, std::size_t& address, Bytes& bytes) {
    Cursor c(data);
    std::size_t n = 0;
    // The byte count must match what follows exactly: 00 05 00 02 AA BB writes AA BB at 5, and any
    // extra byte fails.
    return c.u16(address) && c.u16(n) && c.take(n, bytes) && c.end();
}

bool inside(std::size_t address, std::size_t length, std::size_t size) {
    // Checks address first and then compares against size - address, so address + length cannot
    // wrap. With size 256, address 250 and length 6 pass, length 7 fails, and address 256 with
    // length 0 passes.
    return address <= size && length <= size - address;
}

// Callers check inside() first; no bounds check is done here.
Bytes slice(const Bytes& memory, std::size_t address, std::size_t length) {
    const auto first = memory.begin() + static_cast<std::ptrdiff_t>(address);
    return Bytes(first, first + static_cast<std::ptrdiff_t>(length));
}

// The terminating NUL is not included.
Bytes text(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

// Counts above 255 are reported as 255.
std::uint8_t counterByte(unsigned n) { return static_cast<std::uint8_t>(std::min(n, 255u)); }

// The code commands the SLE44x2 family share.
Response verifyCode(SecurityCode& code, const Bytes& data, std::size_t size) {
    if (data.size() != size) return malformed();
    return fromStatus(code.verify(data));
}

Response readCode(const SecurityCode& code, const Bytes& data) {
    if (!data.empty()) return malformed();
    // Before verification the answer is zero bytes of the code's length, not the code itself.
    return ok(code.verified() ? code.code() : Bytes(code.code().size(), 0x00));
}

Response changeCode(SecurityCode& code, const Bytes& data, std::size_t size) {
    if (data.size() != size) return malformed();
    // The new code is accepted only after the current one has been verified in this session.
    if (!code.verified()) return Response::error(status::kMemPassword);
    code.setCode(data);
    return ok();
}

Response attemptsLeft(unsigned n, const Bytes& data) {
    if (!data.empty()) return malformed();
    return ok(Bytes{counterByte(n)});
}

bool catalogued(std::uint16_t c) {
    // 0xC044 is left out of the first block, so it is answered as not supported even with a card
    // present.
    return (c >= 0xC040 && c <= 0xC048 && c != 0xC044) || (c >= 0xC050 && c <= 0xC058) ||
           (c >= 0xC060 && c <= 0xC063) || (c >= 0xC070 && c <= 0xC07C) || (c >= 0xC080 && c <= 0xC08C) ||
           (c >= 0xC090 && c <= 0xC099) || (c >= 0xC0A0 && c <= 0xC0AC);
}

// A command of a protocol the card in the slot does not speak.
Response foreign(const Request& r) {
    // Each case parses the same layout as the owning protocol's command, so malformed data still
    // gets a parameter error before anything else. Reads answer length bytes of 0xFF, as if
    // nothing responds. Writes succeed and store nothing. Every other catalogued code, such as
    // code verification, reports a wrong card type.
    Cursor c(r.data);
    std::size_t address = 0, length = 0, type = 0;
    Bytes data;
    switch (r.code) {
    case 0xC040:
    case 0xC050:
    case 0xC052:
    case 0xC060:
    case 0xC070:
    case 0xC0A0:
        if (!(c.u16(address) && c.u16(length) && c.end())) return malformed();
        return ok(Bytes(length, 0xFF));
    case 0xC062:
        // For this code the type byte comes first; for 0xC0A7 and 0xC0A8 it comes last.
        if (!(c.u8(type) && c.u16(address) && c.u16(length) && c.end())) return malformed();
        return ok(Bytes(length, 0xFF));
    case 0xC0A7:
        if (!(c.u16(address) && c.u16(length) && c.u8(type) && c.end())) return malformed();
        return ok(Bytes(length, 0xFF));
    case 0xC042:
        // The protection-read command accepts either no data or exactly 4 bytes.
        if (!r.data.empty() && r.data.size() != 4) return malformed();
        return ok(Bytes(4, 0xFF));
    case 0xC041:
    case 0xC043:
    case 0xC051:
    case 0xC053:
    case 0xC054:
    case 0xC061:
    case 0xC071:
    case 0xC0A1:
        if (!(c.u16(address) && c.u16(length) && c.take(length, data) && c.end())) return malformed();
        return ok();
    case 0xC063:
        if (!(c.u8(type) && c.u16(address) && c.u16(length) && c.take(length, data) && c.end())) return malformed();
        return ok();
    case 0xC0A8:
        if (!(c.u16(address) && c.u16(length) && c.u8(type) && c.take(length, data) && c.end())) return malformed();
        return ok();
    default:
        return Response::error(status::kWrongCardType);
    }
}

}  // namespace

// --- SecurityCode ----------------------------------------------------------------

std::uint16_t SecurityCode::verify(const Bytes& presented) {
    // At zero attempts even the right code fails and drops verification. A wrong code costs one
    // attempt; the right one restores the full count. With 3 attempts, two wrong codes leave 1,
    // and a right one brings it back to 3.
    if (left_ == 0) {
        verified_ = false;
        return status::kMemErrorCountZero;
    }
    if (presented != code_) {
        --left_;
        verified_ = false;
        return status::kMemPassword;
    }
    left_ = max_;
    verified_ = true;
    return status::kOk;
}

void ImageMemoryCard::setMemory(std::size_t address, const Bytes& bytes) {
    // Writes are clipped at the end of the image. The address < size test comes first, so size -
    // address cannot wrap; an address past the end writes nothing.
    for (std::size_t i = 0; i < bytes.size() && address < memory_.size() && i < memory_.size() - address; ++i) {
        memory_[address + i] = bytes[i];
    }
}

// --- SLE4442 ---------------------------------------------------------------------

Sle4442Card::Sle4442Card() : SleCard(kSize, kProtectable, kCodeSize, kAttempts) {
    setMemory(0, {0xA2, 0x13, 0x10, 0x91, 0xFF, 0xFF, 0xA0, 0x15});
    setMemory(8, text("YKVR SLE4442 SAMPLE CARD"));
    // The first 8 bytes start write-protected.
    for (std::size_t a = 0; a < 8; ++a) protected_[a] = true;
}

// One bit per protectable byte, most significant bit first, and a set bit means still writable.
// With bytes 0..7 protected, out[0] is 0x00, and a writable byte 9 sets 0x40 in out[1].
Bytes Sle4442Card::protectionBytes() const {
    Bytes out(kProtectable / 8, 0x00);
    for (std::size_t a = 0; a < kProtectable; ++a) {
        if (!protected_[a]) out[a / 8] = static_cast<std::uint8_t>(out[a / 8] | (0x80 >> (a % 8)));
    }
    return out;
}

std::optional<Response> Sle4442Card::handle(const Request& r) {
    std::size_t address = 0, length = 0;
    Bytes data;
    switch (r.code) {
    case 0xC040:
        if (!parseRange(r.data, address, length)) return malformed();
        if (!inside(address, length, kSize)) return outside();
        return ok(slice(memory_, address, length));
    case 0xC041:
        if (!parseWrite(r.data, address, data)) return malformed();
        if (!inside(address, data.size(), kSize)) return outside();
        // Checks run in a fixed order: parse, range, verification, then protection. If any target
        // byte is protected the whole write is refused and nothing is copied.
        if (!code_.verified()) return refused();
        for (std::size_t i = 0; i < data.size(); ++i) {
            if (isProtected(address + i)) return refused();
        }
        std::copy(data.begin(), data.end(), memory_.begin() + static_cast<std::ptrdiff_t>(address));
        return ok();
    case 0xC042:
        if (!r.data.empty() && r.data.size() != 4) return malformed();
        return ok(protectionBytes());
    // Protects only the bytes whose given value equals what is stored. With 0x41 at address 10,
    // sending 0x41 protects it, while 0x42 leaves it writable and still succeeds. Bytes at or past
    // kProtectable are ignored.
    case 0xC043:
        if (!parseWrite(r.data, address, data)) return malformed();
        if (!inside(address, data.size(), kSize)) return outside();
        if (!code_.verified()) return refused();
        for (std::size_t i = 0; i < data.size() && address + i < kProtectable; ++i) {
            if (data[i] == memory_[address + i]) protected_[address + i] = true;
        }
        return ok();
    case 0xC045: return verifyCode(code_, r.data, kCodeSize);
    case 0xC046: return readCode(code_, r.data);
    case 0xC047: return changeCode(code_, r.data, kCodeSize);
    case 0xC048: return attemptsLeft(code_.attemptsLeft(), r.data);
    default: return std::nullopt;
    }
}

// --- SLE4428 ---------------------------------------------------------------------

Sle4428Card::Sle4428Card() : SleCard(kSize, kSize, kCodeSize, kAttempts) {
    setMemory(0, {0x92, 0x23, 0x10, 0x91});
    setMemory(4, text("YKVR SLE4428 SAMPLE CARD"));
    // Every byte of this card can be protected; the first 4 start protected.
    for (std::size_t a = 0; a < 4; ++a) protected_[a] = true;
}

std::optional<Response> Sle4428Card::handle(const Request& r) {
    std::size_t address = 0, length = 0;
    Bytes data;
    // Reads the captured address, so it is only meaningful after parseWrite has set it.
    auto anyProtected = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            if (protected_[address + i]) return true;
        }
        return false;
    };
    switch (r.code) {
    case 0xC050:
    case 0xC052: {
        if (!parseRange(r.data, address, length)) return malformed();
        if (!inside(address, length, kSize)) return outside();
        if (r.code == 0xC050) return ok(slice(memory_, address, length));
        Bytes flags(length);
        // In this answer 0x00 marks a protected byte and 0x01 a writable one.
        for (std::size_t i = 0; i < length; ++i) flags[i] = protected_[address + i] ? 0x00 : 0x01;
        return ok(flags);
    }
    case 0xC051:
    case 0xC053:
    case 0xC054: {
        if (!parseWrite(r.data, address, data)) return malformed();
        if (!inside(address, data.size(), kSize)) return outside();
        if (!code_.verified()) return refused();
        const auto first = memory_.begin() + static_cast<std::ptrdiff_t>(address);
        // 0xC054 writes nothing: the data must equal the stored bytes or the request is refused.
        // It skips the protection check, so it also succeeds on bytes already protected.
        if (r.code == 0xC054) {
            if (!std::equal(data.begin(), data.end(), first)) return refused();
        } else {
            if (anyProtected(data.size())) return refused();
            std::copy(data.begin(), data.end(), first);
        }
        // 0xC053 writes then protects the range; 0xC051 only writes.
        if (r.code != 0xC051) {
            for (std::size_t i = 0; i < data.size(); ++i) protected_[address + i] = true;
        }
        return ok();
    }
    case 0xC055: return verifyCode(code_, r.data, kCodeSize);
    case 0xC056: return readCode(code_, r.data);
    case 0xC057: return changeCode(code_, r.data, kCodeSize);
    case 0xC058: return attemptsLeft(code_.attemptsLeft(), r.data);
    default: return std::nullopt;
    }
}

// --- 24Cxx -----------------------------------------------------------------------

std::size_t I2cEepromCard::capacityOf(MemoryChip chip) {
    // An unknown chip gives 0, which makes the constructor throw.
    switch (chip) {
    case MemoryChip::At24C01A: return 128;
    case MemoryChip::At24C02: return 256;
    case MemoryChip::At24C04: return 512;
    case MemoryChip::At24C08: return 1024;
    case MemoryChip::At24C16: return 2048;
    default: return 0;
    }
}

I2cEepromCard::I2cEepromCard(MemoryChip chip) : ImageMemoryCard(capacityOf(chip)), chip_(chip) {
    if (memory_.empty()) throw std::invalid_argument("not a 24Cxx chip");
    for (std::size_t i = 0; i < memory_.size(); ++i) {
        // A fixed pattern truncated to a byte: i = 1 gives 0x59, and i = 256 gives 0x3D, because
        // 256 * 29 is a multiple of 256 and i >> 8 adds 1.
        memory_[i] = static_cast<std::uint8_t>(i * 29 + 0x3C + (i >> 8));
    }
    // The addresses a capacity probe looks at: an FF byte (its marker then
    // starts at 00) and equal neighbours, so the marker has to step aside.
    const std::pair<std::size_t, std::uint8_t> marks[] = {{2047, 0xFF}, {1023, 0x00}, {511, 0x01},
                                                         {255, 0x01},  {127, 0xFF},  {15, 0x02}};
    // Marks past the capacity are skipped: a 256-byte chip gets only those at 255, 127 and 15.
    for (const auto& [address, value] : marks) {
        if (address < memory_.size()) memory_[address] = value;
    }
}

std::optional<Response> I2cEepromCard::handle(const Request& r) {
    Cursor c(r.data);
    std::size_t type = 0, address = 0, length = 0;
    Bytes data;
    // These two codes carry a leading type byte, which is parsed but not used.
    const bool typed = r.code == 0xC062 || r.code == 0xC063;
    switch (r.code) {
    case 0xC060:
    case 0xC062: {
        if (!((!typed || c.u8(type)) && c.u16(address) && c.u16(length) && c.end())) return malformed();
        Bytes out(length, 0xFF);  // not acknowledged beyond the chip: the line stays high
        // No range error: on a 128-byte chip, address 126 with length 4 answers two stored bytes,
        // then FF FF.
        for (std::size_t i = 0; i < length && address + i < memory_.size(); ++i) out[i] = memory_[address + i];
        return ok(out);
    }
    case 0xC061:
    case 0xC063:
        if (!((!typed || c.u8(type)) && c.u16(address) && c.u16(length) && c.take(length, data) && c.end())) {
            return malformed();
        }
        // Bytes past the end are dropped silently and the write still succeeds.
        for (std::size_t i = 0; i < data.size() && address + i < memory_.size(); ++i) memory_[address + i] = data[i];
        return ok();
    default: return std::nullopt;
    }
}

// --- AT88SC102 -------------------------------------------------------------------

At88Sc102Card::At88Sc102Card()
    : ImageMemoryCard(kSize),
      // The erase keys have no attempt counter: one attempt, restored after each try.
      codes_{SecurityCode(Bytes(codeSize(0), 0xFF), kAttempts), SecurityCode(Bytes(codeSize(1), 0xFF), 1),
             SecurityCode(Bytes(codeSize(2), 0xFF), 1)} {
    // The first two bytes form the fabrication zone, which write() never changes.
    setMemory(0, {0x0F, 0x0F});
    setMemory(kIssuerZone, text("YKVR-102"));
}

void At88Sc102Card::reset() {
    // Every code must be presented again after insertion.
    for (auto& c : codes_) c.forget();
}

// Callers check the range. Writing ANDs bits in, so it can only clear bits: 0xFF written with 0x5A
// becomes 0x5A, and a later 0xA5 leaves 0x00.
Response At88Sc102Card::write(std::size_t address, const Bytes& data) {
    if (!codes_[0].verified()) return refused();
    if (!data.empty() && address < 2) return refused();  // fabrication zone
    for (std::size_t i = 0; i < data.size(); ++i) memory_[address + i] &= data[i];
    return ok();
}

std::optional<Response> At88Sc102Card::handle(const Request& r) {
    std::size_t address = 0, length = 0;
    Bytes data;
    switch (r.code) {
    case 0xC070:
        if (!parseRange(r.data, address, length)) return malformed();
        if (!inside(address, length, kSize)) return outside();
        return ok(slice(memory_, address, length));
    case 0xC071:
        if (!parseWrite(r.data, address, data)) return malformed();
        if (!inside(address, data.size(), kSize)) return outside();
        return write(address, data);
    case 0xC072: {
        if (!parseRange(r.data, address, length)) return malformed();
        if (!inside(address, length, kSize)) return outside();
        // An empty range succeeds before any permission or counter check.
        if (length == 0) return ok();
        auto within = [&](std::size_t zone) { return address >= zone && address + length <= zone + kZoneSize; };
        // The main code allows any erase; the zone codes allow it only when the whole range lies
        // inside their zone.
        const bool allowed = codes_[0].verified() || (within(kZone1) && codes_[1].verified()) ||
                             (within(kZone2) && codes_[2].verified());
        if (!allowed || address < 2) return refused();
        // Any overlap with zone 2 costs one erase from the limited counter and is refused once it
        // is spent. A disallowed request is refused before the counter is touched.
        if (address < kZone2 + kZoneSize && address + length > kZone2) {
            if (erasesLeft_ == 0) return refused();
            --erasesLeft_;
        }
        std::fill_n(memory_.begin() + static_cast<std::ptrdiff_t>(address), length, 0xFF);
        return ok();
    }
    case 0xC073: {
        if (r.data.size() != 1 || r.data[0] > 2) return malformed();
        const Bytes& code = codes_[r.data[0]].code();
        // The type byte selects one of the three codes; each is readable only after the main code
        // is verified.
        return ok(codes_[0].verified() ? code : Bytes(code.size(), 0x00));
    }
    case 0xC074:
    case 0xC075: {
        // Data is the type byte followed by exactly codeSize(type) code bytes.
        if (r.data.empty() || r.data[0] > 2 || r.data.size() != 1 + codeSize(r.data[0])) return malformed();
        const unsigned type = r.data[0];
        const Bytes code(r.data.begin() + 1, r.data.end());
        if (r.code == 0xC075) {
            if (!codes_[0].verified()) return Response::error(status::kMemPassword);
            codes_[type].setCode(code);
            return ok();
        }
        const std::uint16_t s = codes_[type].verify(code);
        // For the two erase keys the counter is restored right after the check, whatever its
        // outcome.
        if (type != 0) codes_[type].setAttemptsLeft(codes_[type].maxAttempts());
        return fromStatus(s);
    }
    case 0xC076: return attemptsLeft(erasesLeft_, r.data);
    case 0xC077: return attemptsLeft(codes_[0].attemptsLeft(), r.data);
    // Layout: operation (0 read, 1 write), zone (0 issuer, 1, 2), offset within the zone, then
    // length and data. A 3-byte request means length 0. For example 01 01 04 02 AA BB ANDs AA BB
    // into zone 1 at offset 4 when the main code is verified.
    case 0xC078: {
        const Bytes& d = r.data;
        if (d.size() < 3) return malformed();
        std::size_t zone = 0, zoneSize = 0;
        switch (d[1]) {
        case 0: zone = kIssuerZone, zoneSize = kIssuerZoneSize; break;
        case 1: zone = kZone1, zoneSize = kZoneSize; break;
        case 2: zone = kZone2, zoneSize = kZoneSize; break;
        default: return malformed();
        }
        const std::size_t offset = d[2];
        length = d.size() > 3 ? d[3] : 0;
        if (d[0] == 0) {
            if (d.size() > 4) return malformed();
        } else if (d[0] == 1) {
            if (d.size() != (d.size() == 3 ? 3 : 4 + length)) return malformed();
        } else {
            return malformed();
        }
        // The range is checked against the chosen zone's size, not the whole card.
        if (!inside(offset, length, zoneSize)) return outside();
        if (d[0] == 0) return ok(slice(memory_, zone + offset, length));
        return write(zone + offset, Bytes(d.begin() + (d.size() == 3 ? 3 : 4), d.end()));
    }
    case 0xC079:
    case 0xC07A:
    case 0xC07B:
    case 0xC07C:
        // These four commands take one byte and have no effect.
        if (r.data.size() != 1) return malformed();
        return ok();
    default: return std::nullopt;
    }
}

// --- AT88SC1604 ------------------------------------------------------------------

At88Sc1604Card::At88Sc1604Card() : ImageMemoryCard(kSize) {
    setMemory(0, {0x16, 0x3A});
    setMemory(2, text("YKVR1604"));
    // Codes are named {zone, kind}: {0, 0} is the main code, and each zone 1..4 has kind 0 for
    // writing and kind 1 for erasing. All start as FF FF.
    codes_[{0, 0}] = Bytes(2, 0xFF);
    for (unsigned zone = 1; zone <= 4; ++zone) {
        codes_[{zone, 0}] = Bytes(2, 0xFF);
        codes_[{zone, 1}] = Bytes(2, 0xFF);
    }
}

Bytes At88Sc1604Card::code(unsigned p1, unsigned p2) const {
    const auto it = codes_.find({p1, p2});
    // An unknown name yields an empty code.
    return it == codes_.end() ? Bytes{} : it->second;
}

void At88Sc1604Card::setCode(unsigned p1, unsigned p2, Bytes code) {
    const auto it = codes_.find({p1, p2});
    // Unknown names and codes that are not 2 bytes long are ignored without notice.
    if (it != codes_.end() && code.size() == 2) it->second = std::move(code);
}

namespace {
unsigned zoneOf1604(std::size_t address) {
    if (address < At88Sc1604Card::kZoneBase) return 0;
    // Addresses below kZoneBase are zone 0. The rest count zones from 1 in steps of kZoneSize, so
    // kZoneBase + kZoneSize falls in zone 2.
    return static_cast<unsigned>((address - At88Sc1604Card::kZoneBase) / At88Sc1604Card::kZoneSize + 1);
}
}  // namespace

bool At88Sc1604Card::mayWrite(std::size_t address) const {
    // Even the main code cannot write these two bytes.
    if (address < 2) return false;  // fabrication zone
    const unsigned zone = zoneOf1604(address);
    return verified(0, 0) || (zone != 0 && verified(zone, 0));
}

bool At88Sc1604Card::mayErase(std::size_t address) const {
    const unsigned zone = zoneOf1604(address);
    // An erase key of zone 1..4 allows erasing but not writing there.
    return mayWrite(address) || (address >= 2 && zone != 0 && verified(zone, 1));
}

Response At88Sc1604Card::write(std::size_t address, const Bytes& data) {
    // Every byte is checked before any is copied, so a refused write changes nothing. Callers
    // check the range.
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (!mayWrite(address + i)) return refused();
    }
    std::copy(data.begin(), data.end(), memory_.begin() + static_cast<std::ptrdiff_t>(address));
    return ok();
}

std::optional<Response> At88Sc1604Card::handle(const Request& r) {
    std::size_t address = 0, length = 0;
    Bytes data;
    // p1 p2 naming a code, then exactly `extra` bytes.
    auto name = [&](std::size_t extra, Name& out) {
        if (r.data.size() != 2 + extra) return false;
        out = {r.data[0], r.data[1]};
        // An unknown name counts as malformed data, not as a code error.
        return codes_.count(out) != 0;
    };
    Name n;
    switch (r.code) {
    case 0xC0A0:
        if (!parseRange(r.data, address, length)) return malformed();
        if (!inside(address, length, kSize)) return outside();
        return ok(slice(memory_, address, length));
    case 0xC0A1:
        if (!parseWrite(r.data, address, data)) return malformed();
        if (!inside(address, data.size(), kSize)) return outside();
        return write(address, data);
    case 0xC0A2:
        if (!parseRange(r.data, address, length)) return malformed();
        if (!inside(address, length, kSize)) return outside();
        for (std::size_t i = 0; i < length; ++i) {
            if (!mayErase(address + i)) return refused();
        }
        std::fill_n(memory_.begin() + static_cast<std::ptrdiff_t>(address), length, 0xFF);
        return ok();
    case 0xC0A3:
        if (!name(0, n)) return malformed();
        // Readable after the main code or this code itself is verified; otherwise two zero bytes.
        return ok(verified(0, 0) || verified_.count(n) ? codes_.at(n) : Bytes(2, 0x00));
    case 0xC0A4: {
        if (!name(2, n)) return malformed();
        // One attempt counter is shared by all codes. A wrong code costs an attempt and drops only
        // that name's verification. A right one restores the counter and marks that name verified.
        if (attemptsLeft_ == 0) {
            verified_.erase(n);
            return Response::error(status::kMemErrorCountZero);
        }
        if (Bytes(r.data.begin() + 2, r.data.end()) != codes_.at(n)) {
            --attemptsLeft_;
            verified_.erase(n);
            return Response::error(status::kMemPassword);
        }
        attemptsLeft_ = kAttempts;
        verified_.insert(n);
        return ok();
    }
    case 0xC0A5:
        if (!name(2, n)) return malformed();
        // name(2, ...) has already ensured the new code is exactly 2 bytes.
        if (!verified(0, 0) && verified_.count(n) == 0) return Response::error(status::kMemPassword);
        codes_[n] = Bytes(r.data.begin() + 2, r.data.end());
        return ok();
    case 0xC0A6:
        if (!name(0, n)) return malformed();
        // The name must exist, but the shared counter is reported whatever it is.
        return ok(Bytes{counterByte(attemptsLeft_)});
    case 0xC0A7:
    case 0xC0A8: {
        Cursor c(r.data);
        std::size_t zone = 0;
        bool parsed = false;
        if (r.code == 0xC0A7) {
            parsed = c.u16(address) && c.u16(length) && c.u8(zone) && c.end();
        } else {
            parsed = c.u16(address) && c.u16(length) && c.u8(zone) && c.take(length, data) && c.end();
        }
        // The zone byte comes last and must be 1..4. The address is relative to the zone and is
        // converted with zoneStart after the range check against kZoneSize.
        if (!parsed || zone < 1 || zone > 4) return malformed();
        if (!inside(address, length, kZoneSize)) return outside();
        const std::size_t absolute = zoneStart(static_cast<unsigned>(zone)) + address;
        if (r.code == 0xC0A7) return ok(slice(memory_, absolute, length));
        // Zone writes go through the same per-byte permission check as 0xC0A1.
        return write(absolute, data);
    }
    case 0xC0A9:
    case 0xC0AB:
    case 0xC0AC:
        // These commands only validate their data length and change nothing.
        if (r.data.size() != 1) return malformed();
        return ok();
    case 0xC0AA:
        if (!r.data.empty()) return malformed();
        return ok();
    default: return std::nullopt;
    }
}

// --- the further command blocks ----------------------------------------------------

BlockCard::BlockCard(Bytes id) : ImageMemoryCard(kSize), id_(std::move(id)) {}

// Block cards have no codes or protection: a read or write succeeds whenever the range fits.
Response BlockCard::read(std::size_t address, std::size_t count) const {
    if (!inside(address, count, kSize)) return outside();
    return ok(slice(memory_, address, count));
}

Response BlockCard::write(std::size_t address, const Bytes& data) {
    if (!inside(address, data.size(), kSize)) return outside();
    std::copy(data.begin(), data.end(), memory_.begin() + static_cast<std::ptrdiff_t>(address));
    return ok();
}

Response BlockCard::byteAt(std::size_t address) const {
    if (address >= kSize) return outside();
    return ok(Bytes{memory_[address]});
}

CardC087::CardC087() : BlockCard({0x2C, 0xAA, 0x55, 0xA0, 0x59, 0x4B, 0x00, 0x87}) {
    // Each byte starts equal to its address.
    for (std::size_t i = 0; i < kSize; ++i) memory_[i] = static_cast<std::uint8_t>(i);
}

std::optional<Response> CardC087::handle(const Request& r) {
    Cursor c(r.data);
    std::size_t a = 0, n = 0, v = 0;
    Bytes data;
    switch (r.code) {
    // The field order differs per code. 0xC080 takes a count byte then a 16-bit address, so 04 00
    // 10 reads 4 bytes from 16. 0xC081 takes an 8-bit address then a 16-bit count. 0xC082 and
    // 0xC083 use 8-bit address and count.
    case 0xC080: return c.u8(n) && c.u16(a) && c.end() ? read(a, n) : malformed();
    case 0xC081: return c.u8(a) && c.u16(n) && c.take(n, data) && c.end() ? write(a, data) : malformed();
    case 0xC082: return c.u8(a) && c.u8(n) && c.end() ? read(a, n) : malformed();
    case 0xC083: return c.u8(a) && c.u8(n) && c.take(n, data) && c.end() ? write(a, data) : malformed();
    // status_ is a single byte that 0xC084 reads, 0xC085 zeroes and 0xC08C sets.
    case 0xC084: return c.end() ? ok(Bytes{status_}) : malformed();
    case 0xC085:
        if (!c.end()) return malformed();
        status_ = 0;
        return ok();
    case 0xC086:
    // The address is followed by the data with no count; every remaining byte is written.
    case 0xC08B: return c.u16(a) && c.rest(data) ? write(a, data) : malformed();
    case 0xC087: return c.end() ? ok(id_) : malformed();
    case 0xC088: return c.u16(a) && c.end() ? byteAt(a) : malformed();
    case 0xC089:
        if (!(c.u8(a) && c.u8(v) && c.end())) return malformed();
        memory_[a] = static_cast<std::uint8_t>(v);
        return ok();
    case 0xC08A: return c.u8(a) && c.end() ? byteAt(a) : malformed();
    case 0xC08C:
        if (!(c.u8(v) && c.end())) return malformed();
        status_ = static_cast<std::uint8_t>(v);
        return ok();
    default: return std::nullopt;
    }
}

CardC095::CardC095() : BlockCard({0x2C, 0xAA, 0x55, 0xA1, 0x59, 0x4B, 0x00, 0x95}) {
    // Each byte starts as 255 minus its address, the reverse of CardC087's pattern.
    for (std::size_t i = 0; i < kSize; ++i) memory_[i] = static_cast<std::uint8_t>(255 - i);
}

std::optional<Response> CardC095::handle(const Request& r) {
    Cursor c(r.data);
    std::size_t a = 0, n = 0, v = 0;
    Bytes data;
    switch (r.code) {
    // Here the 16-bit address comes first and the count byte second, the reverse of 0xC080.
    case 0xC090: return c.u16(a) && c.u8(n) && c.end() ? read(a, n) : malformed();
    case 0xC091: return c.u16(a) && c.u8(n) && c.take(n, data) && c.end() ? write(a, data) : malformed();
    case 0xC092: return c.end() ? ok(Bytes{status_}) : malformed();
    case 0xC093:
        if (!(c.u8(v) && c.end())) return malformed();
        status_ = static_cast<std::uint8_t>(v);
        return ok();
    case 0xC094:
    case 0xC099: return c.u16(a) && c.rest(data) ? write(a, data) : malformed();
    case 0xC095: return c.end() ? ok(id_) : malformed();
    case 0xC096: return c.u16(a) && c.end() ? byteAt(a) : malformed();
    case 0xC097:
        if (!(c.u8(a) && c.u8(v) && c.end())) return malformed();
        memory_[a] = static_cast<std::uint8_t>(v);
        return ok();
    case 0xC098: return c.u8(a) && c.end() ? byteAt(a) : malformed();
    default: return std::nullopt;
    }
}

// --- factory and module ------------------------------------------------------------

std::unique_ptr<MemoryCard> makeMemoryCard(MemoryChip chip) {
    switch (chip) {
    case MemoryChip::Sle4442: return std::make_unique<Sle4442Card>();
    case MemoryChip::Sle4428: return std::make_unique<Sle4428Card>();
    case MemoryChip::At24C01A:
    case MemoryChip::At24C02:
    case MemoryChip::At24C04:
    case MemoryChip::At24C08:
    case MemoryChip::At24C16: return std::make_unique<I2cEepromCard>(chip);
    case MemoryChip::At88Sc102: return std::make_unique<At88Sc102Card>();
    case MemoryChip::At88Sc1604: return std::make_unique<At88Sc1604Card>();
    case MemoryChip::CardC087: return std::make_unique<CardC087>();
    case MemoryChip::CardC095: return std::make_unique<CardC095>();
    }
    // Reached only for a chip value outside the listed cases; inserting the null card leaves the
    // slot empty.
    return nullptr;
}

MemoryCardModule::MemoryCardModule(std::shared_ptr<CpuCardModule> contactSeat) : contactSeat_(std::move(contactSeat)) {}

bool MemoryCardModule::handles(std::uint16_t code) const { return catalogued(code); }

Response MemoryCardModule::handle(const Request& request) {
    // Codes outside the catalogue are refused before the lock is taken.
    if (!catalogued(request.code)) return Response::error(status::kNotSupported);
    std::lock_guard<std::mutex> g(mu_);
    if (card_) {
        if (auto answer = card_->handle(request)) return *answer;
        return foreign(request);
    }
    // With no memory card but a card in the contact module's user seat, commands get the answers
    // of a card that speaks another protocol.
    if (contactSeat_ && contactSeat_->hasCard(CpuCardModule::kUserSeat)) return foreign(request);
    return Response::error(status::kCardNotDetected);
}

// Replaces any earlier card. mu_ is held while the contact module is called, as in handle(), so
// the two lock in the same order. A null card empties the slot and leaves the user seat as it is.
void MemoryCardModule::insert(std::unique_ptr<MemoryCard> card) {
    std::lock_guard<std::mutex> g(mu_);
    card_ = std::move(card);
    if (!card_) return;
    card_->reset();
    if (contactSeat_) contactSeat_->removeCard(CpuCardModule::kUserSeat);
}

void MemoryCardModule::insert(MemoryChip chip) { insert(makeMemoryCard(chip)); }

void MemoryCardModule::remove() {
    std::lock_guard<std::mutex> g(mu_);
    card_.reset();
}

std::optional<MemoryChip> MemoryCardModule::chip() const {
    std::lock_guard<std::mutex> g(mu_);
    if (!card_) return std::nullopt;
    return card_->chip();
}

Bytes MemoryCardModule::memory() const {
    std::lock_guard<std::mutex> g(mu_);
    return card_ ? card_->memory() : Bytes{};
}

// fn runs with mu_ held, so it must not call back into this module: std::mutex is not recursive.
void MemoryCardModule::inspect(const std::function<void(MemoryCard&)>& fn) {
    std::lock_guard<std::mutex> g(mu_);
    if (card_) fn(*card_);
}

}  // namespace ykvr
