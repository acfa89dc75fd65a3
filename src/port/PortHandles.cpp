#include "port/PortHandles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

namespace yk::reader::readerimpl::handles {

namespace {

struct Table {
    std::mutex mutex;
    std::set<std::int64_t> held;
};

// Never destroyed: ports closed while the process exits still find it.
Table& table() {
    static Table* instance = new Table;
    return *instance;
}

}  // namespace

std::int64_t claimUsb(std::uint16_t wanted) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    std::int64_t value = wanted > kLargestUsbHandle ? 0 : wanted;
    for (std::int64_t tried = 0; tried <= kLargestUsbHandle; ++tried) {
        if (t.held.insert(value).second) {
            return value;
        }
        value = value == kLargestUsbHandle ? 0 : value + 1;
    }
    return -1;
}

int claimDescriptor(int fd) {
    if (fd < 0) {
        return fd;
    }
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    int current = fd;
    // Each pass lands on a higher number than the last, and only held values
    // make another pass, so this ends after at most as many passes as there
    // are held values.
    while (t.held.count(current) != 0) {
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, current + 1);
        const int error = errno;
        if (current != fd) {
            ::close(current);
        }
        if (moved < 0) {
            ::close(fd);
            errno = error;
            return -1;
        }
        current = moved;
    }
    if (current != fd) {
        ::close(fd);
    }
    t.held.insert(current);
    return current;
}

bool claim(std::int64_t value) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.held.insert(value).second;
}

void release(std::int64_t value) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.held.erase(value);
}

bool held(std::int64_t value) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.held.count(value) != 0;
}

}  // namespace yk::reader::readerimpl::handles
