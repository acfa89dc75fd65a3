#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "port/ReaderBase.h"
#include "util/Bytes.h"

namespace yk::test {

// An in-memory port. Reads are served from a queue of scripted input bytes;
// every call is recorded so tests can check the traffic byte for byte.
//
// - read(n) takes exactly n queued bytes, or fails with -56 and delivers
//   nothing when fewer are queued (or with a scripted failure code).
// - write records the frame, then calls the responder (if any), which may
//   queue the answer; a scripted write result other than 0 is returned
//   without recording.
// - flush only records the call; queued input stays (tests queue answers
//   before the exchange).
// - beginTransfer/endTransfer record the call and detect overlapping
//   transfers from several threads.
// All methods are safe to call from several threads.
class ScriptedPort : public reader::readerimpl::ReaderBase {
public:
    using Responder = std::function<void(const Bytes& written, ScriptedPort& port)>;

    explicit ScriptedPort(std::string portName = "SCRIPTED", std::string parameters = "");
    ~ScriptedPort() override;

    // --- script ---
    void queueRead(const Bytes& bytes);
    // The next count reads fail with code, consuming nothing.
    void failNextReads(int count, int code = -56);
    // Result of every following write (0: success).
    void setWriteResult(int code);
    // Result of open(); a result >= 0 marks the port open unless
    // setOpenKeepsClosed(true) was called.
    void setOpenResult(int code);
    void setOpenKeepsClosed(bool on);
    void setCloseResult(int code);
    // Sets the open state directly (no call recorded).
    void setOpen(bool open);
    void setHandle(std::int64_t handle);
    void setResponder(Responder responder);
    // Time each write takes, to widen windows in threading tests.
    void setWriteDelayMs(int ms);
    // What readWaitsForAnswer() reports (default false, as a port whose
    // reads only collect what has arrived).
    void setReadsWaitForAnswer(bool on);
    // Adds an entry of the test's own to the call log, in order with the
    // port's calls (for instance a pause the protocol took).
    void note(std::string event) { record(std::move(event)); }

    // --- records ---
    std::vector<Bytes> writes() const;
    // Call log in order: "begin", "end", "flush", "open", "close",
    // "write", "read <n>".
    std::vector<std::string> events() const;
    int count(const std::string& event) const;
    // The port timeout in force at each read, in order.
    std::vector<int> readTimeouts() const;
    std::size_t pendingInput() const;
    void clearRecords();
    bool overlapDetected() const { return overlap_.load(); }

    // --- ReaderBase ---
    std::int64_t handle() const override { return handle_.load(); }
    int beginTransfer() override;
    int endTransfer() override;
    int open() override;
    int close() override;
    int read(Bytes& out, std::size_t n, int timeoutMs) override;
    int write(const Bytes& data) override;
    int flush() override;
    void setTimeout(int ms) override;
    bool isOpen() const override { return open_.load(); }
    bool readWaitsForAnswer() const override { return readsWait_.load(); }

private:
    void record(std::string event);

    mutable std::mutex mutex_;
    std::deque<std::uint8_t> input_;
    std::vector<Bytes> writes_;
    std::vector<std::string> events_;
    std::vector<int> readTimeouts_;
    int failReads_ = 0;
    int failReadCode_ = -56;
    int writeResult_ = 0;
    int openResult_ = 0;
    bool openKeepsClosed_ = false;
    int closeResult_ = 0;
    int writeDelayMs_ = 0;
    Responder responder_;

    std::atomic<bool> open_{false};
    std::atomic<std::int64_t> handle_{-1};
    std::atomic<int> activeTransfers_{0};
    std::atomic<bool> overlap_{false};
    std::atomic<bool> readsWait_{false};
};

}  // namespace yk::test
