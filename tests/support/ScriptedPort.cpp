/*
 * Implements an in-memory ReaderBase for tests: reads take bytes from a queue, writes are stored
 * and handed to a responder, and every call is logged. The script setters, the queued input and
 * the records share one mutex. The open state, handle, transfer counter and overlap flag are
 * atomics. Calls log their name first through record, which takes the mutex itself, and only then
 * lock it for their own work. A responder usually answers a write by calling queueRead, so write
 * calls it only after releasing the lock.
 */
#include "support/ScriptedPort.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace yk::test {

ScriptedPort::ScriptedPort(std::string portName, std::string parameters)
    : ReaderBase(std::move(portName), std::move(parameters)) {}

ScriptedPort::~ScriptedPort() = default;

void ScriptedPort::record(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
}

void ScriptedPort::queueRead(const Bytes& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    input_.insert(input_.end(), bytes.begin(), bytes.end());
}

void ScriptedPort::failNextReads(int count, int code) {
    std::lock_guard<std::mutex> lock(mutex_);
    failReads_ = count;
    failReadCode_ = code;
}

void ScriptedPort::setWriteResult(int code) {
    std::lock_guard<std::mutex> lock(mutex_);
    writeResult_ = code;
}

void ScriptedPort::setOpenResult(int code) {
    std::lock_guard<std::mutex> lock(mutex_);
    openResult_ = code;
}

void ScriptedPort::setOpenKeepsClosed(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    openKeepsClosed_ = on;
}

void ScriptedPort::setCloseResult(int code) {
    std::lock_guard<std::mutex> lock(mutex_);
    closeResult_ = code;
}

// Sets the atomic directly, with no lock and no log entry.
void ScriptedPort::setOpen(bool open) { open_ = open; }

void ScriptedPort::setHandle(std::int64_t handle) { handle_ = handle; }

void ScriptedPort::setResponder(Responder responder) {
    std::lock_guard<std::mutex> lock(mutex_);
    responder_ = std::move(responder);
}

void ScriptedPort::setWriteDelayMs(int ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    writeDelayMs_ = ms;
}

void ScriptedPort::setReadsWaitForAnswer(bool on) { readsWait_ = on; }

std::vector<Bytes> ScriptedPort::writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
}

std::vector<std::string> ScriptedPort::events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

int ScriptedPort::count(const std::string& event) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count(events_.begin(), events_.end(), event));
}

std::size_t ScriptedPort::pendingInput() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return input_.size();
}

// Queued input and scripted results stay; only the records are cleared.
void ScriptedPort::clearRecords() {
    std::lock_guard<std::mutex> lock(mutex_);
    writes_.clear();
    events_.clear();
    readTimeouts_.clear();
}

std::vector<int> ScriptedPort::readTimeouts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return readTimeouts_;
}

int ScriptedPort::beginTransfer() {
    // fetch_add returns the previous count, so a nonzero value means another transfer is still
    // open. If thread A begins (0 to 1) and thread B begins before A ends, B sees 1 and sets the
    // flag, which stays set.
    if (activeTransfers_.fetch_add(1) != 0) {
        overlap_ = true;
    }
    record("begin");
    return 0;
}

int ScriptedPort::endTransfer() {
    activeTransfers_.fetch_sub(1);
    record("end");
    return 0;
}

int ScriptedPort::open() {
    // Logged before locking: record takes the same non-recursive mutex, and calling it under the
    // lock would deadlock.
    record("open");
    std::lock_guard<std::mutex> lock(mutex_);
    // A negative result leaves the open state as it was.
    if (openResult_ >= 0 && !openKeepsClosed_) {
        open_ = true;
    }
    return openResult_;
}

int ScriptedPort::close() {
    record("close");
    std::lock_guard<std::mutex> lock(mutex_);
    // A failing close leaves the port marked open.
    if (closeResult_ >= 0) {
        open_ = false;
    }
    return closeResult_;
}

int ScriptedPort::read(Bytes& out, std::size_t n, int /*timeoutMs*/) {
    record("read " + std::to_string(n));
    std::lock_guard<std::mutex> lock(mutex_);
    // The timeout argument is ignored; the value recorded is the one last given to setTimeout.
    readTimeouts_.push_back(timeoutMs_);
    out.clear();
    // A scripted failure is used up before the queue is looked at, so queued input stays
    // untouched.
    if (failReads_ > 0) {
        --failReads_;
        return failReadCode_;
    }
    // All or nothing: with 3 bytes queued, read(5) returns -56 and all 3 bytes stay queued.
    if (input_.size() < n) {
        return -56;
    }
    out.assign(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
    return 0;
}

int ScriptedPort::write(const Bytes& data) {
    record("write");
    Responder responder;
    int delayMs = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The "write" entry is already logged, but the data is not stored when a failure is
        // scripted.
        if (writeResult_ != 0) {
            return writeResult_;
        }
        writes_.push_back(data);
        // Responder and delay are copied under the lock, then used outside it, so a delay does not
        // block other threads' calls and the responder can queue the answer.
        responder = responder_;
        delayMs = writeDelayMs_;
    }
    if (delayMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    }
    if (responder) {
        responder(data, *this);
    }
    return 0;
}

int ScriptedPort::flush() {
    record("flush");
    return 0;
}

void ScriptedPort::setTimeout(int ms) { timeoutMs_ = ms; }

}  // namespace yk::test
