#pragma once
// The contactless front end of the virtual reader: the RF field with at most
// one ISO 14443 type A card and one type B card in it.
//
// The type A card is either a processor card (ISO 14443-4: UID, ATQA, SAK
// with bit 0x20, ATS, APDUs handled by an IsoCard) or a Mifare Classic card
// (MifareClassicCard). It goes through the ISO 14443-3 states: idle, ready
// (after REQA/WUPA), active (selected), halted, and for processor cards
// protocol (after RATS).
//
// Commands and answers:
//   0xC141 request: mode 0x26 or 0 REQA (idle cards), 0x52 or 1 WUPA (idle
//          and halted cards); answer ATQA, least significant byte first
//   0xC142 anticollision: answer the UID
//   0xC143 select (UID): answer SAK
//   0xC144 RATS: answer the ATS (processor cards)
//   0xC145 halt
//   0xC140 request + anticollision + select (mode as 0xC141): answer the UID
//   0xC14D the same: answer SAK, ATQA (most significant byte first), UID
//   0xC13B type B request (AFI, PARAM, a third byte): answer ATQB (12 bytes);
//          AFI 0 reaches every card, PARAM bit 0x08 is WUPB
//   0xC13C ATTRIB (PUPI first): answer one byte (MBLI/CID = 0)
//   0xC13D type B halt
//   0xC130 / 0xC131 / 0xC132 seat 1: activate the processor card (reset
//          answer with the ATR built from the ATS historical bytes), APDU,
//          deactivate
//   0xC15F authenticate (key type, block, 6-byte key), 0xC151 load a key
//          into the reader (key type, sector, key), 0xC150 authenticate with
//          a loaded key (key type, block), 0xC146 read (block), 0xC147 write
//          (block, 16 bytes), 0xC148 increment and 0xC149 decrement (block,
//          4-byte amount least significant first), 0xC14A restore, 0xC14B
//          transfer (block)
//   0xC160 .. 0xC164 the front end's register file: 0xC160 answers the chip
//          identification, 0xC161 sets the RF mode byte, 0xC162 reads one
//          register, 0xC163 (address, count) reads several, 0xC164 (address,
//          bytes) writes
//
// Status words: no card 0x0200, authentication failed 0x0201, not
// authenticated 0x0202, value overflow 0x0203, restore 0x0204, transfer
// 0x0205, write 0x0206, increment 0x0207, decrement 0x0208, not a value
// block 0x0209, read 0x020A, anticollision 0x020D, select 0x020E, no loaded
// key 0x100A, card silent (RATS to a Mifare card) 0xC005, wrong card type
// (seat 1 with a Mifare card) 0xC006, card not activated (seat 1 APDU)
// 0xC003.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "CpuCard.h"
#include "MifareClassic.h"
#include "Module.h"

namespace ykvr {

// A type A processor card.
struct TypeACpuCard {
    Bytes uid{0x08, 0x59, 0x4B, 0x56};  // random-UID style, 4 bytes
    std::uint16_t atqa = 0x0004;
    std::uint8_t sak = 0x20;
    // TL, T0 (FSCI 8, TA TB TC present), TA, TB, TC, historical bytes "YKVR".
    Bytes ats{0x09, 0x78, 0x80, 0x70, 0x02, 'Y', 'K', 'V', 'R'};
    IsoCard card = IsoCard::userCard();
};

// A type B card.
struct TypeBCard {
    Bytes pupi{0x01, 0x02, 0x03, 0x04};
    Bytes applicationData{0x00, 0x00, 0x00, 0x00};
    Bytes protocolInfo{0x00, 0x71, 0x85};
    std::uint8_t afi = 0x00;
};

class ContactlessModule : public HandlerModule {
public:
    // An empty field.
    ContactlessModule();

    // Placing a type A card replaces the one in the field.
    void placeCpuCard(TypeACpuCard card);
    void placeMifare(MifareClassicCard card);
    void removeTypeA();
    void placeTypeB(TypeBCard card);
    void removeTypeB();

    // Run edit on the card in the field (if it is of that kind) under the
    // module's lock.
    void configureCpuCard(const std::function<void(IsoCard&)>& edit);
    void configureMifare(const std::function<void(MifareClassicCard&)>& edit);

    // The PC/SC style ATR of a processor card: 3B 8n 80 01, the n
    // historical bytes of the ATS, check byte.
    static Bytes atrFromAts(const Bytes& ats);

private:
    enum class State { Idle, Ready, Active, Halted, Protocol };
    enum class BState { Idle, Ready, Active, Halted };

    bool typeAPresent() const { return cpu_.has_value() || mifare_.has_value(); }
    const Bytes& uid() const;
    std::uint16_t atqa() const;
    std::uint8_t sak() const;
    // REQA/WUPA; false when no card answers.
    bool wake(std::uint8_t mode, bool& badMode);
    void toState(State s);
    Response activate(const Request& r, bool extended);
    Response mifare(const Request& r);

    std::optional<TypeACpuCard> cpu_;
    std::optional<MifareClassicCard> mifare_;
    State state_ = State::Idle;
    std::optional<TypeBCard> typeB_;
    BState stateB_ = BState::Idle;
    std::map<std::pair<std::uint8_t, std::uint8_t>, Bytes> loadedKeys_;  // (key type, sector) -> key
    std::array<std::uint8_t, 256> registers_{};
    std::uint8_t rfMode_ = 0;
};

}  // namespace ykvr
