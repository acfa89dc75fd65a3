#pragma once
#include <termios.h>

#include <atomic>
#include <string>

#include "port/ReaderBase.h"

namespace yk::reader::readerimpl {

// Serial port over a POSIX terminal: "COMn" names /dev/ttyS(n-1), any other
// name is taken as a device path; the parameter text is the baud rate.
// Raw 8N1, non-blocking reads bounded by one time budget per read. The
// timeout argument of read is not used: every read waits at most timeout().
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
    // The kernel keeps what arrives on the line, and read waits for it.
    bool readWaitsForAnswer() const override { return true; }

    int portNumber() const { return portNumber_; }
    int baudRate() const { return baudRate_; }
    // The device path open() uses (empty when it has none).
    std::string devicePath() const;

    // Line settings: raw, VMIN = VTIME = 0, CLOCAL | CREAD, dataBits 8 or 7
    // (any other value 5), parity 'N', 'O' or 'E', stopBits 1 or 2, rate one
    // of the standard rates from 1200 to 115200 (any other rate 9600).
    static termios lineSettings(int rate, int dataBits, char parity, int stopBits);
    // Applies lineSettings to an open terminal at once. -1 when the current
    // attributes cannot be read (the system error is printed after
    // "SetupSerial 1") or the new ones cannot be applied; else 0.
    static int configureLine(int fd, int rate, int dataBits, char parity, int stopBits);

private:
    // Forgets the descriptor and gives its handle back; returns it (-1 when
    // there was none) for the caller to close.
    int takeDescriptor();

    int portNumber_ = 0;
    int baudRate_ = 0;
    // Read by the registry without the reader's lock, hence atomic.
    std::atomic<int> fd_{-1};
};

}  // namespace yk::reader::readerimpl
