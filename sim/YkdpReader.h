#pragma once
// The device core of a virtual YKDP reader (frames in YkdpWire.h) with a
// PN532 contactless front end (Pn532.h). Like VirtualReader it is
// transport-free: a pseudo-terminal (YkdpPtyReader) feeds it the serial byte
// stream, the USB double feeds it USB packets, and both send its replies.
//
// Commands (data after the code; "H" is the header 80 00 00 00 00):
//   0xB0 H                          version text
//   0xB7 80 00 00 off16 len16       read the configuration memory (2048
//                                   bytes; serial number at 0x0190, 16 bytes)
//   0xB6 80 00 00 off16 bytes       write it
//   0x05 H 00                       remark: answers the remark bytes
//   0x05 H 01 bytes                 remark: stores the bytes (at most 255)
//   0xB4 H 00 n                     beep, n the duration byte (logged only)
//   0xDD H v                        voice prompt v
//   0xDF H                          clear the display
//   display, voice, PIN pad, keyboard and magnetic head: YkdpPeripherals.h
//                                   (0xDE, 0xDF, 0x53, 0xDD, 0x42..0x45, 0x40,
//                                   0xB4 with a mode byte, 0xAB..0xAF, 0x01..0x04,
//                                   0xCC, 0x02, 0xEE)
//   0xB9 H                          card status: one byte (bits below)
//   0xB2 A 00 00 00 00              seat power on / device switch (A = 80 or 20..25)
//   0xB3 A 00 00 00 00              seat power off
//   0xB8 H                          automatic card ejection (accepted)
//   0x50 H mode                     activates the card in the field through
//                                   the front end (mode 1: field off first);
//                                   answers its UID; none: status 0x83
//   0xF0 H frame                    relays a PN532 information frame; the
//                                   answer is whatever the front end sent back
//   0x20 A 00 00 00 00 [p]          resets the card in contact seat A (A = 20
//                                   user seat, 21..25 security-module seats
//                                   1..5; p any parameter byte): answers the ATR
//   0x21 A 00 00 00 00 block        a block for the card in seat A (below)
//   0x60..0x80 memory-card commands for the card in the user seat (below)
// Card-status byte: 0x01 a card in the contact seat, 0x10 that card
// powered; 0x02 a card in the front end's field, 0x20 that card activated.
// The byte is what setCardStatus() set, except that 0xB2 or 0x20 to address
// 0x20 sets 0x10 when 0x01 is set, 0xB3 to address 0x20 or 0x80 clears
// 0x10, and putting a card into the user seat sets 0x01 and clears 0x10
// (taking it out clears both).
//
// Contact seats. Seat index 0 is the user seat (address 0x20), 1..5 the
// security-module seats (0x21..0x25); the user seat holds a processor card
// (IsoCard) or a memory card, the module seats processor cards. A card put
// in is not powered; 0x20 powers it and resets it (file system back to the
// MF, block numbering back to 0), so does 0xB2 for a card not yet powered;
// 0xB3 powers it off (a memory card forgets its verifications; 0xB3 to
// 0x80 acts on the user seat). 0x20 and 0x21 answer 0x86 for an empty seat
// and 0x8B for a card that does not answer: a memory card, or a processor
// card that is not powered (0x21).
//
// Blocks (both ways): NAD PCB LEN INF[LEN] EDC, EDC the XOR of the bytes
// before it. The card answers with the NAD's nibbles swapped (00 stays 00):
//   I-block (PCB 0x00 / 0x40, 0x20 more to come): the INF bytes are an APDU
//     for the IsoCard (chained blocks are gathered first; each is
//     acknowledged with an R-block); the answer is an I-block with the
//     card's response (data, SW1 SW2, so 61xx and 6Cxx come as the card
//     gives them) and the card's own N(S): 0x00 after a reset, then 0x40,
//     0x00, ... A response longer than 254 bytes is chained: the card sends
//     254 bytes with PCB | 0x20 and the next part when the host asks with an
//     R-block whose N(R) is the card's next N(S). The host's N(S) is not
//     checked (its numbering runs on across resets).
//   R-block (0x80 | N(R) << 4): the next part of a chained answer, else the
//     last I-block again.
//   S-block: RESYNCH 0xC0 -> 0xE0 (numbering back to 0), IFS 0xC1 -> 0xE1
//     with the same INF, ABORT 0xC2 -> 0xE2 (chains dropped).
//   A block whose EDC is wrong is answered with the R-block 0x81 | N(R) << 4
//   (N(R) the N(S) the card expects next), a LEN that does not fit or an
//   unknown S-block with 0x82 | N(R) << 4; the APDU is not carried out.
// All these answers have status 0x00.
//
// Memory cards in the user seat. Data: family 00 segment address16, then
// length16 (reads) or the bytes (writes); the segment byte is 00 but for the
// AT88SC102. Family 79 SLE4442, 77 SLE4428, 72 AT88SC102, 60..66 AT24Cxx
// (the size of the type byte: 60 256, 61 512, 62 1024, 63 2048, 64 4096,
// 65 8192, 66 65536 bytes; any 24Cxx chip answers any of them).
//   SLE4442 (79): 61 read, 60 write (verified, no protected byte), 64 verify
//     (3 code bytes, address not used), 65 the 3 code bytes (00 00 00 unless
//     verified; length not used), 66 change code (3 bytes, verified), 67
//     security memory (error counter byte, attempts left as bits from bit 0:
//     3 -> 07, then the code as 65 gives it; 4 bytes), 74 protection memory
//     (4 bytes, bit 1 = byte writable, byte 0's bit 7 = address 0), 75 write
//     protection memory (address < 32: protects the bytes equal to memory).
//   SLE4428 (77): 61 read, 60 write, 64 verify (2 bytes), 67 security memory
//     (counter byte, 8 attempts -> FF, then the code; 3 bytes), 6D protect
//     bytes equal to the data, 6E read with protection: per byte the data
//     byte then 00 (protected) or 01, 6F write and protect. Address 1021 is
//     the counter byte, 1022..1023 the code (00 00 unless verified) in main
//     memory: 60 at 1022..1023 changes the code (verified); 1021 is refused.
//   AT24Cxx (60..66): 61 read, 62 write; beyond the chip reads give FF and
//     writes change nothing (status 00).
//   AT88SC102 (72): segments 0 (0..21), 1 (22..91), 2 (92..177); the range
//     must lie in the segment named. 61 read (the security code at 10..11
//     and the erase keys at 86..91 and 156..159 read 00 unless the security
//     code is verified; 12 is the attempts byte, bits 7..4 set as attempts
//     are left, low nibble F; 160..175 the erase counter, one bit set per
//     erase left), 60 write (security code verified; memory &= data; not at
//     0..1, 10..12, 86..91, 156..175), 76 erase to FF (security code, or the
//     zone's erase key for a range inside application zone 1 or 2; erasing
//     zone 2 uses an erase), 64 verify the security code (address 10, 2
//     bytes), 68 verify an erase key (address 86 / 6 bytes, 156 / 4 bytes),
//     66 write a code or key (address 10, 86 or 156; security code
//     verified), 80 (72 00 00 00 00 v) and 73 (72 00 00 00 C2) accepted,
//     not modelled.
//   A card of another family (or a processor card) in the seat: reads (61,
//   6E, 74) answer FF bytes, writes (60, 62, 6D, 6F, 75) answer 00 and
//   change nothing, the others answer 0x04.
//
// Status bytes: 0x00 success; 0x04 the card does not speak the command's
// protocol; 0x29 no attempt left (the code is not compared); 0x2A wrong
// code or key; 0x50 malformed data (wrong length, wrong header byte,
// unknown sub-function); 0x81 write refused (not verified, protected or
// fixed byte, no erase left); 0x82 parameter out of range (memory range
// beyond 2048, remark longer than 255, a family byte or address the command
// does not take); 0x83 no card answered (0x50); 0x86 no card in the seat;
// 0x8B the card does not answer; 0x90 address beyond the card or segment;
// 0xE0 unknown command code.
//
// Requests whose check byte is wrong, or bytes outside a frame, are dropped
// and noted; nothing is answered. A partial frame older than the stale
// timeout (500 ms) is discarded when new bytes arrive.
//
// All public members are thread-safe.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CpuCard.h"
#include "MemoryCard.h"
#include "Pn532.h"
#include "YkdpPeripherals.h"
#include "VirtualReader.h"  // Reply
#include "YkdpWire.h"

namespace ykvr {

namespace ykdp {
namespace code {
constexpr std::uint8_t kRemark = 0x05;
constexpr std::uint8_t kCard = 0x50;
constexpr std::uint8_t kVersion = 0xB0;
constexpr std::uint8_t kSeatOn = 0xB2;
constexpr std::uint8_t kSeatOff = 0xB3;
constexpr std::uint8_t kBeep = 0xB4;
constexpr std::uint8_t kWriteMemory = 0xB6;
constexpr std::uint8_t kReadMemory = 0xB7;
constexpr std::uint8_t kAutoEject = 0xB8;
constexpr std::uint8_t kCardStatus = 0xB9;
constexpr std::uint8_t kVoice = 0xDD;
constexpr std::uint8_t kLcdClear = 0xDF;
constexpr std::uint8_t kFrontEnd = 0xF0;
constexpr std::uint8_t kSeatReset = 0x20;
constexpr std::uint8_t kSeatBlock = 0x21;
// Memory cards (family byte in the data).
constexpr std::uint8_t kMemWrite = 0x60;
constexpr std::uint8_t kMemRead = 0x61;
constexpr std::uint8_t kEepromWrite = 0x62;
constexpr std::uint8_t kMemVerify = 0x64;
constexpr std::uint8_t kMemReadCode = 0x65;
constexpr std::uint8_t kMemChangeCode = 0x66;
constexpr std::uint8_t kMemSecurity = 0x67;
constexpr std::uint8_t kMemVerifyEraseKey = 0x68;
constexpr std::uint8_t kMemProtectCompare = 0x6D;
constexpr std::uint8_t kMemReadProtected = 0x6E;
constexpr std::uint8_t kMemWriteProtect = 0x6F;
constexpr std::uint8_t kMemPersonalise = 0x73;
constexpr std::uint8_t kMemReadProtection = 0x74;
constexpr std::uint8_t kMemWriteProtection = 0x75;
constexpr std::uint8_t kMemErase = 0x76;
constexpr std::uint8_t kMemFuse = 0x80;
}  // namespace code

namespace family {
constexpr std::uint8_t kSle4442 = 0x79;
constexpr std::uint8_t kSle4428 = 0x77;
constexpr std::uint8_t kAt88Sc102 = 0x72;
constexpr std::uint8_t kEepromFirst = 0x60;  // AT24Cxx type bytes 60..66
constexpr std::uint8_t kEepromLast = 0x66;
}  // namespace family

namespace status {
constexpr std::uint8_t kOk = 0x00;
constexpr std::uint8_t kMalformed = 0x50;
constexpr std::uint8_t kOutOfRange = 0x82;
constexpr std::uint8_t kNoCard = 0x83;  // nothing answered in the field (0x50)
constexpr std::uint8_t kUnknownCommand = 0xE0;
constexpr std::uint8_t kWrongCardType = 0x04;
constexpr std::uint8_t kNoAttemptsLeft = 0x29;
constexpr std::uint8_t kWrongCode = 0x2A;
constexpr std::uint8_t kWriteRefused = 0x81;
constexpr std::uint8_t kSeatEmpty = 0x86;
constexpr std::uint8_t kCardSilent = 0x8B;
constexpr std::uint8_t kAddressOutOfRange = 0x90;
}  // namespace status

namespace card {
constexpr std::uint8_t kContactPresent = 0x01;
constexpr std::uint8_t kFieldPresent = 0x02;
constexpr std::uint8_t kContactPowered = 0x10;
constexpr std::uint8_t kFieldActive = 0x20;
}  // namespace card

constexpr std::size_t kMemorySize = 2048;
constexpr std::size_t kSerialOffset = 0x0190;
constexpr std::size_t kSerialSize = 16;
constexpr std::size_t kMaxRemark = 255;

constexpr unsigned kContactSeats = 6;  // seat index = address - 0x20
constexpr unsigned kUserSeat = 0;
constexpr unsigned kFirstSam = 1;
constexpr unsigned kLastSam = 5;
constexpr std::size_t kMaxBlockInf = 254;  // longer card answers are chained

// XOR of the bytes (the block check byte over NAD, PCB, LEN and INF).
std::uint8_t blockCheck(const Bytes& bytes);
// NAD PCB LEN INF EDC (INF of at most 255 bytes, else std::length_error).
Bytes block(std::uint8_t nad, std::uint8_t pcb, const Bytes& inf);
}  // namespace ykdp

// An APDU a card in a contact seat carried out, with its answer (data, SW1 SW2).
struct SeatApdu {
    unsigned seat = 0;  // seat index, 0..5
    Bytes apdu;
    Bytes response;
};

// One command as the device received it.
struct YkdpCommand {
    std::uint8_t code = 0;
    Bytes data;
    std::optional<std::uint8_t> status;  // nullopt when nothing was answered
    Bytes answer;                        // answer data sent with the status
    bool usb = false;                    // arrived in USB packets
};

class YkdpReader {
public:
    static constexpr int kAlways = -1;

    // Version "YKVR-DP PN532 V1.00", serial number "YKVRDP0000000001",
    // configuration memory 0xFF but for the serial number, empty remark,
    // card status 0, an empty field.
    YkdpReader();

    // --- device state ----------------------------------------------------------
    Pn532& frontEnd() { return frontEnd_; }
    // Display, keypad and magnetic head (YkdpPeripherals.h): they answer
    // their commands before the core does.
    YkdpPeripherals& peripherals() { return peripherals_; }
    LcdModule& lcd() { return peripherals_.lcd(); }
    PinPadModule& pinPad() { return peripherals_.pinPad(); }
    MagStripeModule& magStripe() { return peripherals_.magStripe(); }
    void setVersion(const std::string& text);
    // The first 16 bytes of text, filled up with 0x00, at 0x0190 of the memory.
    void setSerialNumber(const std::string& text);
    std::string serialNumber() const;  // the 16 bytes at 0x0190, up to the first 0x00
    void setRemark(const Bytes& remark);  // at most 255 bytes (else std::length_error)
    Bytes remark() const;
    void setCardStatus(std::uint8_t status);
    std::uint8_t cardStatus() const;
    // Writes bytes into the configuration memory (std::out_of_range beyond it).
    void setMemory(std::size_t offset, const Bytes& bytes);
    Bytes memory() const;  // all 2048 bytes

    // --- contact seats (index 0 user seat, 1..5 module seats; std::out_of_range
    // beyond). Putting a card into the user seat or taking it out sets or
    // clears 0x01 (and clears 0x10) of the card-status byte. -----------------
    // A processor card, not powered; in seat 0 it takes out a memory card.
    void insertCpuCard(unsigned seat, IsoCard card);
    // The sample of the chip (makeMemoryCard) or a card of one's own into the
    // user seat, in place of its processor card; a null card empties the seat.
    void insertMemoryCard(MemoryChip chip);
    void insertMemoryCard(std::unique_ptr<MemoryCard> card);
    void removeCard(unsigned seat);
    bool hasCard(unsigned seat) const;   // a processor or memory card
    bool powered(unsigned seat) const;   // a processor card powered by 0x20 / 0xB2
    // Runs edit on the processor card in the seat (if any) under the lock.
    void configureCard(unsigned seat, const std::function<void(IsoCard&)>& edit);
    std::optional<MemoryChip> memoryChip() const;  // the memory card in the user seat
    Bytes memoryCardImage() const;                 // its main memory; empty without one
    // Runs fn on the memory card if it is of this class; false otherwise.
    template <class Card>
    bool inspectAs(const std::function<void(Card&)>& fn) {
        std::lock_guard<std::mutex> g(mu_);
        auto* card = dynamic_cast<Card*>(memoryCard_.get());
        if (card == nullptr) return false;
        fn(*card);
        return true;
    }

    // --- transports --------------------------------------------------------------
    // Serial: feeds received bytes; one Reply per frame answered.
    std::vector<Reply> receive(const std::uint8_t* p, std::size_t n);
    std::vector<Reply> receive(const Bytes& bytes) { return receive(bytes.data(), bytes.size()); }
    // USB: one packet (normally 254 bytes). A completed request is answered
    // with its answer frame cut into packets (ykdp::packetStream).
    std::vector<Reply> receivePacket(const std::uint8_t* p, std::size_t n);
    std::vector<Reply> receivePacket(const Bytes& packet) { return receivePacket(packet.data(), packet.size()); }
    void setStaleFrameTimeout(std::chrono::milliseconds t);

    // --- log ------------------------------------------------------------------------
    std::vector<YkdpCommand> commands() const;
    std::vector<YkdpCommand> commands(std::uint8_t code) const;
    std::size_t count(std::uint8_t code) const;
    std::optional<YkdpCommand> lastCommand() const;
    Bytes received() const;  // every byte (serial) or packet byte (USB) received
    Bytes sent() const;      // every byte sent
    std::vector<std::string> notes() const;  // dropped frames and packets, faults applied, refused blocks
    // The APDUs the processor cards in the contact seats carried out.
    std::vector<SeatApdu> apdus() const;
    std::vector<SeatApdu> apdus(unsigned seat) const;
    void clearLog();
    bool waitForCommands(std::size_t n, std::chrono::milliseconds timeout) const;
    // Called (outside the lock, on the transport's thread) for every logged command.
    void setObserver(std::function<void(const YkdpCommand&)> observer);

    // --- faults (from the next frame on; kAlways until clearFaults()) -----------
    // Precedence: silence, status (next N), status for a code; garbling
    // spoils the answer of a command that was carried out.
    void silence(int count = 1);                                  // no answer, not carried out
    void failNext(std::uint8_t status, int count = 1, Bytes data = {});  // answer status and data
    void failCode(std::uint8_t code, std::uint8_t status, Bytes data = {});
    void garbleNext(int count = 1);                               // answer with a wrong check byte
    void clearFaults();

private:
    struct CountedFault {
        int remaining = 0;
        bool take();
    };
    struct Answer {
        std::uint8_t status = ykdp::status::kOk;
        Bytes data;
    };

    std::optional<Bytes> process(const ykdp::Frame& frame, bool usb, std::vector<std::size_t>& fresh);
    Answer dispatch(std::uint8_t code, const Bytes& data);
    Answer memoryRead(const Bytes& d) const;
    Answer memoryWrite(const Bytes& d);

    // A contact seat: its processor card and the T=1 state of the card.
    struct ContactSeat {
        std::optional<IsoCard> card;
        bool powered = false;
        std::uint8_t cardNs = 0;     // N(S) of the card's next I-block
        std::uint8_t expectNs = 0;   // N(S) the card expects from the host
        Bytes chainIn;               // INF of a chained command so far
        Bytes chainOut;              // rest of a chained answer
        std::uint8_t answerNad = 0;  // NAD of the chained answer
        Bytes lastBlock;             // the last I-block the card sent
    };
    static void restart(ContactSeat& seat);
    void powerOn(unsigned seat);
    void powerOff(unsigned seat);
    Answer seatReset(const Bytes& d);
    Answer seatBlock(const Bytes& d);
    Bytes cardBlock(ContactSeat& seat, std::uint8_t nad);
    Answer memoryCommand(std::uint8_t code, const Bytes& d);
    ContactSeat& seatAt(unsigned seat);
    const ContactSeat& seatAt(unsigned seat) const;
    void note(std::string text) { notes_.push_back(std::move(text)); }
    void notifyObserver(const std::vector<std::size_t>& fresh, std::unique_lock<std::mutex>& lock);

    mutable std::mutex mu_;
    mutable std::condition_variable logged_;
    Pn532 frontEnd_;
    YkdpPeripherals peripherals_;
    std::string version_ = "YKVR-DP PN532 V1.00";
    Bytes memory_;
    Bytes remark_;
    std::uint8_t cardStatus_ = 0;
    std::array<ContactSeat, ykdp::kContactSeats> seats_;
    std::unique_ptr<MemoryCard> memoryCard_;  // in the user seat
    std::vector<SeatApdu> apdus_;

    ykdp::FrameStream stream_;
    ykdp::PacketAssembler assembler_;
    std::chrono::steady_clock::time_point lastByte_{}, lastPacket_{};
    std::chrono::milliseconds staleAfter_{500};

    std::vector<YkdpCommand> log_;
    Bytes received_, sent_;
    std::vector<std::string> notes_;
    std::function<void(const YkdpCommand&)> observer_;

    CountedFault silence_, status_, garble_;
    std::uint8_t statusValue_ = 0;
    Bytes statusData_;
    std::map<std::uint8_t, Answer> codeFaults_;
};

}  // namespace ykvr
