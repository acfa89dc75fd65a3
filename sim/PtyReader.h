#pragma once
// A virtual reader on a pseudo-terminal. The slave side (path()) is a
// serial device like any other: the library opens it with
// ykDevOpen(path, "115200", &h). A background thread reads the master side,
// feeds the bytes to the VirtualReader and writes its answers back.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "VirtualReader.h"

namespace ykvr {

// Owns one file descriptor; closes it on reset and destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    void reset();

private:
    int fd_ = -1;
};

class PtyReader {
public:
    // Creates the pseudo-terminal and starts serving; throws
    // std::runtime_error when no pseudo-terminal can be had.
    PtyReader();
    explicit PtyReader(std::shared_ptr<VirtualReader> reader);
    // Stops the thread and closes the line.
    ~PtyReader();

    PtyReader(const PtyReader&) = delete;
    PtyReader& operator=(const PtyReader&) = delete;

    const std::string& path() const { return path_; }
    VirtualReader& reader() { return *reader_; }
    std::shared_ptr<VirtualReader> sharedReader() const { return reader_; }

    // Closes the line now: whoever has the slave open sees a dead line
    // (reads fail or report end of file). Returns when the line is closed.
    void hangUp();
    // True once the line was closed, by hangUp() or by VirtualReader::hangUpAtNext().
    bool isHungUp() const { return hungUp_; }

private:
    void run();
    bool send(const Reply& reply);  // the reply's bytes, paced when it trickles
    // Before a hang-up after part of an answer: closing the master discards
    // whatever the host has not read yet, so give it the time to read.
    void lingerUntilTaken();
    bool sendAll(const Bytes& bytes);
    bool pause(std::chrono::milliseconds d);  // false when woken to stop
    void closeLine();
    void wake();

    std::shared_ptr<VirtualReader> reader_;
    std::string path_;
    UniqueFd master_;
    UniqueFd slave_;  // held open so the line stays up while the host reopens it
    UniqueFd wakeRead_, wakeWrite_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> hangUpRequested_{false};
    std::atomic<bool> hungUp_{false};
    std::mutex joinMu_;
    std::thread thread_;
};

}  // namespace ykvr
