#pragma once
// Contact memory cards of the virtual reader: synchronous cards that sit in
// the contact slot (the slot of seat 0) and that the reader drives with its
// memory-card commands 0xC040 to 0xC0AC instead of APDUs.
//
// Multi-byte values in command data are big-endian. "address16" and
// "length16"/"n16" are 2-byte values; "n" is the count of data bytes that
// follow and must match them exactly. Data that does not fit the layout
// answers 0x1002.
//
// The slot (MemoryCardModule):
//   - nothing in it (no memory card, no processor card in seat 0 of the
//     processor-card module sharing the slot): every command answers 0xC004;
//   - a card of another family, or a processor card: it does not understand
//     the protocol. Reads with an explicit length (C040, C050, C052, C060,
//     C070, C0A0: address16 length16; C062: type address16 length16; C0A7:
//     address16 length16 zone) answer that many 0xFF bytes, as the data line
//     floats high; C042 answers 4 bytes 0xFF. Writes with address and data
//     (C041, C043, C051, C053, C054, C061, C063, C071, C0A1, C0A8) answer OK
//     and change nothing. Every other command answers 0xC006.
//   - only the catalogued codes are handled; others fall through to the
//     device (0x8000);
//   - inserting a memory card takes the processor card out of seat 0; a
//     processor card put into seat 0 does not take the memory card out
//     (remove() it first). Inserting powers the card up: no verification.
//
// SLE4442 (Sle4442Card): 256 bytes, 32 protection bits for bytes 0..31
//   (bit 0 = byte protected, irreversible), 3-byte security code, error
//   counter = attempts left (3).
//   C040 read (address16, length16)   beyond 256 -> 0x0304
//   C041 write (address16, n16, data)  needs verification (0x0303); any
//        protected byte in the range -> 0x0303, nothing written
//   C042 (address16 length16, or none) the 4 protection bytes; byte 0 MSB is
//        address 0, a 0 bit marks a protected byte
//   C043 (address16, n16, data) protects every byte below 32 whose data
//        equals main memory (others are left as they are); needs verification
//   C045 verify (3 bytes): counter 0 -> 0x0300 without comparing; mismatch
//        -> counter - 1 and 0x0301; match -> counter 3, writes unlocked until
//        the card is removed or reset
//   C046 the code (3 bytes) when verified, 00 00 00 otherwise
//   C047 change code (3 bytes): needs verification, else 0x0301
//   C048 one byte: attempts left
// SLE4428 (Sle4428Card): 1024 bytes, a protection flag per byte, 2-byte
//   code, 8 attempts. C050 read; C051 write (verified, unprotected bytes
//   only, else 0x0303); C052 read protection: one byte per address, 00 =
//   protected, 01 = not; C053 write and protect (verified, no protected byte
//   in the range); C054 protect with comparison (verified; every data byte
//   must equal memory, else 0x0303 and nothing protected); C055 verify,
//   C056 read code, C057 change code, C058 counter, as on the SLE4442.
// 24Cxx (I2cEepromCard): 24C01A 128, 24C02 256, 24C04 512, 24C08 1024,
//   24C16 2048 bytes, no security. An address beyond the chip is not
//   acknowledged on the bus: writes there change nothing (the in-range part
//   of a write is written), reads there give 0xFF; the status is OK either
//   way, and the address 0x0304 is never answered. C060 read (address16,
//   length16), C061 write (address16, n16, data), C062/C063 the same with a
//   leading type byte, which does not change addressing for these chips.
// AT88SC102 (At88Sc102Card): 178 bytes. Zones (byte addresses): 0..1
//   fabrication zone (0F 0F, read-only), 2..9 issuer zone, 10..21 reserved
//   (code and control areas; the codes themselves are kept apart from the
//   image and never read back through C070), 22..85 application zone 1
//   (64 bytes), 86..91 reserved, 92..155 application zone 2 (64 bytes),
//   156..177 reserved. Codes: type 0 security code (2 bytes, 4 attempts,
//   C077), type 1 erase key of zone 1 (6 bytes), type 2 erase key of zone 2
//   (4 bytes); wrong erase keys answer 0x0301 and have no attempt counter.
//   C070 read (free; beyond 178 -> 0x0304); C071 write: needs the security
//   code, EEPROM writes only clear bits (memory &= data), the fabrication
//   zone -> 0x0303; C072 erase (address16, length16) sets bytes to FF:
//   needs the security code, or for a range inside application zone 1/2
//   that zone's erase key; an erase touching zone 2 uses one of the erase
//   counter's 128 erases (C076 answers the erases left; at 0 -> 0x0303);
//   C073 (type) the code when the security code is verified, zeros of its
//   length otherwise; C074 verify (type, code); C075 change (type, code),
//   needs the security code, else 0x0301; C078 zone access: 00 zone offset
//   [length] reads (no length byte: 0 bytes), 01 zone offset [length data]
//   writes like C071; zone 0 = issuer zone, 1 = application zone 1, 2 =
//   application zone 2, other zones 0x1002, beyond the zone 0x0304;
//   C079..C07C (one byte) answer OK, their effects are not modelled.
// AT88SC1604 (At88Sc1604Card): 2048 bytes: 0..1 fabrication (16 3A,
//   read-only), 2..9 issuer zone, 10..255 system area, then four zones of
//   448 bytes: zone n (1..4) at 256 + (n - 1) * 448. Codes (2 bytes each)
//   are named by p1 (0 the card, 1..4 a zone) and p2 (0 security code, 1
//   erase key; the card has no erase key); one error counter for the card
//   (8 attempts), reset by any match. Rights: writing a byte needs the card
//   code, or the code of the zone holding it; erasing needs the same or the
//   zone's erase key.
//   C0A0 read (address16, length16; beyond 2048 -> 0x0304, reads are free)
//   C0A1 write (address16, n16, data); the reader erases before writing, so
//        bytes are replaced. C0A2 erase (address16, length16) to FF.
//   C0A3 (p1, p2) the code when it or the card code is verified, else 00 00
//   C0A4 verify (p1, p2, code); C0A5 change (p1, p2, code), needs that code
//        or the card code verified, else 0x0301; C0A6 (p1, p2) one byte:
//        attempts left
//   C0A7 read (address16, length16, zone 1..4) inside the zone; C0A8 write
//        (address16, n16, zone, data) inside the zone; beyond the zone 0x0304
//   C0A9, C0AB, C0AC (one byte), C0AA (none) answer OK; effects not modelled
// CardC087 (block C080..C08C) and CardC095 (block C090..C099): 256-byte
//   memory and a status register byte, no security; addresses beyond 256
//   answer 0x0304. "a16" is a 16-bit address sent as p1 p2.
//   C080 (count, address16) read;  C081 (address, n16, data) write;
//   C082 (address, count) read;    C083 (address, n, data) write;
//   C084 status register;          C085 clears the status register;
//   C086 (a16, data) write;        C087 identification 2C AA 55 A0 + 4 bytes;
//   C088 (a16) the byte there;     C089 (address, value) sets one byte;
//   C08A (address) the byte there; C08B (a16, data) write;
//   C08C (value) sets the status register.
//   C090 (a16, count) read;        C091 (a16, n, data) write;
//   C092 status register;          C093 (value) sets the status register;
//   C094 (a16, data) write;        C095 identification 2C AA 55 A1 + 4 bytes;
//   C096 (a16) the byte there;     C097 (address, value) sets one byte;
//   C098 (address) the byte there; C099 (a16, data) write.
//
// Every sample security code and erase key consists of FF bytes.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "CpuCard.h"
#include "Module.h"

namespace ykvr {

namespace status {  // memory-card statuses
constexpr std::uint16_t kMemErrorCountZero = 0x0300;  // card locked, no attempts left
constexpr std::uint16_t kMemPassword = 0x0301;        // wrong code / not verified for a code change
constexpr std::uint16_t kMemRead = 0x0302;
constexpr std::uint16_t kMemWrite = 0x0303;    // write refused: not verified, or a protected byte
constexpr std::uint16_t kMemAddress = 0x0304;  // address beyond the card's memory (not 24Cxx)
}  // namespace status

enum class MemoryChip { Sle4442, Sle4428, At24C01A, At24C02, At24C04, At24C08, At24C16, At88Sc102, At88Sc1604, CardC087, CardC095 };

// One synchronous memory card; the module serialises access.
class MemoryCard {
public:
    virtual ~MemoryCard() = default;
    virtual MemoryChip chip() const = 0;
    // A command of the card's own protocol family; nullopt for any other code.
    virtual std::optional<Response> handle(const Request& request) = 0;
    virtual Bytes memory() const = 0;  // main memory image
    // Power-on: verifications of the last session are forgotten.
    virtual void reset() {}
};

// A security code with its attempt counter (attempts left).
class SecurityCode {
public:
    SecurityCode(Bytes code, unsigned attempts) : code_(std::move(code)), max_(attempts), left_(attempts) {}
    // 0 on a match (counter back to the maximum, verified), kMemPassword on a
    // mismatch (one attempt used, verification lost), kMemErrorCountZero
    // without comparing when no attempt is left.
    std::uint16_t verify(const Bytes& presented);
    const Bytes& code() const { return code_; }
    void setCode(Bytes code) { code_ = std::move(code); }
    unsigned attemptsLeft() const { return left_; }
    void setAttemptsLeft(unsigned n) { left_ = n < max_ ? n : max_; }
    unsigned maxAttempts() const { return max_; }
    bool verified() const { return verified_; }
    void forget() { verified_ = false; }

private:
    Bytes code_;
    unsigned max_;
    unsigned left_;
    bool verified_ = false;
};

// A card whose main memory is a fixed-size image.
class ImageMemoryCard : public MemoryCard {
public:
    Bytes memory() const override { return memory_; }
    std::size_t size() const { return memory_.size(); }
    // Copies bytes into the image from address on; bytes beyond the end are dropped.
    void setMemory(std::size_t address, const Bytes& bytes);
    void setMemory(const Bytes& image) { setMemory(0, image); }

protected:
    explicit ImageMemoryCard(std::size_t size) : memory_(size, 0xFF) {}
    Bytes memory_;
};

// The SLE44xx cards: a memory image, protection flags for its first bytes,
// and a programmable security code that unlocks writing.
class SleCard : public ImageMemoryCard {
public:
    void reset() override { code_.forget(); }

    const Bytes& securityCode() const { return code_.code(); }
    void setSecurityCode(Bytes code) { code_.setCode(std::move(code)); }
    unsigned errorCounter() const { return code_.attemptsLeft(); }
    void setErrorCounter(unsigned attemptsLeft) { code_.setAttemptsLeft(attemptsLeft); }
    bool verified() const { return code_.verified(); }
    bool isProtected(std::size_t address) const { return address < protected_.size() && protected_[address]; }
    void setProtected(std::size_t address, bool on) {
        if (address < protected_.size()) protected_[address] = on;
    }

protected:
    // size bytes, the first `protectable` of them with a protection flag;
    // the code is codeSize bytes FF.
    SleCard(std::size_t size, std::size_t protectable, std::size_t codeSize, unsigned attempts)
        : ImageMemoryCard(size), code_(Bytes(codeSize, 0xFF), attempts), protected_(protectable, false) {}

    SecurityCode code_;
    std::vector<bool> protected_;
};

class Sle4442Card : public SleCard {
public:
    static constexpr std::size_t kSize = 256;
    static constexpr std::size_t kProtectable = 32;
    static constexpr std::size_t kCodeSize = 3;
    static constexpr unsigned kAttempts = 3;

    // The sample: A2 13 10 91 FF FF A0 15, then "YKVR SLE4442 SAMPLE CARD"
    // (bytes 8..31), the rest FF; bytes 0..7 protected; code FF FF FF.
    Sle4442Card();
    MemoryChip chip() const override { return MemoryChip::Sle4442; }
    std::optional<Response> handle(const Request& request) override;
    Bytes protectionBytes() const;  // as C042 answers them
};

class Sle4428Card : public SleCard {
public:
    static constexpr std::size_t kSize = 1024;
    static constexpr std::size_t kCodeSize = 2;
    static constexpr unsigned kAttempts = 8;

    // The sample: 92 23 10 91 (protected), "YKVR SLE4428 SAMPLE CARD"
    // (bytes 4..27), the rest FF; code FF FF.
    Sle4428Card();
    MemoryChip chip() const override { return MemoryChip::Sle4428; }
    std::optional<Response> handle(const Request& request) override;
};

class I2cEepromCard : public ImageMemoryCard {
public:
    // The capacity of a 24Cxx chip; 0 for other chips.
    static std::size_t capacityOf(MemoryChip chip);
    // The sample of a 24Cxx chip (std::invalid_argument for other chips):
    // varied bytes, with FF at 2047 and 127, 00 at 1023, 01 at 511 and 255,
    // 02 at 15 where the chip has them.
    explicit I2cEepromCard(MemoryChip chip);
    MemoryChip chip() const override { return chip_; }
    std::optional<Response> handle(const Request& request) override;

private:
    MemoryChip chip_;
};

class At88Sc102Card : public ImageMemoryCard {
public:
    static constexpr std::size_t kSize = 178;
    static constexpr std::size_t kIssuerZone = 2, kIssuerZoneSize = 8;
    static constexpr std::size_t kZone1 = 22, kZone2 = 92, kZoneSize = 64;
    static constexpr unsigned kAttempts = 4;
    static constexpr unsigned kErases = 128;
    // Code types: 0 security code, 1 erase key of zone 1, 2 of zone 2.
    static constexpr std::size_t codeSize(unsigned type) { return type == 0 ? 2 : type == 1 ? 6 : type == 2 ? 4 : 0; }

    // The sample: 0F 0F, issuer zone "YKVR-102", both application zones FF.
    At88Sc102Card();
    MemoryChip chip() const override { return MemoryChip::At88Sc102; }
    std::optional<Response> handle(const Request& request) override;
    void reset() override;

    const Bytes& code(unsigned type) const { return codes_.at(type).code(); }
    void setCode(unsigned type, Bytes code) { codes_.at(type).setCode(std::move(code)); }
    unsigned errorCounter() const { return codes_[0].attemptsLeft(); }
    void setErrorCounter(unsigned attemptsLeft) { codes_[0].setAttemptsLeft(attemptsLeft); }
    unsigned eraseCounter() const { return erasesLeft_; }
    void setEraseCounter(unsigned erasesLeft) { erasesLeft_ = erasesLeft; }
    bool verified(unsigned type = 0) const { return codes_.at(type).verified(); }

private:
    Response write(std::size_t address, const Bytes& data);

    std::array<SecurityCode, 3> codes_;
    unsigned erasesLeft_ = kErases;
};

class At88Sc1604Card : public ImageMemoryCard {
public:
    static constexpr std::size_t kSize = 2048;
    static constexpr std::size_t kZoneBase = 256, kZoneSize = 448;
    static constexpr unsigned kAttempts = 8;
    static constexpr std::size_t zoneStart(unsigned zone) { return kZoneBase + (zone - 1) * kZoneSize; }

    // The sample: 16 3A, issuer zone "YKVR1604", the rest FF.
    At88Sc1604Card();
    MemoryChip chip() const override { return MemoryChip::At88Sc1604; }
    std::optional<Response> handle(const Request& request) override;
    void reset() override { verified_.clear(); }

    // Codes by (p1, p2): (0, 0) the card code, (n, 0) zone n's code, (n, 1)
    // zone n's erase key. Unknown names are ignored / give an empty code.
    Bytes code(unsigned p1, unsigned p2) const;
    void setCode(unsigned p1, unsigned p2, Bytes code);
    unsigned errorCounter() const { return attemptsLeft_; }
    void setErrorCounter(unsigned attemptsLeft) { attemptsLeft_ = attemptsLeft < kAttempts ? attemptsLeft : kAttempts; }
    bool verified(unsigned p1, unsigned p2) const { return verified_.count({p1, p2}) != 0; }

private:
    using Name = std::pair<unsigned, unsigned>;
    bool mayWrite(std::size_t address) const;
    bool mayErase(std::size_t address) const;
    Response write(std::size_t address, const Bytes& data);

    std::map<Name, Bytes> codes_;
    std::set<Name> verified_;
    unsigned attemptsLeft_ = kAttempts;
};

// The cards of the two further command blocks (see above).
class BlockCard : public ImageMemoryCard {
public:
    static constexpr std::size_t kSize = 256;
    std::uint8_t statusRegister() const { return status_; }
    void setStatusRegister(std::uint8_t v) { status_ = v; }
    const Bytes& identification() const { return id_; }

protected:
    explicit BlockCard(Bytes id);
    // Helpers of the block handlers.
    Response read(std::size_t address, std::size_t count) const;
    Response write(std::size_t address, const Bytes& data);
    Response byteAt(std::size_t address) const;

    std::uint8_t status_ = 0;
    Bytes id_;
};

class CardC087 : public BlockCard {
public:
    // Memory bytes i = i, identification 2C AA 55 A0 59 4B 00 87.
    CardC087();
    MemoryChip chip() const override { return MemoryChip::CardC087; }
    std::optional<Response> handle(const Request& request) override;
};

class CardC095 : public BlockCard {
public:
    // Memory bytes i = 255 - i, identification 2C AA 55 A1 59 4B 00 95.
    CardC095();
    MemoryChip chip() const override { return MemoryChip::CardC095; }
    std::optional<Response> handle(const Request& request) override;
};

// The standard sample of each chip.
std::unique_ptr<MemoryCard> makeMemoryCard(MemoryChip chip);

// The contact slot's memory-card side.
class MemoryCardModule : public Module {
public:
    // contactSeat: the processor-card seat sharing the contact slot, if any.
    explicit MemoryCardModule(std::shared_ptr<CpuCardModule> contactSeat = nullptr);

    bool handles(std::uint16_t code) const override;  // the catalogued codes of 0xC040..0xC0AC
    Response handle(const Request& request) override;

    // Puts a card into the slot (powered up, no verification); the processor
    // card in seat 0 of contactSeat comes out. A null card empties the slot.
    void insert(std::unique_ptr<MemoryCard> card);
    void insert(MemoryChip chip);
    void remove();
    std::optional<MemoryChip> chip() const;
    Bytes memory() const;  // inserted card's main memory; empty without one
    // Runs fn on the card under the module lock (no-op without card).
    void inspect(const std::function<void(MemoryCard&)>& fn);
    // The same for a card of one class; false when the slot holds none.
    template <class Card>
    bool inspectAs(const std::function<void(Card&)>& fn) {
        std::lock_guard<std::mutex> g(mu_);
        auto* card = dynamic_cast<Card*>(card_.get());
        if (card == nullptr) return false;
        fn(*card);
        return true;
    }

private:
    mutable std::mutex mu_;
    std::shared_ptr<CpuCardModule> contactSeat_;
    std::unique_ptr<MemoryCard> card_;
};

}  // namespace ykvr
