#pragma once
// The contactless front end of a YKDP reader: a PN532 as the host sees it
// through the reader's relay command 0xF0. The host sends one information
// frame; the front end answers with the bytes the chip sent back.
//
// Frames (no extended frames):
//   host -> chip   00 00 FF LEN LCS D4 cmd params DCS [00]
//                  LEN = bytes from D4 to the last parameter, LCS = -LEN,
//                  DCS = -(D4 + cmd + params) (all mod 256); the postamble
//                  00 may be there or not
//   chip -> host   ACK 00 00 FF 00 FF 00, then the response frame
//                  00 00 FF LEN LCS D5 (cmd+1) data DCS 00
// A frame that is not well formed (preamble, LEN/LCS, D4, DCS, stray bytes)
// is answered with the NACK frame 00 00 FF FF 00 00 and nothing is done. A
// well-formed frame with an unknown command or parameters the chip does not
// take (wrong count, unknown values) gets the ACK followed by the syntax
// error frame 00 00 FF 01 FF 7F 81 00.
//
// Commands:
//   32 item data   RFConfiguration. Item 01 (one data byte): bit 0 switches
//                  the field on or off; off drops the activated target and
//                  resets the card (Mifare authentication and transfer
//                  buffer lost). Other items: any data, accepted and
//                  ignored. Answer D5 33.
//   12 flags       SetParameters (one byte). Flag 0x10 turns the automatic
//                  RATS of InListPassiveTarget on. Answer D5 13.
//   4A 01 00 [UID] InListPassiveTarget, one type A target at 106 kbit/s
//                  (MaxTg 1 or 2, BrTy 00; other BrTy find nothing; a UID
//                  after BrTy limits the search to that card). Switches the
//                  field on. With a card: D5 4B 01 01 ATQA (high byte first)
//                  SAK UIDlen UID, followed by the ATS (from its length
//                  byte) when automatic RATS is on and the card is a
//                  processor card (ISO 14443-4). No card: D5 4B 00.
//   40 01 data     InDataExchange with target 1: D5 41 status [answer].
//   52 Tg          InRelease (Tg 00 or 01): the target is released and is
//                  found again by the next InListPassiveTarget. D5 53 00
//                  (another Tg: status 0x27).
//   04             GetGeneralStatus: D5 05 then, without an activated
//                  target, 00 00 00 00 (no error, no external field, no
//                  target, SAM status 00); with one, 00 00 01 01 00 00 00 00
//                  (one target: number 1, 106 kbit/s both ways, modulation
//                  type 00, then SAM status 00).
//   4E params      InPSL (at least one byte): D5 4F 00; the speed change is
//                  not modelled.
//
// InDataExchange (status byte first; 0x00 = the card's answer follows):
//   Mifare Classic card, commands as the card takes them:
//     60/61 block key(6) uid(4)  authenticate with key A/B; the UID must be
//                                 the card's
//     30 block                    read: 16 bytes
//     A0 block data(16)           write
//     A2 block data(4)            4-byte write: the 4 bytes replace the first
//                                 4 bytes of the block (the rest of the block
//                                 is kept), under the same rights as A0
//     C1/C0 block amount(4, LE)   increment / decrement into the transfer buffer
//     C2 block [4 bytes]          restore into the transfer buffer
//     B0 block                    transfer the buffer into the block
//   Processor card (after an activation with automatic RATS): every data
//   block is an APDU for the card; the answer is its response and SW1 SW2.
//   Status bytes:
//     0x01  time-out: the card does not answer (a processor card activated
//           without RATS; a Mifare card after a failed authentication, until
//           it is activated again)
//     0x07  the card's answer does not fit one response frame
//     0x10  invalid parameter: authentication without key and UID (fewer
//           than 8 bytes after the target number)
//     0x14  Mifare error: authentication failed (wrong key, wrong UID, block
//           beyond the card; the card then stays silent until activated
//           again), or the card refused a command with a NAK (no sector
//           open, access conditions, not a value block, value overflow,
//           nothing to transfer, block beyond the card, unknown command or
//           wrong length)
//     0x27  wrong context: no activated target, or a target other than 1
//
// Switches for tests (each covers the next `count` relayed frames, well
// formed or not, and takes precedence over the command; several switches
// armed one after the other apply in that order; kAlways repeats one until
// clearSwitches()):
//   ackThenError()      ACK followed by the error frame
//   errorOnly()         the error frame alone (8 bytes)
//   ackOnly()           the ACK frame alone (6 bytes)
//   nack()              the NACK frame
//   setTargetAnswer(d)  ACK and a well-formed response frame for the
//                       command with response data d (after D5 cmd+1; at
//                       most 253 bytes; a frame that is not well formed
//                       counts as command 00)
//   rawAnswer(bytes)    exactly these bytes (any relay check can be reached)
// A switched frame's command is not carried out.
//
// All public members are thread-safe.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ContactlessCard.h"
#include "CpuCard.h"
#include "MifareClassic.h"
#include "Wire.h"

namespace ykvr {

namespace pn532 {
constexpr std::uint8_t kHostToChip = 0xD4;
constexpr std::uint8_t kChipToHost = 0xD5;

namespace cmd {
constexpr std::uint8_t kGetGeneralStatus = 0x04;
constexpr std::uint8_t kSetParameters = 0x12;
constexpr std::uint8_t kRfConfiguration = 0x32;
constexpr std::uint8_t kInDataExchange = 0x40;
constexpr std::uint8_t kInListPassiveTarget = 0x4A;
constexpr std::uint8_t kInPsl = 0x4E;
constexpr std::uint8_t kInRelease = 0x52;
}  // namespace cmd

namespace status {
constexpr std::uint8_t kOk = 0x00;
constexpr std::uint8_t kTimeout = 0x01;
constexpr std::uint8_t kBufferTooSmall = 0x07;
constexpr std::uint8_t kInvalidParameter = 0x10;
constexpr std::uint8_t kMifareError = 0x14;
constexpr std::uint8_t kWrongContext = 0x27;
}  // namespace status

constexpr std::uint8_t kAutoRatsFlag = 0x10;

// The fixed frames.
const Bytes& ackFrame();    // 00 00 FF 00 FF 00
const Bytes& nackFrame();   // 00 00 FF FF 00 00
const Bytes& errorFrame();  // 00 00 FF 01 FF 7F 81 00
// 00 00 FF LEN LCS tfi payload DCS, then 00 when `postamble`. The payload
// (command or response code first) must not exceed 254 bytes.
Bytes informationFrame(std::uint8_t tfi, const Bytes& payload, bool postamble);
// What the chip sends for a command: ACK, then D5 (command + 1) data.
Bytes answerFor(std::uint8_t command, const Bytes& data);
}  // namespace pn532

// One relayed frame as the front end saw it.
struct Pn532Exchange {
    Bytes frame;                         // as received from the host
    std::optional<std::uint8_t> command; // nullopt when the frame was not well formed
    Bytes parameters;                    // the bytes after the command code
    Bytes answer;                        // every byte sent back
    std::string note;                    // switch applied, refusal, ...
};

class Pn532 {
public:
    static constexpr int kAlways = -1;

    // An empty field, the RF field off (InListPassiveTarget switches it
    // on), automatic RATS off.
    Pn532();

    // --- cards in the field (at most one type A card) ------------------------
    void placeMifare(MifareClassicCard card);
    void placeCpuCard(TypeACpuCard card);
    void removeCard();  // also drops the activated target
    bool cardPresent() const;
    // Runs edit on the card in the field (when it is of that kind) under the lock.
    void configureMifare(const std::function<void(MifareClassicCard&)>& edit);
    void configureCpuCard(const std::function<void(TypeACpuCard&)>& edit);

    // --- state ---------------------------------------------------------------
    bool fieldOn() const;
    bool autoRats() const;
    bool targetActive() const;
    std::uint8_t parameterFlags() const;  // last SetParameters byte

    // --- relay ---------------------------------------------------------------
    // One information frame from the host; returns the bytes to send back.
    Bytes relay(const Bytes& frame);
    // The reader's own activation (its command 0x50): optionally switches the
    // field off first, then activates as InListPassiveTarget without RATS.
    // Returns the UID, or nullopt when no card answers.
    std::optional<Bytes> activate(bool fieldOffFirst);

    // --- switches -------------------------------------------------------------
    void ackThenError(int count = 1);
    void errorOnly(int count = 1);
    void ackOnly(int count = 1);
    void nack(int count = 1);
    void setTargetAnswer(Bytes data, int count = 1);
    void rawAnswer(Bytes bytes, int count = 1);
    void clearSwitches();

    // --- log -------------------------------------------------------------------
    std::vector<Pn532Exchange> exchanges() const;
    std::vector<Pn532Exchange> exchanges(std::uint8_t command) const;
    void clearLog();

private:
    enum class SwitchKind { AckThenError, ErrorOnly, AckOnly, Nack, TargetAnswer, Raw };
    struct Switch {
        SwitchKind kind;
        Bytes bytes;
        int remaining;  // kAlways or > 0
    };
    enum class Target { None, Active, Protocol };

    void arm(SwitchKind kind, Bytes bytes, int count);
    Bytes switched(const Switch& s, std::optional<std::uint8_t> command, std::string& note) const;
    Bytes execute(std::uint8_t command, const Bytes& params, std::string& note);
    Bytes listTarget(const Bytes& params, std::string& note);
    Bytes dataExchange(const Bytes& params, std::string& note);
    Bytes mifareCommand(const Bytes& c, std::string& note);
    bool anyCard() const { return mifare_.has_value() || cpu_.has_value(); }
    void dropTarget();
    void fieldOff();
    // Activation shared by InListPassiveTarget and the reader's 0x50.
    bool select(bool rats);

    mutable std::mutex mu_;
    std::optional<MifareClassicCard> mifare_;
    std::optional<TypeACpuCard> cpu_;
    bool field_ = false;
    std::uint8_t flags_ = 0;
    Target target_ = Target::None;
    bool quiet_ = false;  // a Mifare card after a failed authentication
    std::deque<Switch> switches_;
    std::vector<Pn532Exchange> log_;
};

}  // namespace ykvr
