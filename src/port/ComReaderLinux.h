#pragma once
#include <atomic>
#include <string>

#include "port/ReaderBase.h"

namespace yk::reader::readerimpl {

// Serial port over a POSIX terminal: "COMn" names /dev/ttyS(n-1), any other
// name is taken as a device path; the parameter text is the baud rate.
// Raw 8N1, non-blocking reads bounded by one time budget per read.
class ComReaderLinux : public ReaderBase {
public:
    ComReaderLinux(std::string portName, std::string portParameters);
    ~ComReaderLinux() override;

    std::int64_t handle() const override;
    int beginTransfer() override { return 0; }
    int endTransfer() override { return 0; }
    int open() override;
    int close() override;
    int read(Bytes& out, std::size_t n, int timeoutMs) override;
    int write(const Bytes& data) override;
    int flush() override;
    void setTimeout(int ms) override { timeoutMs_ = ms; }
    bool isOpen() const override;

    int portNumber() const { return portNumber_; }
    int baudRate() const { return baudRate_; }
    // The device path open() uses (empty when it has none).
    std::string devicePath() const;

private:
    int portNumber_ = 0;
    int baudRate_ = 0;
    // Read by the registry without the reader's lock, hence atomic.
    std::atomic<int> fd_{-1};
};

}  // namespace yk::reader::readerimpl
