#pragma once
// Application cards of the virtual reader: contact CPU card images with
// invented data for the card-application readers, each an IsoCard with a
// CardApplet that answers the application's commands.
//
// - social-security cards, second and third generation (the third unlocks
//   its holder records only after an external authentication), and the
//   security module (a SAM) that computes the authentication cryptogram;
// - a health card (records of the directory "WS.SYS.DDF01");
// - PBOC debit cards that carry the account number in several ways.
//
// Every person, number and key here is invented. README.md ("Application
// cards") lists the data, the commands each card answers and its options.
//
// The factories return an IsoCard for CpuCardModule::insertCard(seat, card);
// the install helpers build a CpuCardModule holding only the application
// cards and add it to a VirtualReader. The cards write every APDU and its
// answer into an ApduLog when one is given in their options (the install
// helpers always give one). The reader's own command log shows them too: an
// APDU to seat s is command 0xC031 + 0x100 * s with the APDU as data.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CpuCard.h"
#include "VirtualReader.h"

namespace ykvr::appcards {

// Labels under which the cards log their APDUs.
inline constexpr const char* kSocialSecurityLabel = "social-security";
inline constexpr const char* kSecurityModuleLabel = "security-module";
inline constexpr const char* kHealthLabel = "health";
inline constexpr const char* kBankLabel = "bank";

struct ApduExchange {
    std::string card;  // the card's label
    Bytes apdu;
    Bytes response;  // data followed by SW1 SW2
};

// One key preparation (BF DE) the security module received.
struct KeyPreparation {
    std::uint8_t p1 = 0;  // level << 5 | key number
    Bytes data;
    Bytes response;
};

// APDUs the application cards received, in order. Thread-safe: the cards
// write from the device thread, tests read from theirs.
class ApduLog {
public:
    void record(const std::string& card, const Bytes& apdu, const Bytes& response);
    std::vector<ApduExchange> exchanges() const;
    std::vector<ApduExchange> exchanges(const std::string& card) const;
    // The APDUs to this card with this instruction byte.
    std::vector<Bytes> apdus(const std::string& card, std::uint8_t ins) const;
    // The BF DE commands of the security module.
    std::vector<KeyPreparation> keyPreparations() const;
    void clear();

private:
    mutable std::mutex mu_;
    std::vector<ApduExchange> exchanges_;
};

// How a card answers a SELECT that has response data: 61 xx and the FCI by
// GET RESPONSE, 90 00 without data, or 6A 82 (not found).
enum class SelectAnswer { MoreData, Ok, NotFound };

// --- social-security cards and the security module ---------------------------

enum class Generation { Second, Third };

// The key K of card and module (8 bytes): 13 57 9B DF 02 46 8A CE.
inline const Bytes kSocialSecurityKey{0x13, 0x57, 0x9B, 0xDF, 0x02, 0x46, 0x8A, 0xCE};
// The application name "sx1.sh." + GB2312 of 社会保障 (15 bytes).
inline const Bytes kSocialSecurityDfName{0x73, 0x78, 0x31, 0x2E, 0x73, 0x68, 0x2E, 0xC9,
                                         0xE7, 0xBB, 0xE1, 0xB1, 0xA3, 0xD5, 0xCF};
// ATRs: 16 bytes, 3B 6C 00 00 "YKS2" / "YKS3" 99 99 01 00 A1 B2 C3 D4 (the
// last 8 bytes are the card factor of the key preparation); the short one
// (option) is 5 bytes 3B 61 00 00 53.
Bytes socialSecurityAtr(Generation generation);
inline const Bytes kShortSocialSecurityAtr{0x3B, 0x61, 0x00, 0x00, 0x53};
// Holder data of the images.
inline const std::string kSocialSecurityCardNumber = "X99912345";
inline const std::string kSocialSecurityNumber = "999999199001011234";
inline const Bytes kSocialSecurityHolderName{0xB2, 0xE2, 0xCA, 0xD4};  // 测试 in GB2312
// The module: ATR 3B 68 00 00 "YKPSAM01", terminal number 99 99 01 00 00 42.
inline const Bytes kSecurityModuleAtr{0x3B, 0x68, 0x00, 0x00, 'Y', 'K', 'P', 'S', 'A', 'M', '0', '1'};
inline const Bytes kDefaultTerminalNumber{0x99, 0x99, 0x01, 0x00, 0x00, 0x42};

inline const Bytes kSocialSecurityRegion{0x99, 0x99, 0x01};

struct SocialSecurityOptions {
    std::uint8_t moduleVariant = 2;  // 1..3: last FCI byte; picks the cryptogram
    SelectAnswer select = SelectAnswer::MoreData;  // answer to SELECT by name
    bool shortAtr = false;                         // the 5-byte ATR
    Bytes region = kSocialSecurityRegion;          // first 3 data bytes of record 1 of EF05
    Bytes name = kSocialSecurityHolderName;        // GB2312, at most 30 bytes, space padded
    char sex = '1';                                // '1' or '2'
    // Record 7 of EF05 is 12 bytes long (10 data bytes): Le 0E gets 6C 0C.
    bool cardNumberWrongLength = false;
    Bytes key = kSocialSecurityKey;
    std::shared_ptr<ApduLog> log;
};

struct SecurityModuleOptions {
    // 1..3, the digit of "sx1" in the SELECT the module accepts. 0: 2, or
    // with installSocialSecurity the card's moduleVariant.
    std::uint8_t variant = 0;
    SelectAnswer select = SelectAnswer::MoreData;      // SELECT by name (MoreData or Ok)
    SelectAnswer selectDf01 = SelectAnswer::MoreData;  // SELECT DF01 (MoreData or Ok)
    Bytes terminalNumber = kDefaultTerminalNumber;     // READ BINARY 00 B0 96 00 06
    int acceptLevel = 3;        // the key-preparation level answered 90 00; others 6A 80
    bool refuseAll = false;     // every level 6A 80
    bool noCryptogram = false;  // 80 FA answers 90 00 without data
    Bytes key = kSocialSecurityKey;
    std::shared_ptr<ApduLog> log;
};

IsoCard socialSecurityCard(Generation generation, SocialSecurityOptions options = {});
IsoCard securityModule(SecurityModuleOptions options = {});

// --- health card -----------------------------------------------------------------

// 18 bytes: 3B 6E 00 00 "YKHC" 99 99 12 34 56 78 9A BC DE F0.
inline const Bytes kHealthAtr{0x3B, 0x6E, 0x00, 0x00, 'Y',  'K',  'H',  'C',  0x99,
                              0x99, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
// What the health-card reader makes of the image with its default options:
// "ABCD||ZHANG SAN|0123456789ABCDEF|20301231|HAN|CHN|TEST ROAD 1|999999000001|3B6E0000594B48439999123456789ABC|"
inline const std::string kHealthOutput =
    "ABCD||ZHANG SAN|0123456789ABCDEF|20301231|HAN|CHN|TEST ROAD 1|999999000001|3B6E0000594B48439999123456789ABC|";

struct HealthOptions {
    SelectAnswer select = SelectAnswer::MoreData;  // SELECT "WS.SYS.DDF01": 61 10, 90 00 or 6A 82
    unsigned missingRecord = 0;                    // this record answers 6A 83 (0: none)
    std::shared_ptr<ApduLog> log;
};

IsoCard healthCard(HealthOptions options = {});

// --- bank cards ------------------------------------------------------------------

enum class BankKind {
    Track2_19,             // 19 digits in track 2 of record 1 of SFI 1
    Track2_16,             // 16 digits the same way
    Track2InSecondRecord,  // record 1 of SFI 1 without track 2, record 2 with it
    AccountElementOnly,    // SFI 1 empty, 5A 0A in record 1 of SFI 2
    OddPosition5A0A,       // "5A0A" only across a byte boundary: no number
};

// ATR 3B 68 00 00 "YKPBOC01".
inline const Bytes kBankAtr{0x3B, 0x68, 0x00, 0x00, 'Y', 'K', 'P', 'B', 'O', 'C', '0', '1'};
// The account number a reader finds on the card ("" for OddPosition5A0A).
std::string bankNumber(BankKind kind);

struct BankOptions {
    bool getResponseSelects = false;  // both SELECTs answer 61 xx instead of 90 00
    bool wrongLengthFirst = false;    // READ RECORD with another Le than the record's: 6C LL
    std::shared_ptr<ApduLog> log;
};

IsoCard bankCard(BankKind kind, BankOptions options = {});

// --- installing a setup ----------------------------------------------------------

// A CpuCardModule holding only the application cards (every other seat
// empty), added to the reader last, so it answers seats 0 and 2 to 5 and,
// when a card is in it, seat 1, in place of modules installed before.
struct Setup {
    std::shared_ptr<CpuCardModule> seats;
    std::shared_ptr<ApduLog> log;  // shared by all cards of the setup
};

// The card in `seat` and the security module in seat 2 (for either
// generation; a second-generation read never talks to it).
Setup installSocialSecurity(VirtualReader& vr, Generation generation, unsigned seat = 0,
                            SocialSecurityOptions card = {}, SecurityModuleOptions module = {});
Setup installHealth(VirtualReader& vr, unsigned seat = 1, HealthOptions options = {});
Setup installBank(VirtualReader& vr, BankKind kind, unsigned seat = 0, BankOptions options = {});

// A CpuCardModule with every seat empty.
std::shared_ptr<CpuCardModule> emptySeats();

}  // namespace ykvr::appcards
