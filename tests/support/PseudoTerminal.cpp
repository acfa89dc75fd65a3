/*
 * Creates a pseudo-terminal pair, closes its descriptors and moves bytes on the master side so a
 * test can act as the device at the other end of a serial line. The constructor opens and unlocks
 * the master and stores the slave path, and the code under test opens that path. The test then
 * talks through writeMaster and readMaster, which both retry on EINTR. closeMaster may run early
 * to hang up the line, and it resets master_ to -1 so the destructor closes nothing twice.
 */
#include "support/PseudoTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace yk::test {

PseudoTerminal::PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) {
        throw std::runtime_error(std::string("posix_openpt: ") + std::strerror(errno));
    }
    char name[128];
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0) {
        // errno is saved before close, which could overwrite it, so the message names the setup
        // call's error.
        const int error = errno;
        ::close(master_);
        throw std::runtime_error(std::string("pseudo-terminal setup: ") + std::strerror(error));
    }
    slavePath_ = name;
}

PseudoTerminal::~PseudoTerminal() {
    if (slave_ >= 0) {
        ::close(slave_);
    }
    closeMaster();
}

int PseudoTerminal::openSlave() {
    // Repeated calls return the same descriptor; after a failed open slave_ stays -1 and the next
    // call tries again.
    if (slave_ < 0) {
        slave_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    return slave_;
}

void PseudoTerminal::closeMaster() {
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}

bool PseudoTerminal::writeMaster(const Bytes& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // A partial write only advances sent, so the loop resumes at the first unsent byte.
        const ssize_t r = ::write(master_, data.data() + sent, data.size() - sent);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        // A zero-byte write counts as failure, so the loop cannot spin without progress.
        if (r <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(r);
    }
    return true;
}

Bytes PseudoTerminal::readMaster(std::size_t n, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // A single deadline covers the whole call: each pass polls only for the time left, so EINTR
    // retries and short reads never extend it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Bytes out;
    while (out.size() < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - Clock::now()).count();
        if (left <= 0) {
            break;
        }
        pollfd pfd{master_, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        std::uint8_t chunk[512];
        // Reads at most what is still missing, so bytes beyond n stay queued for the next call;
        // for n = 600 the reads take 512 and then 88.
        const std::size_t want = std::min(n - out.size(), sizeof chunk);
        const ssize_t r = ::read(master_, chunk, want);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            break;
        }
        out.insert(out.end(), chunk, chunk + r);
    }
    return out;
}

}  // namespace yk::test
