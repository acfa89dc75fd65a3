// The virtual reader on a real pseudo-terminal, driven from the slave side
// with plain POSIX calls, the way a serial host talks to it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "PtyReader.h"
#include "SimTestUtil.h"

using namespace simtest;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// The host end of the line: raw mode, plain read/write.
class Host {
public:
    // O_NOCTTY keeps the test process from taking the line as its controlling terminal, and
    // cfmakeraw turns off echo, line editing and CR/LF translation so frame bytes pass through
    // unchanged. If open fails, fd_ stays negative, the attribute calls are skipped, and ok()
    // reports the failure.
    explicit Host(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
        if (fd_ < 0) return;
        termios t{};
        ::tcgetattr(fd_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd_, TCSANOW, &t);
    }
    // Closing the descriptor at scope end is what lets the reopen test drop the host side of the
    // line before opening it again.
    ~Host() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // The descriptor is non-blocking, so a full buffer gives a short write or -1; either way the
    // result is false, because only a complete write of all bytes counts.
    bool send(const Bytes& b) { return ::write(fd_, b.data(), b.size()) == static_cast<ssize_t>(b.size()); }

    // Collects bytes until `want` have arrived or the time is up.
    Bytes receive(std::size_t want, milliseconds timeout) {
        // The deadline is fixed once, so the whole call waits at most `timeout` however many reads
        // it takes. A read may take up to 256 bytes at once, so the result can exceed `want`:
        // asking for 1 byte while 24 are pending returns all 24.
        Bytes out;
        const auto until = Clock::now() + timeout;
        while (out.size() < want) {
            // duration_cast truncates, so under 1 ms left becomes 0 and the loop stops instead of
            // polling with a zero timeout.
            const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
            if (left <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            // A poll timeout or error ends collection with what has arrived so far; it is not
            // reported separately.
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
            std::uint8_t buf[256];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            // A read of 0 or -1 also ends collection, so a hung-up line just yields the bytes
            // gathered before it.
            if (n <= 0) break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

private:
    int fd_;
};

}  // namespace

// One reader must answer two host sessions in turn on the same slave path.
TEST(SimPty, ServesTheHostAndSurvivesAReopen) {
    ykvr::PtyReader pty;
    // rfind with position 0 is a starts-with test: the path must be a /dev/pts slave.
    ASSERT_EQ(pty.path().rfind("/dev/pts/", 0), 0u);
    {
        Host host(pty.path());
        ASSERT_TRUE(host.ok());
        // The two FF bytes ahead of the start byte 0x02 must not keep the probe from being
        // answered.
        ASSERT_TRUE(host.send(cat(hx("FF FF"), kProbe)));
        EXPECT_EQ(host.receive(kProbeAnswer.size(), milliseconds(2000)), kProbeAnswer);
    }
    Host again(pty.path());  // the host closed its descriptor and opens the line anew
    ASSERT_TRUE(again.ok());
    ASSERT_TRUE(again.send(kProbe));
    EXPECT_EQ(again.receive(kProbeAnswer.size(), milliseconds(2000)), kProbeAnswer);
    // A count of 2 shows one probe per session: the leading bytes made no extra command, and the
    // reopen lost none.
    EXPECT_EQ(pty.reader().count(0x0097), 2u);
}

// Each fault spoils exactly one exchange; the next probe is answered normally.
TEST(SimPty, FaultsOverTheLine) {
    // arm sets the fault before the probe, size is how many bytes receive waits for, and check
    // judges what came back. For "silent", size 1 waits for any byte at all, so the 300 ms pass
    // and check expects nothing.
    struct Case {
        const char* name;
        void (*arm)(ykvr::VirtualReader&);
        std::size_t size;  // bytes the spoiled answer has
        bool (*check)(const Bytes& answer);
    } cases[] = {
        {"silent", [](ykvr::VirtualReader& vr) { vr.silence(); }, 1,
         [](const Bytes& a) { return a.empty(); }},
        {"status 0x8000", [](ykvr::VirtualReader& vr) { vr.failNext(0x8000); }, 8,
         [](const Bytes& a) { return a == hx("02 00 03 80 00 10 98 03"); }},
        {"wrong sequence", [](ykvr::VirtualReader& vr) { vr.wrongSequenceNext(); }, kProbeAnswer.size(),
         [](const Bytes& a) {
             // The answer must be well formed with status 0, but carry sequence 0x11 instead of
             // the probe's 0x10.
             Answer p = parse(a);
             return p.wellFormed && p.sequence == 0x11 && p.status == 0;
         }},
        {"garbage", [](ykvr::VirtualReader& vr) { vr.garbleNext(ykvr::Garbage::NotAFrame); }, 8,
         [](const Bytes& a) { return !a.empty() && a[0] != 0x02; }},
        {"bad check byte", [](ykvr::VirtualReader& vr) { vr.garbleNext(ykvr::Garbage::BadCheck); }, kProbeAnswer.size(),
         [](const Bytes& a) {
             // Same length as the good answer and not well formed, yet equal to it except in the
             // last two bytes, the check byte and end byte.
             return a.size() == kProbeAnswer.size() && !parse(a).wellFormed &&
                    Bytes(a.begin(), a.end() - 2) == Bytes(kProbeAnswer.begin(), kProbeAnswer.end() - 2);
         }},
    };
    // One line serves every case in turn, so each case also shows that the previous fault left the
    // line usable.
    ykvr::PtyReader pty;
    Host host(pty.path());
    ASSERT_TRUE(host.ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arm(pty.reader());
        ASSERT_TRUE(host.send(kProbe));
        // The spoiled answer gets only 300 ms; a silenced exchange uses all of it.
        EXPECT_TRUE(c.check(host.receive(c.size, milliseconds(300))));
        // The follow-up probe must be answered in full: each fault is used up by one exchange.
        ASSERT_TRUE(host.send(kProbe));
        EXPECT_EQ(host.receive(kProbeAnswer.size(), milliseconds(2000)), kProbeAnswer);
    }
    // Spoiled exchanges count as commands too: five cases at two probes each give 10.
    EXPECT_EQ(pty.reader().count(0x0097), 2 * (sizeof cases / sizeof cases[0]));
}

TEST(SimPty, DelayedAnswer) {
    ykvr::PtyReader pty;
    Host host(pty.path());
    ASSERT_TRUE(host.ok());
    // Answers are held back 300 ms, so the first 150 ms must bring nothing and the full answer
    // must come later.
    pty.reader().delayAnswers(milliseconds(300), 1);
    const auto start = Clock::now();
    ASSERT_TRUE(host.send(kProbe));
    EXPECT_TRUE(host.receive(1, milliseconds(150)).empty());
    Bytes rest = host.receive(kProbeAnswer.size(), milliseconds(2000));
    EXPECT_EQ(rest, kProbeAnswer);
    // Measured from before the send, the whole exchange cannot take less than the 300 ms delay.
    EXPECT_GE(Clock::now() - start, milliseconds(300));
}

TEST(SimPty, HangUpKillsTheLine) {
    // Each mode gets a fresh reader and host, so the hang-up of the first run cannot leak into the
    // second.
    for (bool atNextCommand : {false, true}) {
        SCOPED_TRACE(atNextCommand ? "hang up at the next command" : "hang up now");
        ykvr::PtyReader pty;
        Host host(pty.path());
        ASSERT_TRUE(host.ok());
        if (atNextCommand) {
            pty.reader().hangUpAtNext();
            ASSERT_TRUE(host.send(kProbe));
            EXPECT_TRUE(host.receive(1, milliseconds(300)).empty());
            // Confirms the reader received the probe, so the missing answer is due to the hang-up
            // and not a lost frame.
            EXPECT_TRUE(pty.reader().waitForCommands(1, milliseconds(1000)));
            // The hang-up can trail the command, so this waits up to 100 × 10 ms = 1 s for it.
            for (int i = 0; i < 100 && !pty.isHungUp(); ++i) ::usleep(10000);
        } else {
            pty.hangUp();
        }
        EXPECT_TRUE(pty.isHungUp());
        pollfd p{host.fd(), POLLIN, 0};
        // Once the line is hung up, poll on the host side returns at once with POLLHUP set.
        ASSERT_EQ(::poll(&p, 1, 1000), 1);
        EXPECT_TRUE(p.revents & POLLHUP);
        // errno is cleared so that a stale EIO cannot satisfy the check below.
        errno = 0;
        EXPECT_EQ(::write(host.fd(), kProbe.data(), kProbe.size()), -1);
        EXPECT_EQ(errno, EIO);
    }
}

// The answer-shortening and pacing faults, as a host on the line sees them:
// exactly the promised bytes, at the promised pace, and the next answer
// whole (or, after a hang-up, a dead line).
class SimPtyLine : public ::testing::Test {
protected:
    // Members are built in declaration order, and host reads pty.path(), so pty must stay declared
    // above host.
    void SetUp() override { ASSERT_TRUE(host.ok()); }

    // The first 5 answer bytes; this is all that the cut and the mid-answer hang-up may deliver.
    const Bytes head{kProbeAnswer.begin(), kProbeAnswer.begin() + 5};
    ykvr::PtyReader pty;
    Host host{pty.path()};
};

TEST_F(SimPtyLine, CutAnswerSendsItsHeadOnly) {
    pty.reader().cutAnswerNext(5);
    ASSERT_TRUE(host.send(kProbe));
    // The host asks for the whole answer, but only the 5-byte head arrives before the 500 ms run
    // out.
    EXPECT_EQ(host.receive(kProbeAnswer.size(), milliseconds(500)), head);
    ASSERT_TRUE(host.send(kProbe));
    EXPECT_EQ(host.receive(kProbeAnswer.size(), milliseconds(2000)), kProbeAnswer);
    EXPECT_FALSE(pty.isHungUp());
}

TEST_F(SimPtyLine, TrickledAnswerComesWholeAtItsPace) {
    const milliseconds perByte(40);
    // At 40 ms a byte, the 24-byte answer takes at least 960 ms.
    pty.reader().trickleNext(perByte);
    const auto start = Clock::now();
    ASSERT_TRUE(host.send(kProbe));
    // Half the time the whole answer takes brings at most half of it.
    const Bytes first = host.receive(kProbeAnswer.size(), perByte * kProbeAnswer.size() / 2);
    EXPECT_LE(first.size(), kProbeAnswer.size() / 2 + 1);
    // Asks only for the remainder, so first and rest together must form exactly the answer.
    const Bytes rest = host.receive(kProbeAnswer.size() - first.size(), milliseconds(5000));
    EXPECT_EQ(cat(first, rest), kProbeAnswer);
    EXPECT_GE(Clock::now() - start, perByte * kProbeAnswer.size());
    ASSERT_TRUE(host.send(kProbe));
    const auto again = Clock::now();
    EXPECT_EQ(host.receive(kProbeAnswer.size(), milliseconds(2000)), kProbeAnswer);
    // The next answer must come faster than one trickled answer (960 ms).
    EXPECT_LT(Clock::now() - again, perByte * kProbeAnswer.size()) << "only one answer trickles";
}

TEST_F(SimPtyLine, HangUpMidAnswerDeliversItsHeadThenKillsTheLine) {
    pty.reader().hangUpMidAnswerNext(5);
    ASSERT_TRUE(host.send(kProbe));
    EXPECT_EQ(host.receive(kProbeAnswer.size(), milliseconds(1000)), head);
    for (int i = 0; i < 100 && !pty.isHungUp(); ++i) ::usleep(10000);
    EXPECT_TRUE(pty.isHungUp());
    pollfd p{host.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    EXPECT_TRUE(p.revents & POLLHUP);
    // Despite the hang-up, the command itself ran: its recorded status is 0.
    EXPECT_EQ(pty.reader().lastCommand()->status, std::optional<std::uint16_t>(0)) << "carried out";
}
