#pragma once
// The device core of the virtual reader. It consumes the request byte stream
// as it arrives, takes complete frames out of it, hands each command to the
// installed modules (or unwraps the enciphered envelope first) and produces
// the answer frames. Everything received is logged; faults can be injected
// for the next command(s). The core is transport-free: a pseudo-terminal
// (PtyReader) or a USB double feeds it bytes and sends its replies.
//
// All public members are thread-safe.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Cipher.h"
#include "DeviceModule.h"
#include "LcdModule.h"
#include "MagStripeModule.h"
#include "Module.h"
#include "PinPadModule.h"
#include "QrModule.h"
#include "Wire.h"

namespace ykvr {

// One command as the device received it.
struct LoggedCommand {
    std::uint16_t code = 0;
    std::uint8_t sequence = 0;
    Bytes data;
    bool enciphered = false;              // came inside the envelope (0x0064)
    std::optional<std::uint16_t> status;  // status answered; nullopt when nothing was answered
};

// What the transport has to do for one received frame: wait `delay`, send
// `bytes` (paced `perByte` apart when that is set), then close the line if
// `hangUp` is set.
struct Reply {
    Bytes bytes;                          // to send (may be empty with hangUp)
    std::chrono::milliseconds delay{0};    // wait this long before sending
    std::chrono::milliseconds perByte{0};  // trickle: each byte this long after the one before
                                           // (the first this long after `delay`); 0 sends at once
    bool hangUp = false;                   // close the line once `bytes` are sent
};

enum class Garbage {
    NotAFrame,  // bytes that do not begin with a start byte
    BadCheck,   // the right answer frame with a wrong check byte
};

class VirtualReader {
public:
    static constexpr int kAlways = -1;  // fault count: until clearFaults()

    VirtualReader();

    // --- device functions and extension ------------------------------------
    DeviceModule& device() { return *device_; }
    // The peripherals, installed with the device module (modules added
    // later take precedence over them too).
    LcdModule& lcd() { return *lcd_; }
    PinPadModule& pinPad() { return *pinPad_; }
    MagStripeModule& magStripe() { return *magStripe_; }
    QrModule& qr() { return *qr_; }
    // Installs a module; later modules take precedence over earlier ones
    // (and over the device module) for the codes they handle.
    void addModule(std::shared_ptr<Module> module);

    // --- byte stream ---------------------------------------------------------
    // Feeds received bytes; returns one Reply per complete frame that is to
    // be answered (nothing for dropped frames or a silenced device).
    std::vector<Reply> receive(const std::uint8_t* p, std::size_t n);
    std::vector<Reply> receive(const Bytes& bytes) { return receive(bytes.data(), bytes.size()); }
    // A partial frame older than this when new bytes arrive is discarded
    // (default 500 ms), so a torn request cannot swallow the next one.
    void setStaleFrameTimeout(std::chrono::milliseconds t);

    // --- enciphered envelope -------------------------------------------------
    // 0x0063 hands out a fresh random key per request unless a fixed one is set.
    void setExchangeKey(const DesKey& key);
    void useRandomExchangeKey();
    std::optional<DesKey> lastExchangeKey() const;
    // Codes in this set are refused (status::kPlainRefused) when they arrive
    // in plain; inside the envelope they are carried out.
    void requireEnciphered(std::set<std::uint16_t> codes);

    // --- log -----------------------------------------------------------------
    // Commands in arrival order. An enciphered command appears as the outer
    // 0x0064 followed by the inner command (enciphered = true).
    std::vector<LoggedCommand> commands() const;
    std::vector<LoggedCommand> commands(std::uint16_t code) const;
    std::size_t count(std::uint16_t code) const;
    std::optional<LoggedCommand> lastCommand() const;
    Bytes received() const;                 // every byte received
    Bytes sent() const;                     // every byte sent (garbage included)
    std::vector<std::string> notes() const;  // dropped frames, skipped noise, faults applied
    void clearLog();
    // Waits until at least n commands are in the log; false on timeout.
    bool waitForCommands(std::size_t n, std::chrono::milliseconds timeout) const;
    // Called (outside the lock, on the device thread) for every logged command.
    void setObserver(std::function<void(const LoggedCommand&)> observer);

    // --- fault injection (each takes effect from the next frame on) ----------
    // Counts are frames; kAlways keeps the fault until clearFaults().
    // Precedence when several are armed: hang-up, silence, status (next N),
    // status for a code, then garbage / wrong sequence, which spoil the
    // answer of a command that was carried out, then cut / hang-up mid-answer,
    // which shorten the (possibly spoilt) answer, and delay / trickle, which
    // hold it back.
    void silence(int count = 1);                       // no answer, command not carried out
    void failNext(std::uint16_t status, int count = 1, Bytes data = {});
    // Every command with this code answers `status` (with `data`) instead of
    // being carried out; inside the envelope the enciphered answer carries it.
    void failCode(std::uint16_t code, std::uint16_t status, Bytes data = {});
    void garbleNext(Garbage kind, int count = 1);
    void wrongSequenceNext(int count = 1);
    void delayAnswers(std::chrono::milliseconds delay, int count = kAlways);
    void hangUpAtNext();  // the transport closes the line when the next frame arrives
    // The answer's bytes go out one at a time, `perByte` apart, so a whole
    // answer can take longer than the host waits although no gap is long.
    void trickleNext(std::chrono::milliseconds perByte, int count = 1);
    // Only the first `bytesSent` bytes of the answer frame are sent, the rest
    // never (the command is carried out).
    void cutAnswerNext(std::size_t bytesSent, int count = 1);
    // The command is carried out, the first `bytesSent` bytes of its answer
    // are sent and then the transport closes the line.
    void hangUpMidAnswerNext(std::size_t bytesSent);
    void clearFaults();

private:
    struct CountedFault {
        int remaining = 0;
        bool take();  // consumes one use; false when not armed
    };

    std::optional<Reply> process(const RequestFrame& frame, std::vector<std::size_t>& fresh);
    Response dispatch(const Request& request, std::vector<std::size_t>& fresh);
    Response openEnvelope(const Request& outer, std::vector<std::size_t>& fresh);
    std::size_t log(const Request& r, std::vector<std::size_t>& fresh);
    void note(std::string text);

    mutable std::mutex mu_;
    mutable std::condition_variable logged_;
    std::shared_ptr<DeviceModule> device_;
    std::shared_ptr<LcdModule> lcd_;
    std::shared_ptr<PinPadModule> pinPad_;
    std::shared_ptr<MagStripeModule> magStripe_;
    std::shared_ptr<QrModule> qr_;
    std::vector<std::shared_ptr<Module>> modules_;

    FrameDecoder decoder_;
    std::chrono::steady_clock::time_point lastByte_{};
    std::chrono::milliseconds staleAfter_{500};

    std::mt19937 rng_;
    std::optional<DesKey> fixedKey_;
    std::optional<DesKey> lastKey_;
    std::set<std::uint16_t> encipheredOnly_;

    std::vector<LoggedCommand> log_;
    Bytes received_, sent_;
    std::vector<std::string> notes_;
    std::function<void(const LoggedCommand&)> observer_;

    CountedFault silence_, status_, garbage_, wrongSeq_, delay_, hangUp_, trickle_, cut_, hangUpMid_;
    std::uint16_t statusValue_ = 0;
    Bytes statusData_;
    Garbage garbageKind_ = Garbage::NotAFrame;
    std::chrono::milliseconds delayValue_{0};
    std::chrono::milliseconds trickleValue_{0};
    std::size_t cutAt_ = 0;
    std::size_t hangUpMidAt_ = 0;
    std::map<std::uint16_t, Response> codeFaults_;
};

}  // namespace ykvr
