#include "port/ComReaderLinux.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "port/BaudRates.h"
#include "port/PortHandles.h"
#include "port/PortName.h"
#include "util/ErrorCodes.h"
#include "util/Clock.h"

namespace yk::reader::readerimpl {

namespace {

// Decimal value of the leading number of a text, as atoi reads it (leading
// blanks and a sign allowed, 0 when there is none), clamped to int.
int decimalValue(const char* text) {
    long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

// Terminal speed of a line rate; any other rate runs at 9600.
speed_t terminalSpeed(int rate) {
    const BaudRate* entry = findBaudRate(rate);
    return entry != nullptr ? entry->speed : B9600;
}

}  // namespace

ComReaderLinux::ComReaderLinux(std::string portName, std::string portParameters)
    : ReaderBase(std::move(portName), std::move(portParameters)) {
    setPortKind(0);
    portNumber_ = portName_.size() > 3 ? decimalValue(portName_.c_str() + 3) : 0;
    baudRate_ = decimalValue(portParameters_.c_str());
}

ComReaderLinux::~ComReaderLinux() {
    const int fd = takeDescriptor();
    if (fd != -1) {
        ::close(fd);
    }
}

int ComReaderLinux::takeDescriptor() {
    const int fd = fd_.exchange(-1);
    if (fd != -1) {
        handles::release(fd);
    }
    return fd;
}

std::string ComReaderLinux::devicePath() const {
    if (hasComPrefix(portName_)) {
        return "/dev/ttyS" + std::to_string(static_cast<long long>(portNumber_) - 1);
    }
    if (portParameters_ != "CONFIG") {
        return portName_;
    }
    return std::string();
}

termios ComReaderLinux::lineSettings(int rate, int dataBits, char parity, int stopBits) {
    // Start from nothing: no input, output or local processing, every
    // control character 0, so VMIN = VTIME = 0 and reads never block.
    termios tio{};
    tio.c_cflag = CLOCAL | CREAD;
    tio.c_cflag |= dataBits == 8 ? CS8 : dataBits == 7 ? CS7 : CS5;
    if (parity == 'O' || parity == 'o') {
        tio.c_cflag |= PARENB | PARODD;
        tio.c_iflag |= INPCK | ISTRIP;
    } else if (parity == 'E' || parity == 'e') {
        tio.c_cflag |= PARENB;
        tio.c_iflag |= INPCK | ISTRIP;
    }
    if (stopBits == 2) {
        tio.c_cflag |= CSTOPB;
    }
    const speed_t speed = terminalSpeed(rate);
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    return tio;
}

int ComReaderLinux::configureLine(int fd, int rate, int dataBits, char parity, int stopBits) {
    termios current{};
    if (fd < 0 || ::tcgetattr(fd, &current) != 0) {
        std::perror("SetupSerial 1");
        return err::PORT_INIT;
    }
    const termios tio = lineSettings(rate, dataBits, parity, stopBits);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        return err::PORT_INIT;
    }
    return err::OK;
}

int ComReaderLinux::open() {
    // The owner closes before reopening; a descriptor still held here (for
    // instance from a failed setup) is released rather than leaked.
    const int previous = takeDescriptor();
    if (previous != -1) {
        ::close(previous);
    }
    const std::string path = devicePath();
    const int rate = path.empty() ? 115200 : baudRate_;
    int fd = -1;
    if (path.empty()) {
        errno = ENOENT;
    } else {
        // The descriptor is the handle: one that an open USB port already
        // reports as its handle is moved to a number nobody holds.
        fd = handles::claimDescriptor(::open(path.c_str(), O_RDWR | O_NOCTTY));
    }
    // The descriptor stays stored even when the setup fails; the owner then
    // discards this port, and the destructor closes it.
    fd_ = fd;
    if (configureLine(fd, rate, 8, 'N', 1) != err::OK) {
        return err::PORT_INIT;
    }
    flush();
    return err::OK;
}

int ComReaderLinux::close() {
    const int fd = takeDescriptor();
    if (fd != -1 && ::close(fd) != 0) {
        // Linux releases the descriptor even when close reports an error, so
        // it is forgotten here too: closing it again later could close a
        // descriptor that has since been handed out to someone else.
        return err::PORT_CLOSE;
    }
    return err::OK;
}

bool ComReaderLinux::isOpen() const {
    // Descriptor 0 is as good as any other (standard input may be closed).
    return fd_ >= 0;
}

std::int64_t ComReaderLinux::handle() const {
    return fd_;
}

int ComReaderLinux::write(const Bytes& data) {
    const int fd = fd_;
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t r = ::write(fd, data.data() + sent, data.size() - sent);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return err::PORT_IO;
        }
        sent += static_cast<std::size_t>(r);
    }
    return err::OK;
}

int ComReaderLinux::read(Bytes& out, std::size_t n, int /*timeoutMs*/) {
    out.clear();
    const int fd = fd_;
    if (fd < 0) {
        return err::PORT_IO;
    }
    if (n == 0) {
        return err::OK;
    }
    // One budget for the whole answer: the waits for readability and the
    // reads between them all count against timeoutMs_.
    const std::int64_t start = util::monotonicMs();
    const std::int64_t budget = timeoutMs_;
    Bytes buffer(n);
    std::size_t got = 0;
    for (;;) {
        const std::int64_t left = budget - (util::monotonicMs() - start);
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return err::PORT_IO;
        }
        if (ready == 0) {
            return err::TIMEOUT;
        }
        if (pfd.revents & (POLLERR | POLLNVAL)) {
            return err::PORT_IO;
        }
        const ssize_t r = ::read(fd, buffer.data() + got, n - got);
        if (r < 0) {
            if (errno != EINTR && errno != EAGAIN) {
                return err::PORT_IO;
            }
        } else if (r == 0) {
            if (pfd.revents & POLLHUP) {
                // The line was hung up: nothing more will arrive.
                return err::PORT_IO;
            }
            util::sleepMs(1);
        } else {
            got += static_cast<std::size_t>(r);
            if (got == n) {
                out = std::move(buffer);
                return err::OK;
            }
        }
        if (util::monotonicMs() - start >= budget) {
            return err::TIMEOUT;
        }
    }
}

int ComReaderLinux::flush() {
    const int fd = fd_;
    ::tcflush(fd, TCIFLUSH);
    ::tcflush(fd, TCOFLUSH);
    return err::OK;
}

}  // namespace yk::reader::readerimpl
