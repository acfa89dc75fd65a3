/*
 * Emulates a PIN pad. The key commands store master keys, work keys filed under a master, and the
 * active work-key pair. Entry commands log each request and take the next scripted PinEntry that
 * tests queue through type, cancelNext and timeOutNext. Blocking entries answer at once, while
 * start keeps the taken entry for poll to finish; digits come back as text or as a DES-enciphered
 * PIN block under the active work key. Handlers run under the module mutex, and the queueing and
 * inspection methods take it through lock().
 */
#include "PinPadModule.h"

#include <algorithm>
#include <stdexcept>

#include "Cipher.h"

namespace ykvr {

namespace {

bool validKeyLength(std::size_t n) { return n == 8 || n == 16 || n == 24; }

// Puts 0x20 with the digit count in byte 0, then packs the digits two per byte, padding with F:
// 1234 gives 24 12 34 FF FF FF FF FF.
Bytes pinBlock(const std::string& digits) {
    Bytes block(8, 0xFF);
    block[0] = static_cast<std::uint8_t>(0x20 | digits.size());
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const std::uint8_t nibble = static_cast<std::uint8_t>(digits[i] - '0');
        std::uint8_t& b = block[1 + i / 2];
        b = (i % 2 == 0) ? static_cast<std::uint8_t>((nibble << 4) | 0x0F)
                         : static_cast<std::uint8_t>((b & 0xF0) | nibble);
    }
    return block;
}

// Writes a length byte followed by the digit characters: 12 gives 02 31 32.
Bytes plainAnswer(const std::string& digits) {
    Bytes a(digits.size() + 1);
    a[0] = static_cast<std::uint8_t>(digits.size());
    std::copy(digits.begin(), digits.end(), a.begin() + 1);
    return a;
}

// Any end other than Cancel is reported as a PIN time-out.
Response endOf(const PinEntry& e) {
    return Response::error(e.end == PinEnd::Cancel ? status::kPinCancelled : status::kPinTimeOut);
}

}  // namespace

PinPadModule::PinPadModule() {
    // Data is index, length, key; the length must match what follows and be 8, 16 or 24. A
    // repeated index replaces the stored key.
    on(code::kPinMasterKey, [this](const Request& r) {
        const Bytes& d = r.data;
        if (d.size() < 2 || d[1] != d.size() - 2 || !validKeyLength(d[1]))
            return Response::error(status::kParameterError);
        masterKeys_[d[0]] = Bytes(d.begin() + 2, d.end());
        return Response::ok();
    });
    // Data is master index, work index, length, key; a work key is accepted only under a master
    // key already stored.
    on(code::kPinWorkKey, [this](const Request& r) {
        const Bytes& d = r.data;
        if (d.size() < 3 || d[2] != d.size() - 3 || !validKeyLength(d[2]))
            return Response::error(status::kParameterError);
        if (!masterKeys_.count(d[0])) return Response::error(status::kKeyMissing);
        workKeys_[{d[0], d[1]}] = Bytes(d.begin() + 3, d.end());
        return Response::ok();
    });
    // Only a pair that has a stored work key can become active.
    on(code::kPinActivateKey, [this](const Request& r) {
        if (r.data.size() != 2) return Response::error(status::kParameterError);
        if (!workKeys_.count({r.data[0], r.data[1]})) return Response::error(status::kKeyMissing);
        active_ = std::make_pair(r.data[0], r.data[1]);
        return Response::ok();
    });

    for (auto c : {code::kPinBlockEntry, code::kPinBlockEntry16, code::kPinBlockEntryText})
        on(c, [this](const Request& r) { return blockEntry(r); });
    for (auto c : {code::kPinEntryPlain, code::kPinEntryPlain17})
        on(c, [this](const Request& r) { return plainEntry(r); });
    for (auto c : {code::kPinStart, code::kPinStart18})
        on(c, [this](const Request& r) { return start(r); });
    for (auto c : {code::kPinPoll, code::kPinPoll19})
        on(c, [this](const Request& r) { return poll(r); });
    // Cancelling logs the code and drops the running entry; entries still in the queue stay
    // queued.
    for (auto c : {code::kPinCancel, code::kPinCancel1A}) {
        on(c, [this](const Request& r) {
            if (!r.data.empty()) return Response::error(status::kParameterError);
            cancels_.push_back(r.code);
            running_.reset();
            return Response::ok();
        });
    }
}

// An empty queue yields a time-out with no keys, so an unscripted entry times out.
PinEntry PinPadModule::takeEntry() {
    if (queue_.empty()) return PinEntry{"", PinEnd::TimeOut, 0};
    PinEntry e = std::move(queue_.front());
    queue_.pop_front();
    return e;
}

// Callers must already hold the mutex, as every handler does.
const Bytes* PinPadModule::activeWorkKeyLocked() const {
    if (!active_) return nullptr;
    auto it = workKeys_.find(*active_);
    return it == workKeys_.end() ? nullptr : &it->second;
}

// p3, seconds, p2, n, n prompt bytes -> 08 and the enciphered PIN block.
Response PinPadModule::blockEntry(const Request& r) {
    const Bytes& d = r.data;
    if (d.size() < 4 || d[3] != d.size() - 4) return Response::error(status::kParameterError);
    // The request is logged even when it is refused below.
    PinRequest logged;
    logged.code = r.code;
    logged.p3 = d[0];
    logged.seconds = d[1];
    logged.p2 = d[2];
    logged.prompt.assign(d.begin() + 4, d.end());
    requests_.push_back(std::move(logged));
    // Without a key the pad refuses before anyone types: no entry is used.
    const Bytes* key = activeWorkKeyLocked();
    if (!key) return Response::error(status::kKeyMissing);
    const PinEntry e = takeEntry();
    if (e.end != PinEnd::Enter) return endOf(e);
    Bytes cipher;
    desEcbEncrypt(*key, pinBlock(e.keys), cipher);
    // Blocking answers lead with 08, polled enciphered ones with 88.
    Bytes a{0x08};
    a.insert(a.end(), cipher.begin(), cipher.end());
    return Response::ok(std::move(a));
}

// p3, seconds, p2 -> n and the digits as text.
Response PinPadModule::plainEntry(const Request& r) {
    const Bytes& d = r.data;
    if (d.size() != 3) return Response::error(status::kParameterError);
    PinRequest logged;
    logged.code = r.code;
    logged.p3 = d[0];
    logged.seconds = d[1];
    logged.p2 = d[2];
    requests_.push_back(std::move(logged));
    const PinEntry e = takeEntry();
    if (e.end != PinEnd::Enter) return endOf(e);
    return Response::ok(plainAnswer(e.keys));
}

// p1 (0 plain, else enciphered), p2, p3, n, n text bytes.
Response PinPadModule::start(const Request& r) {
    const Bytes& d = r.data;
    if (d.size() < 4 || d[3] != d.size() - 4) return Response::error(status::kParameterError);
    PinRequest logged;
    logged.code = r.code;
    logged.p1 = d[0];
    logged.p2 = d[1];
    logged.p3 = d[2];
    logged.prompt.assign(d.begin() + 4, d.end());
    requests_.push_back(std::move(logged));
    const bool enciphered = d[0] != 0;
    // Only an enciphered start needs an active work key.
    if (enciphered && !activeWorkKeyLocked()) return Response::error(status::kKeyMissing);
    // The entry is taken now and replaces any running one, so entries queued later wait for the
    // next start.
    running_ = Running{takeEntry(), enciphered};
    return Response::ok();
}

Response PinPadModule::poll(const Request& r) {
    if (!r.data.empty()) return Response::error(status::kParameterError);
    if (!running_) return Response::error(status::kNoPinEntry);
    PinEntry& e = running_->entry;
    // Each poll spends one of pollsBeforeEnd and answers not-finished with the key count. With 2,
    // two polls wait and the third returns the result.
    if (e.pollsBeforeEnd > 0) {
        --e.pollsBeforeEnd;
        return Response::error(status::kPinNotFinished, Bytes{static_cast<std::uint8_t>(e.keys.size())});
    }
    // The entry is cleared before answering, so the next poll gets kNoPinEntry.
    const Running done = std::move(*running_);
    running_.reset();
    if (done.entry.end != PinEnd::Enter) return endOf(done.entry);
    if (!done.enciphered) return Response::ok(plainAnswer(done.entry.keys));
    // The start made sure of a key, and keys are never taken away.
    const Bytes* key = activeWorkKeyLocked();
    if (!key) return Response::error(status::kKeyMissing);
    Bytes cipher;
    desEcbEncrypt(*key, pinBlock(done.entry.keys), cipher);
    Bytes a{0x88};
    a.insert(a.end(), cipher.begin(), cipher.end());
    return Response::ok(std::move(a));
}

void PinPadModule::queueEntry(PinEntry entry) {
    // The checks run before the lock is taken; a bad entry throws and nothing is queued.
    if (entry.keys.size() > kMaxDigits) throw std::invalid_argument("PIN entry: more than 14 keys");
    for (char c : entry.keys)
        if (c < '0' || c > '9') throw std::invalid_argument("PIN entry: keys must be digits");
    auto g = lock();
    queue_.push_back(std::move(entry));
}

void PinPadModule::type(const std::string& digits, int pollsBeforeEnd) {
    queueEntry(PinEntry{digits, PinEnd::Enter, pollsBeforeEnd});
}

void PinPadModule::cancelNext() { queueEntry(PinEntry{"", PinEnd::Cancel, 0}); }

void PinPadModule::timeOutNext() { queueEntry(PinEntry{"", PinEnd::TimeOut, 0}); }

std::size_t PinPadModule::pendingEntries() const {
    auto g = lock();
    return queue_.size();
}

// Leaves any entry already taken by start running.
void PinPadModule::clearEntries() {
    auto g = lock();
    queue_.clear();
}

bool PinPadModule::entryRunning() const {
    auto g = lock();
    return running_.has_value();
}

// Returns a copy, so callers need not hold the lock.
std::optional<Bytes> PinPadModule::masterKey(std::uint8_t index) const {
    auto g = lock();
    auto it = masterKeys_.find(index);
    if (it == masterKeys_.end()) return std::nullopt;
    return it->second;
}

std::optional<Bytes> PinPadModule::workKey(std::uint8_t master, std::uint8_t work) const {
    auto g = lock();
    auto it = workKeys_.find({master, work});
    if (it == workKeys_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::pair<std::uint8_t, std::uint8_t>> PinPadModule::activeKeys() const {
    auto g = lock();
    return active_;
}

std::vector<PinRequest> PinPadModule::entryRequests() const {
    auto g = lock();
    return requests_;
}

std::vector<std::uint16_t> PinPadModule::cancelRequests() const {
    auto g = lock();
    return cancels_;
}

}  // namespace ykvr
