#pragma once
// A virtual reader on a pseudo-terminal. The slave side (path()) is a
// serial device like any other: the library opens it with
// ykDevOpen(path, "115200", &h). A background thread reads the master side,
// feeds the bytes to the VirtualReader and writes its answers back.
// YkdpPtyReader does the same for the YKDP personality (YkdpReader).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VirtualReader.h"

namespace ykvr {

class YkdpReader;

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

// The pseudo-terminal and its device thread, for any device core: the
// thread reads the master side, hands the bytes to `feed` and carries out
// the replies it returns (delay, paced bytes, hang-up; see Reply).
class PtyLine {
public:
    using Feed = std::function<std::vector<Reply>(const std::uint8_t*, std::size_t)>;

    // Creates the pseudo-terminal and starts serving; throws
    // std::runtime_error when no pseudo-terminal can be had.
    explicit PtyLine(Feed feed);
    // Stops the thread and closes the line.
    ~PtyLine();

    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    const std::string& path() const { return path_; }
    void hangUp();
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

    Feed feed_;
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

class PtyReader {
public:
    // Creates the pseudo-terminal and starts serving; throws
    // std::runtime_error when no pseudo-terminal can be had.
    PtyReader();
    explicit PtyReader(std::shared_ptr<VirtualReader> reader);
    // Stops the thread and closes the line.
    ~PtyReader() = default;

    PtyReader(const PtyReader&) = delete;
    PtyReader& operator=(const PtyReader&) = delete;

    const std::string& path() const { return line_->path(); }
    VirtualReader& reader() { return *reader_; }
    std::shared_ptr<VirtualReader> sharedReader() const { return reader_; }

    // Closes the line now: whoever has the slave open sees a dead line
    // (reads fail or report end of file). Returns when the line is closed.
    void hangUp() { line_->hangUp(); }
    // True once the line was closed, by hangUp() or by VirtualReader::hangUpAtNext().
    bool isHungUp() const { return line_->isHungUp(); }

private:
    std::shared_ptr<VirtualReader> reader_;
    std::unique_ptr<PtyLine> line_;  // declared last: stops before the reader goes
};

// A virtual YKDP reader on a pseudo-terminal: the host writes a request
// frame, the device answers with an answer frame (YkdpReader.h).
class YkdpPtyReader {
public:
    YkdpPtyReader();
    explicit YkdpPtyReader(std::shared_ptr<YkdpReader> reader);
    ~YkdpPtyReader() = default;

    YkdpPtyReader(const YkdpPtyReader&) = delete;
    YkdpPtyReader& operator=(const YkdpPtyReader&) = delete;

    const std::string& path() const { return line_->path(); }
    YkdpReader& reader() { return *reader_; }
    std::shared_ptr<YkdpReader> sharedReader() const { return reader_; }
    void hangUp() { line_->hangUp(); }
    bool isHungUp() const { return line_->isHungUp(); }

private:
    std::shared_ptr<YkdpReader> reader_;
    std::unique_ptr<PtyLine> line_;
};

}  // namespace ykvr
