#pragma once
// The reader's identity-card module: find, select and read the card on the
// module, plus its auxiliary commands. The module holds a list of documents
// and presents them in turn (each successful read moves on to the next), or
// has no card, or has a card that does not answer.
//
// A document is a 256-byte text record of 16-bit little-endian characters,
// each field padded with spaces (20 00) to its width, plus opaque photo
// bytes. The type letter at byte 248 selects the layout: 'I' foreigner
// permanent-residence card, 'J' residence permit, anything else resident
// card. The sample documents describe invented people.

#include <cstdint>
#include <string>
#include <vector>

#include "Module.h"

namespace ykvr {

namespace code {
constexpr std::uint16_t kIdModuleFlagC165 = 0xC165;
constexpr std::uint16_t kIdModuleFlagC166 = 0xC166;
constexpr std::uint16_t kIdModuleReadC167 = 0xC167;
constexpr std::uint16_t kIdRequest = 0xC168;
constexpr std::uint16_t kIdSelect = 0xC169;
constexpr std::uint16_t kIdRead = 0xC16A;
constexpr std::uint16_t kIdReadFingerprint = 0xC16B;
constexpr std::uint16_t kIdModuleReadC16C = 0xC16C;
constexpr std::uint16_t kIdModuleCommandC16D = 0xC16D;
}  // namespace code

namespace status {
constexpr std::uint16_t kCardSilent = 0xC005;  // the card does not answer
}  // namespace status

// The holder's data as printed on a card. Fields a layout has no room for
// are ignored when the record is encoded.
struct IdPerson {
    char type = ' ';           // ' ' (resident), 'I' or 'J'
    std::u16string name;       // I: the name in Latin letters
    std::u16string sex;        // code: "1" male, "2" female
    std::u16string nation;     // resident: nation code; I: nationality code
    std::u16string birth;      // YYYYMMDD
    std::u16string address;    // resident and J
    std::u16string number;     // document number
    std::u16string department;  // issuing office (resident and J)
    std::u16string validity;   // YYYYMMDDYYYYMMDD
    std::u16string passNumber;  // J: travel permit number
    std::u16string policeNumber;  // J: issue count
    std::u16string localName;  // I: the name in Chinese characters
};

struct IdDocument {
    Bytes text;  // 256 bytes
    Bytes photo;
    Bytes fingerprint;
};

// The three sample documents: a resident card, a foreigner permanent-
// residence card and a residence permit, all of invented people.
IdPerson sampleResident();
IdPerson sampleForeigner();
IdPerson samplePermit();
std::vector<IdDocument> sampleDocuments();

// The 256-byte text record of a person, laid out by its type.
Bytes encodeIdRecord(const IdPerson& person);
// The record with invented photo bytes (the module's photo size).
IdDocument makeIdDocument(const IdPerson& person);

class IdCardModule : public HandlerModule {
public:
    enum class CardState {
        Present,     // the current document is on the module
        NoCard,      // find, select and read answer "no card"
        Unreadable,  // found and selected, but the read gets no answer
    };

    // Starts with the sample documents, present.
    IdCardModule();

    // Documents presented in turn, from the first; an empty list means no card.
    void setDocuments(std::vector<IdDocument> documents);
    void setState(CardState state);
    CardState state() const;
    // Successful reads so far.
    std::size_t reads() const;

    // The module's answer around a payload: 10 lead bytes, the payload, one
    // check byte.
    static Bytes moduleAnswer(const Bytes& payload);

private:
    Response present(const Request& r);
    Response read(bool withFingerprint);

    std::vector<IdDocument> documents_;
    std::size_t next_ = 0;
    std::size_t reads_ = 0;
    CardState state_ = CardState::Present;
};

}  // namespace ykvr
