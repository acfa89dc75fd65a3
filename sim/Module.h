#pragma once
// Command handling of the virtual reader: a request as the device received
// it, the answer a handler produces, and the module interface through which
// device functions and card models plug into the device core.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "Wire.h"

namespace ykvr {

// Device status words used by the emulation (the reader's own status codes).
namespace status {
constexpr std::uint16_t kOk = 0x0000;
constexpr std::uint16_t kNoCard = 0x0200;
constexpr std::uint16_t kAddressOutOfRange = 0x020C;
constexpr std::uint16_t kQrError = 0x0305;
constexpr std::uint16_t kParameterError = 0x1002;
constexpr std::uint16_t kTimeOut = 0x1005;          // nothing happened in time (swipe, scan)
constexpr std::uint16_t kPinCancelled = 0x1006;     // the user cancelled the PIN entry
constexpr std::uint16_t kPinTimeOut = 0x1007;       // the PIN entry timed out
constexpr std::uint16_t kNoPinEntry = 0x1008;       // poll without a PIN entry in progress
constexpr std::uint16_t kPinNotFinished = 0x1009;   // the PIN entry is still running
constexpr std::uint16_t kKeyMissing = 0x100A;       // PIN pad key not downloaded / not active
constexpr std::uint16_t kMagStripeError = 0x100B;   // the swipe could not be read
constexpr std::uint16_t kNotSupported = 0x8000;
constexpr std::uint16_t kUnknownError = 0x8001;
// Answer to a malformed envelope (no exchange key, bad length or padding).
constexpr std::uint16_t kEnvelopeError = kUnknownError;
// Answer to a command that must travel enciphered but came in plain.
constexpr std::uint16_t kPlainRefused = kUnknownError;
}  // namespace status

struct Request {
    std::uint16_t code = 0;
    std::uint8_t sequence = 0;
    Bytes data;
    bool enciphered = false;  // arrived inside the enciphered envelope
};

struct Response {
    std::uint16_t status = status::kOk;
    Bytes data;

    static Response ok(Bytes d = {}) { return Response{status::kOk, std::move(d)}; }
    static Response error(std::uint16_t s, Bytes d = {}) { return Response{s, std::move(d)}; }
};

// A set of commands the device understands. The core asks every installed
// module, most recently added first, and the first that handles a code
// answers it. Modules are called from the device thread while tests call
// their setters from their own threads, so modules guard their own state.
class Module {
public:
    virtual ~Module() = default;
    virtual bool handles(std::uint16_t code) const = 0;
    virtual Response handle(const Request& request) = 0;
};

// A module built from a code -> handler map. Handlers run with the module's
// mutex held, so they may touch the module's state freely; accessors of a
// derived module take the same mutex through lock().
class HandlerModule : public Module {
public:
    using Handler = std::function<Response(const Request&)>;

    bool handles(std::uint16_t code) const override;
    Response handle(const Request& request) override;

protected:
    void on(std::uint16_t code, Handler handler) { handlers_[code] = std::move(handler); }
    std::unique_lock<std::mutex> lock() const { return std::unique_lock<std::mutex>(mu_); }

private:
    mutable std::mutex mu_;
    std::map<std::uint16_t, Handler> handlers_;  // filled at construction only
};

}  // namespace ykvr
