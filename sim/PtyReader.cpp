#include "PtyReader.h"

#include "YkdpReader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace ykvr {

void UniqueFd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

namespace {

[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string("virtual reader: ") + what + ": " + std::strerror(errno));
}

}  // namespace

PtyReader::PtyReader() : PtyReader(std::make_shared<VirtualReader>()) {}

PtyReader::PtyReader(std::shared_ptr<VirtualReader> reader) : reader_(std::move(reader)) {
    if (!reader_) throw std::invalid_argument("virtual reader: no device given");
    VirtualReader* core = reader_.get();
    line_ = std::make_unique<PtyLine>([core](const std::uint8_t* p, std::size_t n) { return core->receive(p, n); });
}

YkdpPtyReader::YkdpPtyReader() : YkdpPtyReader(std::make_shared<YkdpReader>()) {}

YkdpPtyReader::YkdpPtyReader(std::shared_ptr<YkdpReader> reader) : reader_(std::move(reader)) {
    if (!reader_) throw std::invalid_argument("virtual reader: no device given");
    YkdpReader* core = reader_.get();
    line_ = std::make_unique<PtyLine>([core](const std::uint8_t* p, std::size_t n) { return core->receive(p, n); });
}

PtyLine::PtyLine(Feed feed) : feed_(std::move(feed)) {
    if (!feed_) throw std::invalid_argument("virtual reader: no device given");
    master_ = UniqueFd(::posix_openpt(O_RDWR | O_NOCTTY));
    if (master_.get() < 0) fail("posix_openpt");
    if (::grantpt(master_.get()) != 0) fail("grantpt");
    if (::unlockpt(master_.get()) != 0) fail("unlockpt");
    char name[128];
    if (::ptsname_r(master_.get(), name, sizeof name) != 0) fail("ptsname_r");
    path_ = name;

    // Keeping one slave descriptor open means the master never sees the
    // line drop when the host closes and reopens the device.
    slave_ = UniqueFd(::open(path_.c_str(), O_RDWR | O_NOCTTY));
    if (slave_.get() < 0) fail("open slave");
    termios t{};
    if (::tcgetattr(slave_.get(), &t) != 0) fail("tcgetattr");
    ::cfmakeraw(&t);  // no echo, no line editing until the host sets its own mode
    if (::tcsetattr(slave_.get(), TCSANOW, &t) != 0) fail("tcsetattr");

    const int flags = ::fcntl(master_.get(), F_GETFL);
    if (flags < 0 || ::fcntl(master_.get(), F_SETFL, flags | O_NONBLOCK) != 0) fail("fcntl");

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) fail("pipe2");
    wakeRead_ = UniqueFd(pipeFds[0]);
    wakeWrite_ = UniqueFd(pipeFds[1]);

    thread_ = std::thread([this] { run(); });
}

PtyLine::~PtyLine() {
    stop_ = true;
    wake();
    std::lock_guard<std::mutex> g(joinMu_);
    if (thread_.joinable()) thread_.join();
}

void PtyLine::hangUp() {
    hangUpRequested_ = true;
    wake();
    std::lock_guard<std::mutex> g(joinMu_);
    if (thread_.joinable()) thread_.join();
}

void PtyLine::wake() {
    const char c = 1;
    // A full pipe already carries a wake-up; nothing else can go wrong here.
    [[maybe_unused]] ssize_t n = ::write(wakeWrite_.get(), &c, 1);
}

void PtyLine::closeLine() {
    master_.reset();
    slave_.reset();
    hungUp_ = true;
}

bool PtyLine::pause(std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    for (;;) {
        if (stop_ || hangUpRequested_) return false;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        pollfd p{wakeRead_.get(), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
        // The wake byte stays in the pipe; the main loop drains it.
        if (p.revents & POLLIN) return !(stop_ || hangUpRequested_);
    }
}

bool PtyLine::sendAll(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (stop_ || hangUpRequested_) return false;
        const ssize_t n = ::write(master_.get(), bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p[2] = {{master_.get(), POLLOUT, 0}, {wakeRead_.get(), POLLIN, 0}};
            ::poll(p, 2, 50);
        } else {
            return false;  // the line is gone
        }
    }
    return true;
}

void PtyLine::lingerUntilTaken() {
    // The bytes reach the slave's input queue a little after the write; wait
    // at least that long, then until the host has read them (or a second
    // has gone by: a host that does not read does not get them).
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (!pause(std::chrono::milliseconds(10))) return;
        int queued = 0;
        if (::ioctl(slave_.get(), FIONREAD, &queued) != 0) return;
        const auto waited = std::chrono::steady_clock::now() - start;
        if ((queued == 0 && waited >= std::chrono::milliseconds(50)) || waited >= std::chrono::seconds(1)) return;
    }
}

bool PtyLine::send(const Reply& reply) {
    if (reply.perByte.count() <= 0) return sendAll(reply.bytes);
    for (std::uint8_t byte : reply.bytes) {
        if (!pause(reply.perByte) || !sendAll(Bytes{byte})) return false;
    }
    return true;
}

void PtyLine::run() {
    std::uint8_t buf[4096];
    while (!stop_) {
        if (hangUpRequested_) {
            closeLine();
            return;
        }
        pollfd p[2] = {{master_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
        const int r = ::poll(p, 2, 100);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p[1].revents & POLLIN) {
            char drain[16];
            while (::read(wakeRead_.get(), drain, sizeof drain) > 0) {
            }
            continue;  // re-check stop and hang-up first
        }
        if (p[0].revents == 0) continue;
        const ssize_t n = ::read(master_.get(), buf, sizeof buf);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
            // EIO while no slave is open (cannot last long, one is held), or
            // a hiccup: do not spin.
            pause(std::chrono::milliseconds(20));
            continue;
        }
        for (const Reply& reply : feed_(buf, static_cast<std::size_t>(n))) {
            if (reply.delay.count() > 0 && !pause(reply.delay)) break;
            if (!send(reply)) break;
            if (reply.hangUp) {
                if (!reply.bytes.empty()) lingerUntilTaken();
                closeLine();
                return;
            }
        }
    }
    if (hangUpRequested_) closeLine();
}

}  // namespace ykvr
