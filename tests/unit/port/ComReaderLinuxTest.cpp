/*
 * Tests a Linux serial port class against a pseudo-terminal whose slave side the port opens and
 * whose master side plays the device. The tests cover four areas: how a name and parameter string
 * become path, number and rate; the raw line set up on open; how open and close fail and how
 * descriptors are released; and how reads and writes behave with a timeout budget. Helpers count
 * the process's descriptors, set standard input aside so descriptor 0 is the next one handed out,
 * and run a request and answer through port and master. The handle table is process-wide, so the
 * tests release every value they claim.
 */
#include <dirent.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "port/ComReaderLinux.h"
#include "port/PortHandles.h"
#include "util/ErrorCodes.h"
#include "support/PseudoTerminal.h"

using yk::Bytes;
using yk::reader::readerimpl::ComReaderLinux;
using yk::test::PseudoTerminal;
namespace handles = yk::reader::readerimpl::handles;

namespace {

// Uses the monotonic clock, so elapsed-time checks do not move if the wall clock is changed.
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Counts the entries of /proc/self/fd, which include the directory's own descriptor and "." and
// "..", so only the difference between two counts means anything; if the directory cannot be
// opened the count is 0.
int openDescriptorCount() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) {
            ++count;
        }
        ::closedir(dir);
    }
    return count;
}

// Byte i holds value i, from 0 through 255.
Bytes allByteValues() {
    Bytes data(256);
    for (int i = 0; i < 256; ++i) {
        data[i] = static_cast<std::uint8_t>(i);
    }
    return data;
}

// The descriptor the next open gets: the lowest free one (found by
// duplicating any open descriptor).
int lowestFreeDescriptor(int open) {
    // F_DUPFD from 0 returns the lowest free descriptor; closing it at once frees that number
    // again, so the caller's next open gets it unless something else opens in between.
    const int fd = ::fcntl(open, F_DUPFD, 0);
    ::close(fd);
    return fd;
}

// Standard input set aside so that descriptor 0 can be the next one
// handed out: 0 stays taken (by a stand-in when there is no standard input)
// until freeZero(), and is as before when this object goes.
class StandardInputAside {
public:
    // If descriptor 0 is closed, F_GETFD fails, and opening /dev/null takes 0 because open returns
    // the lowest free descriptor. The copy is made at 3 or above, with close-on-exec, so the
    // original can be put back.
    StandardInputAside() {
        hadInput_ = ::fcntl(0, F_GETFD) != -1;
        if (!hadInput_) {
            ::open("/dev/null", O_RDONLY);  // lands on 0
        }
        saved_ = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    }
    // Call this only after every other descriptor the test needs is open; otherwise one of them
    // would land on 0 instead of the port.
    void freeZero() { ::close(0); }
    ~StandardInputAside() {
        if (hadInput_) {
            ::dup2(saved_, 0);
        }
        ::close(saved_);
    }
    // Copies are forbidden so saved_ is closed exactly once.
    StandardInputAside(const StandardInputAside&) = delete;
    StandardInputAside& operator=(const StandardInputAside&) = delete;

private:
    bool hadInput_ = false;
    int saved_ = -1;
};

// Sends a request through the port and an answer back through the
// pseudo-terminal; the port's timeout must be short.
void expectExchange(ComReaderLinux& port, PseudoTerminal& pty) {
    // The 0 timeout argument to read is not used (see the timeout test); the port's own timeout
    // governs the wait.
    const Bytes request{0x02, 0x00, 0x03, 0x00, 0x97, 0x21};
    ASSERT_EQ(port.write(request), 0);
    EXPECT_EQ(pty.readMaster(request.size(), 1000), request);
    const Bytes answer{0x02, 0x00, 0x03, 0x00, 0x00, 0x21};
    ASSERT_TRUE(pty.writeMaster(answer));
    Bytes out;
    ASSERT_EQ(port.read(out, answer.size(), 0), 0);
    EXPECT_EQ(out, answer);
}

// A port opened on the slave side of a fresh pseudo-terminal.
struct OpenPort {
    // Declared before the port so the slave path exists when the port is built.
    PseudoTerminal pty;
    ComReaderLinux port{pty.slavePath(), "38400"};
    // The 300 ms timeout is the budget the timeout tests measure against.
    OpenPort() {
        EXPECT_EQ(port.open(), 0);
        port.setTimeout(300);
    }
};

}  // namespace

// COMn maps to /dev/ttyS(n-1) with port number n, case-insensitively, and a numeric parameter
// becomes the rate even when no termios speed matches it (1234). "CONFIG" gives rate 0, and a path
// name is kept as the path with number 0. A path name together with "CONFIG" leaves the path
// empty.
TEST(ComReaderLinux, ConstructionDerivesPathNumberAndRate) {
    struct Case {
        const char* name;
        const char* parameters;
        const char* path;
        int portNumber;
        int baudRate;
    };
    const Case cases[] = {
        {"COM1", "9600", "/dev/ttyS0", 1, 9600},
        {"COM12", "115200", "/dev/ttyS11", 12, 115200},
        {"com3", "1234", "/dev/ttyS2", 3, 1234},
        {"COM2", "CONFIG", "/dev/ttyS1", 2, 0},
        {"/dev/ttyUSB0", "38400", "/dev/ttyUSB0", 0, 38400},
        {"/dev/ttyUSB0", "CONFIG", "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.parameters);
        ComReaderLinux port(c.name, c.parameters);
        EXPECT_EQ(port.devicePath(), c.path);
        EXPECT_EQ(port.portNumber(), c.portNumber);
        EXPECT_EQ(port.baudRate(), c.baudRate);
        EXPECT_EQ(port.portKind(), 0);
        EXPECT_EQ(port.timeout(), 3500);
        EXPECT_FALSE(port.isOpen());
        EXPECT_EQ(port.handle(), -1);
    }
}

// 1234 has no termios speed constant, so open falls back to B9600.
TEST(ComReaderLinux, OpenSetsRawLineAtListedRateElse9600) {
    const struct {
        const char* parameters;
        speed_t speed;
    } cases[] = {{"38400", B38400}, {"1200", B1200}, {"115200", B115200}, {"1234", B9600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parameters);
        PseudoTerminal pty;
        ComReaderLinux port(pty.slavePath(), c.parameters);
        ASSERT_EQ(port.open(), 0);
        EXPECT_TRUE(port.isOpen());
        EXPECT_GT(port.handle(), 0);

        termios tio{};
        // Line settings belong to the terminal, not to a descriptor, so a second slave descriptor
        // reads back what the port set.
        ASSERT_EQ(::tcgetattr(pty.openSlave(), &tio), 0);
        // Canonical mode, echo, signals and output processing are all off, so bytes pass through
        // unchanged.
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
        EXPECT_EQ(tio.c_iflag & (ICRNL | INLCR | IXON | ISTRIP | INPCK), 0u);
        EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB), 0u);
        EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
        // With VMIN and VTIME both 0 a read returns at once with whatever is buffered; the waiting
        // is left to the port.
        EXPECT_EQ(tio.c_cc[VMIN], 0);
        EXPECT_EQ(tio.c_cc[VTIME], 0);
        EXPECT_EQ(::cfgetispeed(&tio), c.speed);
        EXPECT_EQ(::cfgetospeed(&tio), c.speed);
    }
}

// Pseudo-terminals always report 8 bits without parity, so the other line
// formats are checked on the settings themselves.
TEST(ComReaderLinux, LineSettingsCarrySizeParityStopBitsAndRate) {
    // In this table 6 data bits yield CS5, and rate 0 yields B9600.
    const struct {
        int dataBits;
        char parity;
        int stopBits;
        int rate;
        tcflag_t size;
        tcflag_t parityFlags;
        bool twoStopBits;
        speed_t speed;
    } cases[] = {
        {8, 'N', 1, 57600, CS8, 0, false, B57600},
        {7, 'E', 2, 2400, CS7, PARENB, true, B2400},
        {7, 'O', 1, 4800, CS7, PARENB | PARODD, false, B4800},
        {6, 'N', 1, 0, CS5, 0, false, B9600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.dataBits) + c.parity + std::to_string(c.stopBits));
        const termios tio = ComReaderLinux::lineSettings(c.rate, c.dataBits, c.parity, c.stopBits);
        // After masking size, parity, stop bits and baud, only CLOCAL and CREAD may remain.
        EXPECT_EQ(tio.c_cflag & ~(CSIZE | PARENB | PARODD | CSTOPB | CBAUD),
                  static_cast<tcflag_t>(CLOCAL | CREAD));
        EXPECT_EQ(tio.c_cflag & CSIZE, c.size);
        EXPECT_EQ(tio.c_cflag & (PARENB | PARODD), c.parityFlags);
        EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.twoStopBits);
        // Any parity turns on INPCK and ISTRIP; without parity the input flags are all zero.
        EXPECT_EQ(tio.c_iflag, c.parityFlags != 0 ? static_cast<tcflag_t>(INPCK | ISTRIP) : 0u);
        EXPECT_EQ(tio.c_oflag, 0u);
        EXPECT_EQ(tio.c_lflag, 0u);
        for (cc_t cc : tio.c_cc) {
            EXPECT_EQ(cc, 0);
        }
        EXPECT_EQ(::cfgetispeed(&tio), c.speed);
        EXPECT_EQ(::cfgetospeed(&tio), c.speed);
    }
}

// The three cases are a missing path, a regular file that opens but is not a terminal, and a path
// name with "CONFIG", whose device path is empty.
TEST(ComReaderLinux, OpenFailuresReportMinusOneAndSetupMessage) {
    // mkstemp replaces the XXXXXX and creates the file.
    char regular[] = "/tmp/yk_port_regular_XXXXXX";
    const int tmp = ::mkstemp(regular);
    ASSERT_GE(tmp, 0);
    ::close(tmp);
    const struct {
        std::string name;
        const char* parameters;
    } cases[] = {
        {"/nonexistent/yk-serial-device", "9600"},
        {regular, "9600"},
        {"/dev/ttyUSB0", "CONFIG"},
    };
    const int before = openDescriptorCount();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            ComReaderLinux port(c.name, c.parameters);
            testing::internal::CaptureStderr();
            const int result = port.open();
            const std::string printed = testing::internal::GetCapturedStderr();
            EXPECT_EQ(result, yk::err::PORT_INIT);
            // rfind from position 0 returning 0 means the captured text starts with the prefix.
            EXPECT_EQ(printed.rfind("SetupSerial 1: ", 0), 0u) << printed;
        }
        // A descriptor kept by a failed setup is released with the port.
        EXPECT_EQ(openDescriptorCount(), before);
    }
    ::unlink(regular);
}

TEST(ComReaderLinux, CloseIsIdempotentAndDescriptorsAreNotLeaked) {
    const int before = openDescriptorCount();
    {
        PseudoTerminal pty;
        ComReaderLinux port(pty.slavePath(), "9600");
        ASSERT_EQ(port.open(), 0);
        ASSERT_EQ(port.open(), 0);  // a reopen releases the first descriptor
        EXPECT_EQ(port.close(), 0);
        EXPECT_FALSE(port.isOpen());
        EXPECT_EQ(port.handle(), -1);
        EXPECT_EQ(port.close(), 0);

        // A close the system refuses reports -2 and leaves nothing to close twice.
        ASSERT_EQ(port.open(), 0);
        // Closing the descriptor behind the port's back makes its own close fail.
        ASSERT_EQ(::close(static_cast<int>(port.handle())), 0);
        EXPECT_EQ(port.close(), yk::err::PORT_CLOSE);
        EXPECT_EQ(port.handle(), -1);
        EXPECT_EQ(port.close(), 0);

        // Proves the destructor closes: the count after the block must match the count before it.
        ASSERT_EQ(port.open(), 0);  // left open: the destructor closes it
    }
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST(ComReaderLinux, DescriptorZeroIsAnOpenPortLikeAnyOther) {
    // Set aside before the pseudo-terminal is made, so the terminal's descriptors avoid 0;
    // freeZero then frees 0 for the port's open.
    StandardInputAside input;
    PseudoTerminal pty;
    input.freeZero();
    ComReaderLinux port(pty.slavePath(), "38400");
    ASSERT_EQ(port.open(), 0);
    // Descriptor 0 is a valid handle, not the closed marker -1.
    ASSERT_EQ(port.handle(), 0);
    EXPECT_TRUE(port.isOpen());
    port.setTimeout(1000);
    expectExchange(port, pty);
    EXPECT_EQ(port.close(), 0);
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.handle(), -1);
}

TEST(ComReaderLinux, DescriptorThatIsAnotherPortsHandleIsMoved) {
    PseudoTerminal pty;
    const int before = openDescriptorCount();
    // The descriptor the open gets, and the one above it, are handles of
    // open USB ports.
    const int next = lowestFreeDescriptor(pty.master());
    ASSERT_TRUE(handles::claim(next));
    ASSERT_TRUE(handles::claim(next + 1));
    {
        ComReaderLinux port(pty.slavePath(), "38400");
        ASSERT_EQ(port.open(), 0);
        const std::int64_t fd = port.handle();
        // The moved descriptor lies above both held values and is recorded in the table.
        EXPECT_GT(fd, next + 1);
        EXPECT_TRUE(handles::held(fd));
        // One more than before: the port's descriptor only, since the one it was moved from is
        // closed.
        EXPECT_EQ(openDescriptorCount(), before + 1) << "the descriptor it was moved from is closed";
        EXPECT_NE(::fcntl(static_cast<int>(fd), F_GETFD) & FD_CLOEXEC, 0);
        port.setTimeout(1000);
        expectExchange(port, pty);

        // Closing removes the moved value from the table.
        ASSERT_EQ(port.close(), 0);
        EXPECT_FALSE(handles::held(fd));
        // An open on a free descriptor keeps it; the destructor gives it back.
        handles::release(next);
        ASSERT_EQ(port.open(), 0);
        EXPECT_EQ(port.handle(), next);
        EXPECT_TRUE(handles::held(next));
    }
    EXPECT_FALSE(handles::held(next));
    handles::release(next + 1);
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST(ComReaderLinux, WriteReachesMasterUnchanged) {
    OpenPort p;
    Bytes data = allByteValues();
    // CR, LF, 0x03, XON 0x11, XOFF 0x13 and DEL 0x7F are bytes a non-raw line would translate or
    // act on.
    data.insert(data.end(), {'\r', '\n', 0x03, 0x11, 0x13, 0x7F});
    ASSERT_EQ(p.port.write(data), 0);
    // Asking for one byte more than was sent shows nothing was added on the way.
    EXPECT_EQ(p.pty.readMaster(data.size() + 1, 300), data);
}

TEST(ComReaderLinux, ReadDeliversExactlyTheWantedBytes) {
    OpenPort p;
    ASSERT_TRUE(p.pty.writeMaster({'\r', 0x03, '\n', 0x11, 0xFF}));
    // The 0xEE shows that read replaces the buffer's contents rather than appending to them.
    Bytes out{0xEE};
    ASSERT_EQ(p.port.read(out, 3, 0), 0);
    EXPECT_EQ(out, (Bytes{'\r', 0x03, '\n'}));
    // The rest stays buffered for the next read.
    ASSERT_EQ(p.port.read(out, 2, 0), 0);
    EXPECT_EQ(out, (Bytes{0x11, 0xFF}));

    // An answer that arrives in pieces is collected within one budget.
    std::thread writer([&p] {
        p.pty.writeMaster({1, 2});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        p.pty.writeMaster({3, 4, 5});
    });
    const int result = p.port.read(out, 5, 0);
    writer.join();
    ASSERT_EQ(result, 0);
    EXPECT_EQ(out, (Bytes{1, 2, 3, 4, 5}));
}

TEST(ComReaderLinux, ReadTimesOutWithinOneBudgetAndDeliversNothing) {
    OpenPort p;
    Bytes out{0xEE};

    // Nothing at all; the caller's timeout argument is not used.
    std::int64_t start = nowMs();
    EXPECT_EQ(p.port.read(out, 3, 60000), yk::err::TIMEOUT);
    std::int64_t elapsed = nowMs() - start;
    EXPECT_TRUE(out.empty());
    // At least 290 ms means the 300 ms budget was waited out, not the 60000 ms argument.
    EXPECT_GE(elapsed, 290);
    EXPECT_LT(elapsed, 2000);

    // Two of three bytes.
    ASSERT_TRUE(p.pty.writeMaster({0xAA, 0xBB}));
    out = {0xEE};
    EXPECT_EQ(p.port.read(out, 3, 0), yk::err::TIMEOUT);
    // A short answer is dropped entirely, not delivered in part.
    EXPECT_TRUE(out.empty());

    // A byte every 100 ms keeps the line busy, yet the waits and the reads
    // share the 300 ms budget: the read gives up long before 10 bytes arrive.
    std::thread writer([&p] {
        for (std::uint8_t i = 0; i < 10; ++i) {
            p.pty.writeMaster({i});
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    start = nowMs();
    // Ten bytes would take about 900 ms; staying under 800 shows the budget is not restarted by
    // each arriving byte.
    EXPECT_EQ(p.port.read(out, 10, 0), yk::err::TIMEOUT);
    elapsed = nowMs() - start;
    writer.join();
    EXPECT_TRUE(out.empty());
    EXPECT_LT(elapsed, 800);
}

TEST(ComReaderLinux, HungUpPeerFailsWithoutWaiting) {
    OpenPort p;
    // A long timeout that the hang-up must cut short.
    p.port.setTimeout(5000);
    p.pty.closeMaster();
    Bytes out{0xEE};
    const std::int64_t start = nowMs();
    // Once the master is closed the line is hung up, so the read fails in well under the 5000 ms
    // timeout and yields nothing.
    EXPECT_EQ(p.port.read(out, 4, 0), yk::err::PORT_IO);
    EXPECT_LT(nowMs() - start, 2000);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(p.port.write({1, 2, 3}), yk::err::PORT_IO);
}

TEST(ComReaderLinux, ClosedPortFailsReadAndWrite) {
    // Never opened, so the read empties out and both calls report an I/O error.
    ComReaderLinux port("/dev/ttyUSB0", "9600");
    Bytes out{0xEE};
    EXPECT_EQ(port.read(out, 1, 0), yk::err::PORT_IO);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(port.write({1}), yk::err::PORT_IO);
}

TEST(ReaderBase, ApplyConfigTakesEveryFieldOfA16ByteBlock) {
    ComReaderLinux port("COM1", "9600");
    // Fifteen bytes are one short of a block, so every value stays at its default.
    port.applyConfig(Bytes{0x0B, 0xB8, 0x02, 0x00, 0xFE, 0xDC, 0x05, 0x06, 0x87, 0x08, 0x89,
                           0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(port.timeout(), 3500);
    EXPECT_EQ(port.maxDataLength(), 512);
    EXPECT_EQ(port.configSize2(), 1024);
    EXPECT_EQ(port.configSize3(), 1024);
    EXPECT_EQ(port.configByte8(), 0);
    EXPECT_EQ(port.configByte9(), 2);
    EXPECT_EQ(port.deviceKind(), 0);

    // Fields are big-endian: bytes 0-1 give 0x0BB8 = 3000 ms and bytes 2-3 give 0x0200 = 512.
    // Bytes 4-7 give the two sizes, bytes 8-10 the single-byte fields, and the trailing 0xFF bytes
    // leave port kind and family at 0.
    port.applyConfig(Bytes{0x0B, 0xB8, 0x02, 0x00, 0xFE, 0xDC, 0x05, 0x06, 0x87, 0x08, 0x89,
                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(port.timeout(), 3000);
    EXPECT_EQ(port.maxDataLength(), 512);
    EXPECT_EQ(port.configSize2(), 0xFEDC);
    EXPECT_EQ(port.configSize3(), 0x0506);
    EXPECT_EQ(port.configByte8(), 0x87);
    EXPECT_EQ(port.configByte9(), 0x08);
    EXPECT_EQ(port.deviceKind(), 0x89);
    EXPECT_EQ(port.portKind(), 0);
    EXPECT_EQ(port.familyNumber(), 0);

    // Longer blocks are taken too; only the first 16 bytes count.
    port.applyConfig(Bytes{0x15, 0x7C, 0x01, 0x23, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x99});
    EXPECT_EQ(port.timeout(), 5500);
    EXPECT_EQ(port.maxDataLength(), 0x0123);
    EXPECT_EQ(port.deviceKind(), 0);
}
