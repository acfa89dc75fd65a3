/*
 * Tests ReaderImpl against scripted ports. It checks how port names and parameters are classified
 * and turned into serial port objects, and how execute opens a closed port, runs one exchange and
 * maps port failures to return codes. It also checks how the owned port and protocol are disposed
 * of, and that concurrent execute calls never interleave. Most tests build a Wired reader, whose
 * ScriptedPort answers each written request through echoAnswer with a YKRP reply frame, then
 * inspect the port's recorded events, writes and open count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "command/Command.h"
#include "port/ComReaderLinux.h"
#include "port/PortName.h"
#include "protocol/ProtocolYKRP.h"
#include "reader/ReaderImpl.h"
#include "support/ScriptedPort.h"

using yk::Bytes;
using yk::reader::ReaderImpl;
using yk::reader::command::Command;
using yk::reader::protocol::ProtocolYKRP;
using yk::reader::readerimpl::ComReaderLinux;
using yk::test::ScriptedPort;

namespace {

// Answers every YKRP request with status 0, its own sequence byte and one
// data byte equal to that sequence byte.
void echoAnswer(const Bytes& request, ScriptedPort& port) {
    if (request.size() < 8) return;
    // Byte 5 of a request is its sequence byte, the same index the threaded test reads from each
    // write; shorter requests get no reply queued.
    const std::uint8_t seq = request[5];
    // Reply body: two zero status bytes, the echoed sequence byte, then one data byte equal to it,
    // which is why execute's answer holds exactly one byte.
    const Bytes body = {0x00, 0x00, seq, seq};
    // The body is XOR-folded into x; the sequence byte appears twice and the rest are zero, so x
    // is zero for every sequence and each reply carries the same check byte.
    std::uint8_t x = 0;
    for (std::uint8_t b : body) x ^= b;
    static const std::uint8_t t[16] = {0x1A, 0x2F, 0x45, 0x64, 0x8E, 0x9A, 0xA1, 0xB5,
                                       0xF6, 0x7E, 0xF9, 0xBF, 0x91, 0x34, 0x67, 0x80};
    // Frame: start byte 0x02, a two-byte length of 4 counting the body bytes, the body, then the
    // check byte and the end byte 0x03.
    Bytes frame = {0x02, 0x00, 0x04, body[0], body[1], body[2], body[3]};
    // The check byte adds the table entries picked by the high and low nibble of x, wrapping to
    // eight bits through the cast.
    frame.push_back(static_cast<std::uint8_t>(t[x >> 4] + t[x & 15]));
    frame.push_back(0x03);
    port.queueRead(frame);
}

// Reader wired to a scripted port and a fresh YKRP protocol. port is only an observer: the
// unique_ptr is moved into impl, and the pointer is taken before the move because p is empty
// afterwards.
struct Wired {
    ReaderImpl impl{"", ""};
    ScriptedPort* port;
    Wired() {
        auto p = std::make_unique<ScriptedPort>();
        port = p.get();
        port->setResponder(echoAnswer);
        impl.setPort(std::move(p));
        impl.setProtocol(std::make_unique<ProtocolYKRP>());
    }
};

// Points at the ownership test's log only while that test runs; the Watched destructors push into
// it, so they must not run while it is null.
std::vector<std::string>* gLog = nullptr;

struct WatchedPort : ScriptedPort {
    ~WatchedPort() override { gLog->push_back("port"); }
};
struct WatchedProtocol : ProtocolYKRP {
    ~WatchedProtocol() override { gLog->push_back("protocol"); }
};

}  // namespace

// In the table 0 marks a match. A valid COM name with an unlisted four-digit rate yields -10;
// every other rejection yields -8. COM numbers start at 1, prefixes must be all upper or all lower
// case, USB takes an optional number from 1, and AndroidUSB needs its exact spelling and non-empty
// parameters.
TEST(ReaderImplPortNames, Classes) {
    struct Case { const char* name; const char* params; int serial; int usb; int android; };
    const std::vector<Case> cases = {
        {"COM1", "115200", 0, -8, -8},
        {"com12", "57600", 0, -8, -8},
        {"COM9", "1200", 0, -8, -8},
        {"COM1", "2400", 0, -8, -8},
        {"COM1", "4800", 0, -8, -8},
        {"COM1", "9600", 0, -8, -8},
        {"COM1", "19200", 0, -8, -8},
        {"COM1", "38400", 0, -8, -8},
        {"COM1", "1234", -10, -8, -8},
        {"COM1", "0300", -10, -8, -8},
        {"COM1", "600", -8, -8, -8},   // parameter text too short
        {"COM1", "", -8, -8, -8},
        {"COM0", "9600", -8, -8, -8},
        {"COM10", "9600", 0, -8, -8},
        {"COM1x", "9600", -8, -8, -8},
        {"Com1", "9600", -8, -8, -8},
        {"COM", "9600", -8, -8, -8},
        {"/dev/ttyUSB0", "38400", -8, -8, -8},
        {"USB", "", -8, 0, -8},
        {"usb", "", -8, 0, -8},
        {"USB2", "", -8, 0, -8},
        {"usb3", "", -8, 0, -8},
        {"USB10", "", -8, 0, -8},
        {"USB0", "", -8, -8, -8},
        {"USBx", "", -8, -8, -8},
        {"USB1x", "", -8, -8, -8},
        {"Usb", "", -8, -8, -8},
        {"US", "", -8, -8, -8},
        {"", "", -8, -8, -8},
        {"AndroidUSB", "dev=1", -8, -8, 0},
        {"AndroidUSB", "", -8, -8, -8},
        {"androidUSB", "x", -8, -8, -8},
        {"AndroidUSB1", "x", -8, -8, -8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.params);
        EXPECT_EQ(yk::reader::readerimpl::isSerialPortName(c.name, c.params), c.serial);
        EXPECT_EQ(yk::reader::readerimpl::isUsbPortName(c.name), c.usb);
        EXPECT_EQ(yk::reader::readerimpl::isAndroidUsbName(c.name, c.params), c.android);
    }
}

// Construction alone picks the port. In this table every name but the USB forms and the empty name
// gets a closed ComReaderLinux, even names the serial classifier rejects, and no protocol is set
// or probed. COMn maps to /dev/ttyS(n-1), e.g. com12 to /dev/ttyS11; other names are kept as the
// device path.
TEST(ReaderImplPortCreation, ByName) {
    struct Case { const char* name; const char* params; bool serial; const char* path; };
    const std::vector<Case> cases = {
        {"COM1", "115200", true, "/dev/ttyS0"},
        {"com12", "57600", true, "/dev/ttyS11"},
        {"COM1", "1234", true, "/dev/ttyS0"},  // unlisted rate: serial port via the fallback
        {"/dev/ttyUSB0", "38400", true, "/dev/ttyUSB0"},
        {"Com1", "9600", true, "Com1"},
        {"COM0", "9600", true, nullptr},
        {"AndroidUSB", "x", true, "AndroidUSB"},
        {"USB", "", false, nullptr},
        {"usb2", "", false, nullptr},
        {"", "", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderImpl impl(c.name, c.params);
        auto* serial = dynamic_cast<ComReaderLinux*>(impl.port());
        EXPECT_EQ(serial != nullptr, c.serial);
        EXPECT_EQ(impl.port() != nullptr, c.serial);
        EXPECT_EQ(impl.protocol(), nullptr);
        EXPECT_FALSE(impl.probed());
        if (serial) {
            EXPECT_EQ(serial->portName(), c.name);
            EXPECT_EQ(serial->portParameters(), c.params);
            EXPECT_FALSE(serial->isOpen());
            if (c.path) {
                EXPECT_EQ(serial->devicePath(), c.path);
            }
        }
    }
}

// With no port, execute and isOpen both report -3 and handle reports -1, even though a protocol is
// set.
TEST(ReaderImplExecute, WithoutPort) {
    ReaderImpl impl("", "");
    impl.setProtocol(std::make_unique<ProtocolYKRP>());
    Command cmd(0x0001);
    EXPECT_EQ(impl.execute(cmd), -3);
    EXPECT_EQ(impl.isOpen(), -3);
    EXPECT_EQ(impl.handle(), -1);
}

// handle passes the port's handle through. isOpen goes from 0 to 1 because execute opened the
// closed port once, wrote one request and took echoAnswer's single data byte as the answer.
TEST(ReaderImplExecute, ReopensClosedPort) {
    Wired w;
    w.port->setHandle(41);
    EXPECT_EQ(w.impl.handle(), 41);
    EXPECT_EQ(w.impl.isOpen(), 0);
    Command cmd(0x0001);
    EXPECT_EQ(w.impl.execute(cmd), 0);
    EXPECT_EQ(w.port->count("open"), 1);
    EXPECT_EQ(w.port->writes().size(), 1u);
    EXPECT_EQ(cmd.answer().size(), 1u);
    EXPECT_EQ(w.impl.isOpen(), 1);

    // Already open: no second open.
    Command again(0x0001);
    EXPECT_EQ(w.impl.execute(again), 0);
    EXPECT_EQ(w.port->count("open"), 1);
}

// An open error is returned as is (-1, -4). An open that reports 0 but leaves the port closed
// gives -3, as with no port. In every case nothing is written and no begin event occurs, so
// execute stops before any exchange.
TEST(ReaderImplExecute, OpenFailures) {
    struct Case { int openResult; bool keepsClosed; int expected; };
    for (Case c : {Case{-1, false, -1}, Case{-4, false, -4}, Case{0, true, -3}}) {
        Wired w;
        w.port->setOpenResult(c.openResult);
        w.port->setOpenKeepsClosed(c.keepsClosed);
        Command cmd(0x0001);
        EXPECT_EQ(w.impl.execute(cmd), c.expected);
        EXPECT_EQ(w.port->count("open"), 1);
        EXPECT_TRUE(w.port->writes().empty());
        EXPECT_EQ(w.port->count("begin"), 0);
    }
}

// Write and header read failures with -5 become -6, while -56 and -2 pass through unchanged; one
// end event per case shows the exchange is closed even when it fails.
TEST(ReaderImplExecute, PortErrorBecomesNoResponse) {
    struct Case { int writeResult; int readFailures; int readCode; int expected; };
    const std::vector<Case> cases = {
        {-5, 0, 0, -6},    // write fails
        {0, 2, -5, -6},    // header read fails twice
        {0, 2, -56, -56},  // time-outs pass through
        {-2, 0, 0, -2},
    };
    for (const Case& c : cases) {
        Wired w;
        w.port->setOpen(true);
        w.port->setWriteResult(c.writeResult);
        if (c.readFailures) {
            w.port->setResponder(nullptr);
            w.port->failNextReads(c.readFailures, c.readCode);
        }
        Command cmd(0x0001);
        EXPECT_EQ(w.impl.execute(cmd), c.expected);
        EXPECT_EQ(w.port->count("end"), 1);
    }
}

// Without a protocol execute returns -60 and records no port event at all.
TEST(ReaderImplExecute, WithoutProtocolNothingIsSent) {
    ReaderImpl impl("", "");
    auto p = std::make_unique<ScriptedPort>();
    ScriptedPort* port = p.get();
    port->setOpen(true);
    impl.setPort(std::move(p));
    Command cmd(0x0001);
    EXPECT_EQ(impl.execute(cmd), -60);
    EXPECT_TRUE(port->events().empty());
}

// setPort and setProtocol destroy what they replace at once. The log is cleared before the scope
// ends, so only the destructor order is checked: port first, then protocol.
TEST(ReaderImplOwnership, ReplaceAndDestructionOrder) {
    std::vector<std::string> log;
    gLog = &log;
    {
        ReaderImpl impl("", "");
        impl.setPort(std::make_unique<WatchedPort>());
        impl.setProtocol(std::make_unique<WatchedProtocol>());
        impl.setPort(std::make_unique<WatchedPort>());
        EXPECT_EQ(log, (std::vector<std::string>{"port"}));
        impl.setProtocol(std::make_unique<WatchedProtocol>());
        EXPECT_EQ(log, (std::vector<std::string>{"port", "protocol"}));
        log.clear();
    }
    EXPECT_EQ(log, (std::vector<std::string>{"port", "protocol"}));
    gLog = nullptr;
}

// Four threads run six executes each on one reader; the 2 ms write delay widens any window in
// which two exchanges could overlap.
TEST(ReaderImplThreadTest, ExecuteCallsAreSerialised) {
    Wired w;
    w.port->setOpen(true);
    w.port->setWriteDelayMs(2);
    auto* protocol = static_cast<ProtocolYKRP*>(w.impl.protocol());
    protocol->setSequenceNumber(1);

    constexpr int kThreads = 4;
    constexpr int kPerThread = 6;
    std::vector<std::vector<int>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                Command cmd(0x0100 + t);
                const int rc = w.impl.execute(cmd);
                results[t].push_back(rc == 0 && cmd.answer().size() == 1 ? 0 : -1);
                (void)w.impl.isOpen();
            }
        });
    }
    for (auto& th : threads) th.join();

    EXPECT_FALSE(w.port->overlapDetected());
    for (const auto& r : results) {
        EXPECT_EQ(r, std::vector<int>(kPerThread, 0));
    }
    // One exchange after the other: every request took the next sequence byte.
    const auto writes = w.port->writes();
    ASSERT_EQ(writes.size(), static_cast<std::size_t>(kThreads * kPerThread));
    for (std::size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i][5], static_cast<std::uint8_t>(i + 1));
    }
    // 24 exchanges counted from 1 leave 25, so no sequence number was reused or skipped.
    EXPECT_EQ(protocol->sequenceNumber(), kThreads * kPerThread + 1);
}
