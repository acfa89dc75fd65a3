#pragma once
// Processor cards of the virtual reader.
//
// IsoCard is an ISO 7816-4 card as a T=0 card answers: a small file system
// (MF, dedicated files with names, transparent and record files), SELECT by
// file identifier and by name, READ BINARY, READ RECORD, GET CHALLENGE and
// GET RESPONSE. Response data of a command that carries data (SELECT) is
// announced with 61xx and fetched with GET RESPONSE; a wrong Le is answered
// with 6Cxx and the exact length.
//
// A CardApplet is a card program on top of an IsoCard (the application
// cards of AppCards.h are built this way).
//
// CpuCardModule puts such cards into the contact seat (seat 0) and the SAM
// seats (seats 2 to 5) and answers the seat commands: reset (0x?030),
// APDU (0x?031) and power down (0x?032), ? being 0xC0 + seat. Seat 1 is
// the contactless field's; a card put into seat 1 makes it a contact seat of
// this module until the card is taken out.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "Module.h"

namespace ykvr {

namespace code {
constexpr std::uint8_t kSeatReset = 0x30;
constexpr std::uint8_t kSeatApdu = 0x31;
constexpr std::uint8_t kSeatPowerDown = 0x32;
// Seat command: high byte 0xC0 + seat, low byte the function.
constexpr std::uint16_t seatCommand(unsigned seat, std::uint8_t function) {
    return static_cast<std::uint16_t>(((0xC0u + seat) << 8) | function);
}
}  // namespace code

namespace status {
constexpr std::uint16_t kApduFailed = 0xC001;
constexpr std::uint16_t kResetFailed = 0xC002;
constexpr std::uint16_t kCardNotPowered = 0xC003;
constexpr std::uint16_t kCardNotDetected = 0xC004;
constexpr std::uint16_t kCardNoResponse = 0xC005;
constexpr std::uint16_t kWrongCardType = 0xC006;
}  // namespace status

// A card program: it sees every APDU that no fixed response and no quirk
// answered, before the file system does, and every reset of its card.
class CardApplet {
public:
    virtual ~CardApplet() = default;
    // The answer (response data followed by SW1 SW2), or nothing to leave
    // the APDU to the card's file system.
    virtual std::optional<Bytes> process(const Bytes& apdu) = 0;
    // Power-on: the card's session ends.
    virtual void reset() {}
};

class IsoCard {
public:
    static constexpr std::uint16_t kMf = 0x3F00;

    // Misbehaving cards: every APDU is answered 61xx (GET RESPONSE hands out
    // Le bytes and asks for more again), or 6Cxx.
    enum class Quirk { None, EndlessMoreData, EndlessWrongLength };

    // A card with an empty MF.
    explicit IsoCard(Bytes atr);

    // The standard cards of the virtual reader:
    // - user card: EF 0002 (SFI 2, 10 bytes "YKVR-00001") under the MF;
    //   DF 1001 named F0 59 4B 56 52 01 with EF 0015 (SFI 21, 30 bytes
    //   00..1D) and record file EF 0001 (SFI 1, records "RECORD-1" ..
    //   "RECORD-3", each padded with 0xFF to 16 bytes);
    // - SAM n: EF 0016 (SFI 22, 6 bytes 53 41 4D 00 00 n) under the MF and
    //   DF 1002 named F0 59 4B 56 52 53.
    static IsoCard userCard();
    static IsoCard samCard(std::uint8_t number);

    const Bytes& atr() const { return atr_; }

    // File system. Parents are given by file identifier; identifiers are
    // unique over the whole card. Short file identifiers (SFI) are 1..30.
    void addDf(std::uint16_t parent, std::uint16_t fid, Bytes name);
    void addBinaryEf(std::uint16_t parent, std::uint16_t fid, std::uint8_t sfi, Bytes content);
    void addRecordEf(std::uint16_t parent, std::uint16_t fid, std::uint8_t sfi, std::vector<Bytes> records);

    // This exact APDU is answered with this response (data and status
    // word), before any other processing (proprietary commands).
    void setFixedResponse(Bytes apdu, Bytes response);
    void setQuirk(Quirk quirk, std::uint8_t sw2 = 0x10);
    // Installs a card program (none by default). Copies of the card share it.
    void setApplet(std::shared_ptr<CardApplet> applet) { applet_ = std::move(applet); }

    // Power-on state: the MF selected, nothing waiting for GET RESPONSE.
    void reset();
    // One APDU; the answer is the response data followed by SW1 SW2.
    Bytes process(const Bytes& apdu);

private:
    enum class Kind { Df, Binary, Record };
    struct File {
        Kind kind = Kind::Df;
        std::uint16_t parent = 0;
        Bytes name;  // DF name
        std::uint8_t sfi = 0;
        Bytes content;
        std::vector<Bytes> records;
    };
    struct Apdu {
        std::uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
        Bytes data;
        bool hasLe = false;
        std::size_t le = 0;  // 1..256
    };

    static bool parse(const Bytes& raw, Apdu& apdu);
    Bytes select(const Apdu& apdu);
    Bytes readBinary(const Apdu& apdu);
    Bytes readRecord(const Apdu& apdu);
    Bytes getChallenge(const Apdu& apdu);
    Bytes getResponse(const Apdu& apdu, Bytes pending);
    Bytes offer(Bytes data);  // response data waits for GET RESPONSE: 61xx
    Bytes fci(std::uint16_t fid) const;
    const File* bySfi(std::uint8_t sfi) const;
    void add(std::uint16_t fid, File file);

    Bytes atr_;
    std::map<std::uint16_t, File> files_;
    std::map<Bytes, Bytes> fixed_;
    Quirk quirk_ = Quirk::None;
    std::uint8_t quirkSw2_ = 0x10;
    std::uint16_t currentDf_ = kMf;
    std::optional<std::uint16_t> currentEf_;
    Bytes pending_;  // data waiting for GET RESPONSE
    std::mt19937 rng_;
    std::shared_ptr<CardApplet> applet_;
};

class CpuCardModule : public HandlerModule {
public:
    static constexpr unsigned kSeats = 6;
    static constexpr unsigned kUserSeat = 0;
    static constexpr unsigned kFieldSeat = 1;  // contact only while a card is in it
    static constexpr unsigned kFirstSam = 2;
    static constexpr unsigned kLastSam = 5;

    // The user card in seat 0 and SAM cards 1 to 4 in seats 2 to 5.
    CpuCardModule();

    // Seats 0 to 5; other seat numbers are ignored. Seat 1 belongs to the
    // contactless field: the module answers its commands (0xC130..0xC132)
    // only while a card inserted here is in it, and then only when it was
    // installed after the field module (later modules take precedence).
    void insertCard(unsigned seat, IsoCard card);
    void removeCard(unsigned seat);
    // Runs edit on the card in the seat (if any) under the module's lock.
    void configureCard(unsigned seat, const std::function<void(IsoCard&)>& edit);
    bool powered(unsigned seat) const;
    bool hasCard(unsigned seat) const;

    // Reset answer: a status byte, a length byte E and E bytes of reader
    // information, then the ATR length and the ATR. Defaults: 00, 02, 11 00.
    void setResetPrefix(std::uint8_t first, Bytes information);

    bool handles(std::uint16_t code) const override;

private:
    struct Seat {
        std::optional<IsoCard> card;
        bool powered = false;
    };
    static bool served(unsigned seat) { return seat < kSeats; }

    std::array<Seat, kSeats> seats_;
    std::atomic<bool> fieldSeatTaken_{false};  // a card is in seat 1
    std::uint8_t resetFirst_ = 0x00;
    Bytes resetInformation_{0x11, 0x00};
};

// The reset answer layout of the seat commands: first byte, E, E bytes, the
// ATR length, the ATR.
Bytes resetAnswer(std::uint8_t first, const Bytes& information, const Bytes& atr);

}  // namespace ykvr
