#pragma once
// The reader's PIN pad: master and work keys downloaded by the host, and PIN
// entries. What the user types is scripted by the test: each entry request
// takes the next queued PinEntry (none queued: the entry times out).
//
// Blocking entries (0x0015, 0x0016, 0x001C PIN block; 0x000B, 0x0017 plain
// digits) are answered at once from the next entry. A non-blocking entry is
// started with 0x000C / 0x0018, polled with 0x000D / 0x0019 and cancelled
// with 0x000E / 0x001A.
//
// PIN block: byte 0 = 0x20 | number of digits, then the digits as nibbles,
// padded with 0xF nibbles to 8 bytes ("1234" -> 24 12 34 FF FF FF FF FF),
// enciphered in ECB mode with the active work key (8-byte key DES, 16-byte
// key two-key triple DES, 24-byte key three-key triple DES).

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Module.h"

namespace ykvr {

namespace code {
constexpr std::uint16_t kPinEntryPlain = 0x000B;
constexpr std::uint16_t kPinStart = 0x000C;
constexpr std::uint16_t kPinPoll = 0x000D;
constexpr std::uint16_t kPinCancel = 0x000E;
constexpr std::uint16_t kPinBlockEntry = 0x0015;
constexpr std::uint16_t kPinBlockEntry16 = 0x0016;
constexpr std::uint16_t kPinEntryPlain17 = 0x0017;
constexpr std::uint16_t kPinStart18 = 0x0018;
constexpr std::uint16_t kPinPoll19 = 0x0019;
constexpr std::uint16_t kPinCancel1A = 0x001A;
constexpr std::uint16_t kPinBlockEntryText = 0x001C;
constexpr std::uint16_t kPinActivateKey = 0x0094;
constexpr std::uint16_t kPinMasterKey = 0x0095;
constexpr std::uint16_t kPinWorkKey = 0x0096;
}  // namespace code

enum class PinEnd {
    Enter,    // the user confirmed: the answer carries the keys
    Cancel,   // status::kPinCancelled
    TimeOut,  // status::kPinTimeOut
};

// One scripted entry: the digit keys pressed and how the entry ends. For a
// non-blocking entry, pollsBeforeEnd polls answer status::kPinNotFinished
// (with the key count) before the end is reported.
struct PinEntry {
    std::string keys;
    PinEnd end = PinEnd::Enter;
    int pollsBeforeEnd = 0;
};

// An entry request as the host sent it. Blocking entries carry p3, seconds
// and p2 (p1 stays 0); non-blocking starts carry p1, p2 and p3 (seconds
// stays 0). prompt: the text bytes (empty for the plain blocking entries).
struct PinRequest {
    std::uint16_t code = 0;
    std::uint8_t seconds = 0;
    std::uint8_t p1 = 0;
    std::uint8_t p2 = 0;
    std::uint8_t p3 = 0;
    Bytes prompt;
};

class PinPadModule : public HandlerModule {
public:
    static constexpr std::size_t kMaxDigits = 14;  // what a PIN block holds

    PinPadModule();

    // --- script --------------------------------------------------------------
    // Entries are consumed in order. keys must be digits, at most 14 of
    // them (std::invalid_argument otherwise).
    void queueEntry(PinEntry entry);
    void type(const std::string& digits, int pollsBeforeEnd = 0);  // ends with Enter
    void cancelNext();   // an entry the user cancels
    void timeOutNext();  // an entry that times out
    std::size_t pendingEntries() const;
    void clearEntries();
    bool entryRunning() const;  // a non-blocking entry has been started and not ended

    // --- keys ----------------------------------------------------------------
    std::optional<Bytes> masterKey(std::uint8_t index) const;
    std::optional<Bytes> workKey(std::uint8_t master, std::uint8_t work) const;  // as sent (plain)
    std::optional<std::pair<std::uint8_t, std::uint8_t>> activeKeys() const;      // (master, work)

    // --- log -----------------------------------------------------------------
    std::vector<PinRequest> entryRequests() const;    // blocking entries and starts, in order
    std::vector<std::uint16_t> cancelRequests() const;  // codes of the cancel commands

private:
    struct Running {
        PinEntry entry;
        bool enciphered = false;
    };

    PinEntry takeEntry();                      // next queued, or a time-out
    const Bytes* activeWorkKeyLocked() const;  // nullptr without an active pair
    Response blockEntry(const Request& r);
    Response plainEntry(const Request& r);
    Response start(const Request& r);
    Response poll(const Request& r);

    std::deque<PinEntry> queue_;
    std::optional<Running> running_;
    std::map<std::uint8_t, Bytes> masterKeys_;
    std::map<std::pair<std::uint8_t, std::uint8_t>, Bytes> workKeys_;
    std::optional<std::pair<std::uint8_t, std::uint8_t>> active_;
    std::vector<PinRequest> requests_;
    std::vector<std::uint16_t> cancels_;
};

}  // namespace ykvr
