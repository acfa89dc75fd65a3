/*
 * Implements the device core around one mutex. receive() feeds the bytes to the frame decoder, and
 * for each whole frame process() logs the command, applies the armed faults in a fixed order and
 * builds the answer frame from dispatch(). dispatch() answers the key exchange itself, hands the
 * envelope to openEnvelope(), which logs and dispatches the inner request, or else asks the
 * modules, newest first. The indices of the commands logged during one receive() call are gathered
 * in `fresh`, so that waiters are woken and the observer is called once the frames are done. The
 * fault setters arm CountedFault counters, and each armed fault consumes one count per frame.
 */
#include "VirtualReader.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace ykvr {

namespace {

// Four uppercase hex digits, for example 0x0064 -> "0064".
std::string codeText(std::uint16_t code) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", code);
    return b;
}

// Only the low 16 bits of v are written, high byte first, for example 0x0103 -> 01 03.
void putBe16(Bytes& b, std::size_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}

// Largest answer data that still fits a frame after envelope, padding and header.
constexpr std::size_t kMaxAnswerData = 0xFFFF - 3 - 2 - 8 - 16;

// Bytes that cannot be taken for an answer frame: the first one is no start byte.
const Bytes kNoise = {0x5A, 0xA5, 0x00, 0x13, 0x37, 0xC3, 0x3C, 0x99};

}  // namespace

// A negative count such as kAlways is never decremented, so the fault stays armed; a positive
// count reaches 0 and the fault disarms.
bool VirtualReader::CountedFault::take() {
    if (remaining == 0) return false;
    if (remaining > 0) --remaining;
    return true;
}

VirtualReader::VirtualReader()
    : device_(std::make_shared<DeviceModule>()),
      lcd_(std::make_shared<LcdModule>()),
      pinPad_(std::make_shared<PinPadModule>()),
      magStripe_(std::make_shared<MagStripeModule>()),
      qr_(std::make_shared<QrModule>()),
      rng_(std::random_device{}()) {
    // The order matters because dispatch() searches from the back, so qr_ is asked before
    // magStripe_, and so on down to device_.
    modules_ = {device_, lcd_, pinPad_, magStripe_, qr_};
}

void VirtualReader::addModule(std::shared_ptr<Module> module) {
    std::lock_guard<std::mutex> g(mu_);
    // A null module is ignored. An appended module is searched first, so it overrides every
    // earlier one.
    if (module) modules_.push_back(std::move(module));
}

void VirtualReader::setStaleFrameTimeout(std::chrono::milliseconds t) {
    std::lock_guard<std::mutex> g(mu_);
    staleAfter_ = t;
}

std::vector<Reply> VirtualReader::receive(const std::uint8_t* p, std::size_t n) {
    std::vector<Reply> replies;
    std::vector<LoggedCommand> forObserver;
    std::function<void(const LoggedCommand&)> observer;
    {
        std::lock_guard<std::mutex> g(mu_);
        const auto now = std::chrono::steady_clock::now();
        // Staleness is measured from the previous call's bytes. With the default of 500 ms, a
        // partial frame followed by bytes 600 ms later is discarded before the new bytes are
        // decoded.
        if (decoder_.pending() > 0 && now - lastByte_ > staleAfter_) {
            note("discarded " + std::to_string(decoder_.pending()) + " byte(s) of a stale partial frame");
            decoder_.reset();
        }
        lastByte_ = now;
        received_.insert(received_.end(), p, p + n);
        decoder_.push(p, n);

        // This gathers the log indices added in this call, including those of commands that came
        // inside an envelope.
        std::vector<std::size_t> fresh;
        RequestFrame frame;
        std::vector<std::string> decoderNotes;
        while (decoder_.next(frame, decoderNotes)) {
            // The decoder's notes are flushed frame by frame, so they sit in notes_ in order
            // between the fault notes of the frames.
            for (auto& t : decoderNotes) note(std::move(t));
            decoderNotes.clear();
            // A silenced frame yields nullopt and adds nothing to sent_; sent_ records the bytes
            // after garbling or cutting.
            if (auto reply = process(frame, fresh)) {
                sent_.insert(sent_.end(), reply->bytes.begin(), reply->bytes.end());
                replies.push_back(std::move(*reply));
            }
        }
        for (auto& t : decoderNotes) note(std::move(t));

        // The observer and the commands are copied under the lock, so the observer runs outside it
        // and may call the locking public members without deadlocking.
        if (!fresh.empty()) {
            observer = observer_;
            if (observer)
                for (std::size_t i : fresh) forObserver.push_back(log_[i]);
            logged_.notify_all();
        }
    }
    for (const auto& c : forObserver) observer(c);
    return replies;
}

std::optional<Reply> VirtualReader::process(const RequestFrame& frame, std::vector<std::size_t>& fresh) {
    // The command is logged before any fault is checked, so hung-up and silenced commands still
    // appear, with status left as nullopt.
    Request request{frame.code, frame.sequence, frame.data, false};
    const std::size_t at = log(request, fresh);
    const std::string tag = codeText(frame.code) + ": ";

    // Hang-up is checked first; when it fires, the later counters are not consumed for this frame.
    if (hangUp_.take()) {
        note(tag + "hanging up instead of answering");
        Reply r;
        r.hangUp = true;
        return r;
    }
    if (silence_.take()) {
        note(tag + "staying silent");
        return std::nullopt;
    }

    Response response;
    if (status_.take()) {
        note(tag + "answering injected status " + codeText(statusValue_));
        response = Response::error(statusValue_, statusData_);
    } else {
        response = dispatch(request, fresh);
    }
    // This catches oversized data injected through failNext, which bypasses the size check in
    // dispatch().
    if (response.data.size() > kMaxAnswerData) {
        note(tag + "injected answer data too long for a frame");
        response = Response::error(status::kUnknownError);
    }
    // The index stays valid because log_ only grows while mu_ is held.
    log_[at].status = response.status;

    Reply reply;
    std::uint8_t sequence = frame.sequence;
    if (wrongSeq_.take()) {
        // The increment wraps, so a sequence byte of 0xFF is answered as 0x00.
        sequence = static_cast<std::uint8_t>(sequence + 1);
        note(tag + "answering with wrong sequence byte");
    }
    reply.bytes = answerFrame(response.status, sequence, response.data);
    if (garbage_.take()) {
        if (garbageKind_ == Garbage::NotAFrame) {
            reply.bytes = kNoise;
            note(tag + "answering garbage");
        } else {
            // XOR with the nonzero value 0xA5 always changes the second-to-last byte.
            reply.bytes[reply.bytes.size() - 2] ^= 0xA5;
            note(tag + "answering with a bad check byte");
        }
    }
    // When both are armed, hang-up mid-answer wins and the cut count is not consumed. For example,
    // a limit of 4 on a 12-byte frame sends 4 bytes, and a limit longer than the frame sends the
    // whole frame.
    if (hangUpMid_.take()) {
        reply.bytes.resize(std::min(hangUpMidAt_, reply.bytes.size()));
        reply.hangUp = true;
        note(tag + "hanging up after " + std::to_string(reply.bytes.size()) + " byte(s) of the answer");
    } else if (cut_.take()) {
        reply.bytes.resize(std::min(cutAt_, reply.bytes.size()));
        note(tag + "answer cut off after " + std::to_string(reply.bytes.size()) + " byte(s)");
    }
    if (delay_.take()) reply.delay = delayValue_;
    if (trickle_.take()) {
        reply.perByte = trickleValue_;
        note(tag + "trickling the answer, " + std::to_string(trickleValue_.count()) + " ms per byte");
    }
    return reply;
}

Response VirtualReader::dispatch(const Request& request, std::vector<std::size_t>& fresh) {
    // Per-code faults are checked before the enciphered handling, so they apply both to plain
    // requests and to inner requests.
    auto fault = codeFaults_.find(request.code);
    if (fault != codeFaults_.end()) {
        note(codeText(request.code) + ": answering injected status " + codeText(fault->second.status));
        return fault->second;
    }
    // Inner requests skip this branch, so a key exchange or an envelope sent inside an envelope
    // goes to the modules.
    if (!request.enciphered) {
        if (request.code == code::kExchangeKey) {
            DesKey key;
            if (fixedKey_) {
                key = *fixedKey_;
            } else {
                std::uniform_int_distribution<int> byte(0, 255);
                // Each key byte is drawn uniformly from 0..255 by the generator seeded in the
                // constructor.
                for (auto& k : key) k = static_cast<std::uint8_t>(byte(rng_));
            }
            // Every key exchange replaces lastKey_, so an envelope must be enciphered with the
            // most recently handed-out key.
            lastKey_ = key;
            return Response::ok(Bytes(key.begin(), key.end()));
        }
        if (request.code == code::kEnvelope) return openEnvelope(request, fresh);
        if (encipheredOnly_.count(request.code)) {
            note(codeText(request.code) + ": refused, it must arrive enciphered");
            return Response::error(status::kPlainRefused);
        }
    }
    Response answer = Response::error(status::kNotSupported);
    try {
        // Newest first: the first module that reports handling the code answers, and later
        // candidates are not asked.
        for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) {
            if ((*it)->handles(request.code)) {
                answer = (*it)->handle(request);
                break;
            }
        }
    } catch (const std::exception& e) {
        // Any std::exception thrown by a handler becomes kUnknownError instead of leaving the
        // device thread.
        note(codeText(request.code) + ": handler failed: " + e.what());
        return Response::error(status::kUnknownError);
    }
    // Room for the status, the sequence byte and, in the envelope, the inner length.
    if (answer.data.size() > kMaxAnswerData) {
        note(codeText(request.code) + ": answer of " + std::to_string(answer.data.size()) +
             " bytes does not fit a frame");
        return Response::error(status::kUnknownError);
    }
    return answer;
}

// The deciphered text is a big-endian 16-bit length b, then b bytes (code16, sequence, data), then
// zero fill to a multiple of 8. For example, code 0x0001, sequence 7 and 2 data bytes give b = 5,
// which is 7 bytes padded to 8.
Response VirtualReader::openEnvelope(const Request& outer, std::vector<std::size_t>& fresh) {
    auto reject = [this](const std::string& why) {
        note("0064: " + why);
        return Response::error(status::kEnvelopeError);
    };
    // Without an earlier key exchange there is no key, so every envelope is refused.
    if (!lastKey_) return reject("no exchange key has been handed out");
    Bytes plain;
    if (outer.data.empty() || !ede2Decrypt(kEnvelopeKey1, *lastKey_, outer.data, plain))
        return reject("cipher text of " + std::to_string(outer.data.size()) + " bytes is not whole blocks");
    // b counts the code, the sequence byte and the data, so it is at least 3.
    const std::size_t b = (std::size_t(plain[0]) << 8) | plain[1];
    if (b < 3 || b + 2 > plain.size())
        return reject("inner length " + std::to_string(b) + " does not fit " +
                      std::to_string(plain.size()) + " deciphered bytes");
    // The plain text is exactly the length, the body and zero fill up to the next block.
    if ((b + 2 + 7) / 8 * 8 != plain.size()) return reject("padding longer than one block");
    // The fill must be all zero bytes, or the envelope is refused.
    for (std::size_t i = b + 2; i < plain.size(); ++i)
        if (plain[i] != 0) return reject("fill bytes are not zero");

    Request inner;
    inner.code = static_cast<std::uint16_t>((plain[2] << 8) | plain[3]);
    inner.sequence = plain[4];
    inner.data.assign(plain.begin() + 5, plain.begin() + static_cast<std::ptrdiff_t>(b + 2));
    inner.enciphered = true;
    // The inner command is logged right after the outer 0x0064, which process() logged first.
    const std::size_t at = log(inner, fresh);
    const Response answer = dispatch(inner, fresh);
    log_[at].status = answer.status;

    // The answer mirrors the request: a length of data + 3 (status16 + sequence), the status, the
    // sequence and the data, zero-filled to 8. For example, 4 data bytes give length 7 and 9
    // bytes, padded to 16.
    Bytes out;
    putBe16(out, answer.data.size() + 3);
    putBe16(out, answer.status);
    out.push_back(inner.sequence);
    out.insert(out.end(), answer.data.begin(), answer.data.end());
    out.resize((out.size() + 7) / 8 * 8, 0);
    Bytes cipher;
    ede2Encrypt(kEnvelopeKey1, *lastKey_, out, cipher);
    // The outer answer is always OK; the inner command's status travels only inside the cipher
    // text.
    return Response::ok(std::move(cipher));
}

// Returns the new entry's index, the same one pushed to fresh.
std::size_t VirtualReader::log(const Request& r, std::vector<std::size_t>& fresh) {
    LoggedCommand c;
    c.code = r.code;
    c.sequence = r.sequence;
    c.data = r.data;
    c.enciphered = r.enciphered;
    log_.push_back(std::move(c));
    fresh.push_back(log_.size() - 1);
    return log_.size() - 1;
}

// Takes no lock; every caller already holds mu_.
void VirtualReader::note(std::string text) { notes_.push_back(std::move(text)); }

void VirtualReader::setExchangeKey(const DesKey& key) {
    std::lock_guard<std::mutex> g(mu_);
    fixedKey_ = key;
}

void VirtualReader::useRandomExchangeKey() {
    std::lock_guard<std::mutex> g(mu_);
    fixedKey_.reset();
}

std::optional<DesKey> VirtualReader::lastExchangeKey() const {
    std::lock_guard<std::mutex> g(mu_);
    return lastKey_;
}

void VirtualReader::requireEnciphered(std::set<std::uint16_t> codes) {
    std::lock_guard<std::mutex> g(mu_);
    encipheredOnly_ = std::move(codes);
}

std::vector<LoggedCommand> VirtualReader::commands() const {
    std::lock_guard<std::mutex> g(mu_);
    return log_;
}

std::vector<LoggedCommand> VirtualReader::commands(std::uint16_t code) const {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<LoggedCommand> out;
    for (const auto& c : log_)
        if (c.code == code) out.push_back(c);
    return out;
}

// Locks through commands(), which copies the matching entries just to count them.
std::size_t VirtualReader::count(std::uint16_t code) const { return commands(code).size(); }

std::optional<LoggedCommand> VirtualReader::lastCommand() const {
    std::lock_guard<std::mutex> g(mu_);
    if (log_.empty()) return std::nullopt;
    return log_.back();
}

Bytes VirtualReader::received() const {
    std::lock_guard<std::mutex> g(mu_);
    return received_;
}

Bytes VirtualReader::sent() const {
    std::lock_guard<std::mutex> g(mu_);
    return sent_;
}

std::vector<std::string> VirtualReader::notes() const {
    std::lock_guard<std::mutex> g(mu_);
    return notes_;
}

// Faults, keys, the observer and the decoder's partial frame are kept.
void VirtualReader::clearLog() {
    std::lock_guard<std::mutex> g(mu_);
    log_.clear();
    received_.clear();
    sent_.clear();
    notes_.clear();
}

bool VirtualReader::waitForCommands(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> g(mu_);
    // Returns true at once if the log already holds n commands. The check is on the log size, so a
    // clearLog() made meanwhile restarts the count.
    return logged_.wait_for(g, timeout, [&] { return log_.size() >= n; });
}

void VirtualReader::setObserver(std::function<void(const LoggedCommand&)> observer) {
    std::lock_guard<std::mutex> g(mu_);
    observer_ = std::move(observer);
}

void VirtualReader::silence(int count) {
    std::lock_guard<std::mutex> g(mu_);
    // The count replaces any remaining one rather than adding to it; the same holds for the other
    // fault setters.
    silence_.remaining = count;
}

void VirtualReader::failNext(std::uint16_t status, int count, Bytes data) {
    std::lock_guard<std::mutex> g(mu_);
    status_.remaining = count;
    statusValue_ = status;
    statusData_ = std::move(data);
}

void VirtualReader::failCode(std::uint16_t code, std::uint16_t status, Bytes data) {
    std::lock_guard<std::mutex> g(mu_);
    // The fault stays until clearFaults(); setting it again for a code replaces that code's
    // earlier status and data.
    codeFaults_[code] = Response::error(status, std::move(data));
}

void VirtualReader::garbleNext(Garbage kind, int count) {
    std::lock_guard<std::mutex> g(mu_);
    garbage_.remaining = count;
    garbageKind_ = kind;
}

void VirtualReader::wrongSequenceNext(int count) {
    std::lock_guard<std::mutex> g(mu_);
    wrongSeq_.remaining = count;
}

void VirtualReader::delayAnswers(std::chrono::milliseconds delay, int count) {
    std::lock_guard<std::mutex> g(mu_);
    delay_.remaining = count;
    delayValue_ = delay;
}

void VirtualReader::hangUpAtNext() {
    std::lock_guard<std::mutex> g(mu_);
    // A one-shot fault: calling this again before the next frame still hangs up only once.
    hangUp_.remaining = 1;
}

void VirtualReader::trickleNext(std::chrono::milliseconds perByte, int count) {
    std::lock_guard<std::mutex> g(mu_);
    trickle_.remaining = count;
    trickleValue_ = perByte;
}

void VirtualReader::cutAnswerNext(std::size_t bytesSent, int count) {
    std::lock_guard<std::mutex> g(mu_);
    cut_.remaining = count;
    cutAt_ = bytesSent;
}

void VirtualReader::hangUpMidAnswerNext(std::size_t bytesSent) {
    std::lock_guard<std::mutex> g(mu_);
    hangUpMid_.remaining = 1;
    hangUpMidAt_ = bytesSent;
}

void VirtualReader::clearFaults() {
    std::lock_guard<std::mutex> g(mu_);
    // Only the counters and the per-code faults are reset; the stored values and the
    // enciphered-only set stay.
    silence_ = status_ = garbage_ = wrongSeq_ = delay_ = hangUp_ = trickle_ = cut_ = hangUpMid_ = CountedFault{};
    codeFaults_.clear();
}

}  // namespace ykvr
