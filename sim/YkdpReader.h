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
//   0xB9 H                          card status: one byte (bits below)
//   0xB2 A 00 00 00 00              seat power on / device switch (A = 80 or 20..25)
//   0xB3 A 00 00 00 00              seat power off
//   0xB8 H                          automatic card ejection (accepted)
//   0x50 H mode                     activates the card in the field through
//                                   the front end (mode 1: field off first);
//                                   answers its UID; none: status 0x83
//   0xF0 H frame                    relays a PN532 information frame; the
//                                   answer is whatever the front end sent back
// Card-status byte: 0x01 a card in the contact seat, 0x10 that card
// powered; 0x02 a card in the front end's field, 0x20 that card activated.
// The byte is what setCardStatus() set, except that 0xB2 to address 0x20
// sets 0x10 when 0x01 is set and 0xB3 to address 0x20 or 0x80 clears 0x10.
//
// Status bytes: 0x00 success; 0x50 malformed data (wrong length, wrong
// header byte, unknown sub-function); 0x82 parameter out of range (memory
// range beyond 2048, remark longer than 255); 0x83 no card answered
// (0x50); 0xE0 unknown command code.
//
// Requests whose check byte is wrong, or bytes outside a frame, are dropped
// and noted; nothing is answered. A partial frame older than the stale
// timeout (500 ms) is discarded when new bytes arrive.
//
// All public members are thread-safe.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Pn532.h"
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
}  // namespace code

namespace status {
constexpr std::uint8_t kOk = 0x00;
constexpr std::uint8_t kMalformed = 0x50;
constexpr std::uint8_t kOutOfRange = 0x82;
constexpr std::uint8_t kNoCard = 0x83;
constexpr std::uint8_t kUnknownCommand = 0xE0;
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
}  // namespace ykdp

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
    std::vector<std::string> notes() const;  // dropped frames and packets, faults applied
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
    void note(std::string text) { notes_.push_back(std::move(text)); }
    void notifyObserver(const std::vector<std::size_t>& fresh, std::unique_lock<std::mutex>& lock);

    mutable std::mutex mu_;
    mutable std::condition_variable logged_;
    Pn532 frontEnd_;
    std::string version_ = "YKVR-DP PN532 V1.00";
    Bytes memory_;
    Bytes remark_;
    std::uint8_t cardStatus_ = 0;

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
