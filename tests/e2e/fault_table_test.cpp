// Faults on the line, end to end through the exported functions: the call
// that meets a fault ends with its code within its time budget, and the
// next call gets its own answer, never the spoilt call's. A line that is
// gone for good fails every call promptly, and a fresh reader opened
// afterwards works.
//
// The serial rows run against the virtual reader on a pseudo-terminal, the
// USB rows against the libusb double (put in front by usb_test.cpp of this
// program). A row takes up to about 13 s, so each is a test of its own and
// ctest runs them side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "PtyReader.h"
#include "UsbDoubleControl.h"
#include "UsbDoublePreload.h"
#include "VirtualReader.h"
#include "ykReader.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Distinct texts, so that an answer handed to the wrong call shows.
constexpr char kSerial[] = "SN-FAULT-TABLE-1";  // the 16 bytes the device stores
constexpr char kVersion[] = "YK FAULT TABLE V3.21";
const int kSerialLength = static_cast<int>(std::strlen(kSerial));
const int kVersionLength = static_cast<int>(std::strlen(kVersion));

// After the open the port timeout is 5.5 s and an answer header that does
// not come is waited for twice, so a silent device costs about 11 s. No call
// may take longer than this: beyond it, it hangs.
constexpr milliseconds kCallBound{20000};

// What the serial port's time budget lets through: the header read and the
// body read of an answer have 5.5 s each.
constexpr milliseconds kQuickTrickle{100};  // the 24-byte serial answer in 2.4 s
constexpr milliseconds kSlowTrickle{300};   // its 21 body bytes need 6.3 s
// Beyond the silent call's 11 s, within the next call's 5.5 s.
constexpr milliseconds kLateBy{13000};

constexpr char kFill = '#';

struct Timed {
    int rc;
    milliseconds took;
};

template <typename Call>
Timed timed(Call call) {
    const auto start = Clock::now();
    const int rc = call();
    return {rc, std::chrono::duration_cast<milliseconds>(Clock::now() - start)};
}

// An output buffer and whether a call has written into it. A terminating
// zero beyond the buffer keeps an untouched one printable as text.
struct Output {
    static constexpr std::size_t kSize = 1024;
    Output() {
        std::memset(text, kFill, kSize);
        text[kSize] = '\0';
    }
    bool untouched() const { return std::all_of(text, text + kSize, [](char c) { return c == kFill; }); }
    char text[kSize + 1];
};

std::string rowName(std::string name) {
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

enum class Line {
    Recovers,  // the next call works
    // The old answer's tail keeps coming for longer than a call: a data byte
    // that looks like a start byte can mislead the next calls until it has
    // passed. Each of them gets its own answer or a code, never another
    // call's answer, and the line settles within a few calls.
    Settles,
    Gone,  // the line is dead for good
};

constexpr int kSettleCalls = 8;

// The call that met the fault: its code within the bound, and its output
// written only when it succeeded.
void expectSpoiltCall(const Timed& call, int expected, const Output& out, bool rightOutput) {
    EXPECT_EQ(call.rc, expected);
    EXPECT_LT(call.took, kCallBound);
    if (expected > 0) {
        EXPECT_TRUE(rightOutput) << "the call did not get its own answer";
    } else {
        EXPECT_TRUE(out.untouched()) << "a failed call wrote its output";
    }
}

// The call after the spoilt one, then the handle closed. Where the line
// recovers, the call gets its own answer and `again` (the spoilt command
// once more) works; on a dead line the call fails promptly with a code and
// the handle stays valid until it is closed.
void expectTheNextCall(int64_t h, Line line, const std::function<void()>& again) {
    Output version;
    const Timed next = timed([&] { return ykDevGetHardwareVer(h, version.text); });
    EXPECT_LT(next.took, kCallBound);
    if (line == Line::Recovers) {
        EXPECT_EQ(next.rc, kVersionLength);
        EXPECT_STREQ(version.text, kVersion) << "the next call did not get its own answer";
        again();
    } else if (line == Line::Settles) {
        Timed call = next;
        for (int i = 0; call.rc < 0 && i < kSettleCalls; ++i) {
            EXPECT_TRUE(version.untouched()) << "a failed call wrote its output";
            version = Output();
            call = timed([&] { return ykDevGetHardwareVer(h, version.text); });
            EXPECT_LT(call.took, kCallBound);
        }
        EXPECT_EQ(call.rc, kVersionLength) << "the line did not settle";
        EXPECT_STREQ(version.text, kVersion) << "a call got another call's answer";
        again();
    } else {
        EXPECT_LT(next.rc, 0);
        EXPECT_NE(next.rc, -11) << "the handle stays valid until it is closed";
        EXPECT_TRUE(version.untouched());
    }
    EXPECT_EQ(ykDevClose(h), 0);
}

// A reader opened after a dead line works.
void expectAFreshReaderWorks(const char* port, const char* parameters) {
    uint64_t other = 0;
    ASSERT_EQ(ykDevOpen(port, parameters, &other), 0);
    Output text;
    EXPECT_EQ(ykDevGetHardwareVer(static_cast<int64_t>(other), text.text), kVersionLength);
    EXPECT_STREQ(text.text, kVersion);
    EXPECT_EQ(ykDevClose(static_cast<int64_t>(other)), 0);
}

// --- serial line -------------------------------------------------------------

struct WireFault {
    const char* name;
    std::function<void(ykvr::VirtualReader&)> arm;  // spoils the answer to the next frame
    int expected;  // what ykDevGetSerialNumber returns when it meets the fault
    Line line;
    milliseconds lateBy{0};  // the answer goes out this long after its request
    // Set while the library fails the row after the spoilt call: the rest is
    // skipped with this reason (the spoilt call is still checked).
    const char* knownFault = nullptr;
};

void PrintTo(const WireFault& f, std::ostream* os) { *os << f.name; }

class WireFaultTable : public ::testing::TestWithParam<WireFault> {};

TEST_P(WireFaultTable, CallEndsWithItsCodeAndTheNextGetsItsOwnAnswer) {
    const WireFault& f = GetParam();
    ykvr::PtyReader pty;
    pty.reader().device().setSerialNumber(kSerial);
    pty.reader().device().setVersion(kVersion);
    uint64_t handle = 0;
    ASSERT_EQ(ykDevOpen(pty.path().c_str(), "115200", &handle), 0);
    const auto h = static_cast<int64_t>(handle);

    f.arm(pty.reader());
    Output serial;
    const Timed spoilt = timed([&] { return ykDevGetSerialNumber(h, serial.text); });
    expectSpoiltCall(spoilt, f.expected, serial, std::strncmp(serial.text, kSerial, sizeof kSerial) == 0);
    if (f.lateBy > milliseconds(0)) {
        ASSERT_LT(spoilt.took, f.lateBy) << "the late answer has to come during the next call";
    }
    if (f.knownFault != nullptr) {
        ykDevClose(h);
        GTEST_SKIP() << f.knownFault;
    }

    expectTheNextCall(h, f.line, [&] {
        Output again;
        EXPECT_EQ(ykDevGetSerialNumber(h, again.text), kSerialLength);
        EXPECT_STREQ(again.text, kSerial);
    });
    if (f.line == Line::Gone) {
        ykvr::PtyReader fresh;
        fresh.reader().device().setVersion(kVersion);
        expectAFreshReaderWorks(fresh.path().c_str(), "115200");
    }
}

// Codes: -55 an answer that came whole but is not this request's frame,
// -56 no (whole) answer within the budget, -6 the line hung up (the port's
// -5, which the reader reports as a device that does not answer).
INSTANTIATE_TEST_SUITE_P(
    Serial, WireFaultTable,
    ::testing::Values(
        WireFault{"silence", [](ykvr::VirtualReader& v) { v.silence(); }, -56, Line::Recovers},
        WireFault{"not a frame", [](ykvr::VirtualReader& v) { v.garbleNext(ykvr::Garbage::NotAFrame); }, -55,
                  Line::Recovers},
        WireFault{"bad check byte", [](ykvr::VirtualReader& v) { v.garbleNext(ykvr::Garbage::BadCheck); }, -55,
                  Line::Recovers},
        WireFault{"wrong sequence byte", [](ykvr::VirtualReader& v) { v.wrongSequenceNext(); }, -55,
                  Line::Recovers},
        WireFault{"late answer", [](ykvr::VirtualReader& v) { v.delayAnswers(kLateBy, 1); }, -56, Line::Recovers,
                  kLateBy},
        // Slow bytes are no fault while the answer fits the budget.
        WireFault{"trickle within the budget", [](ykvr::VirtualReader& v) { v.trickleNext(kQuickTrickle); },
                  kSerialLength, Line::Recovers},
        // The rest of the answer arrives during the next call, which skips
        // it and takes its own answer.
        WireFault{"trickle beyond the budget", [](ykvr::VirtualReader& v) { v.trickleNext(kSlowTrickle); }, -56,
                  Line::Recovers},
        WireFault{"cut in the header", [](ykvr::VirtualReader& v) { v.cutAnswerNext(2); }, -56, Line::Recovers},
        WireFault{"cut in the body", [](ykvr::VirtualReader& v) { v.cutAnswerNext(10); }, -56, Line::Recovers},
        WireFault{"hang-up instead of the answer", [](ykvr::VirtualReader& v) { v.hangUpAtNext(); }, -6,
                  Line::Gone},
        WireFault{"hang-up mid-answer", [](ykvr::VirtualReader& v) { v.hangUpMidAnswerNext(10); }, -6,
                  Line::Gone}),
    [](const ::testing::TestParamInfo<WireFault>& info) { return rowName(info.param.name); });

// --- USB ---------------------------------------------------------------------

// The configuration memory is 1024 bytes and 512 bytes go in one command, so
// the answer to a 512-byte read spans several reports (9 interrupt reports,
// 3 feature reports): room for a fault mid-answer.
constexpr int kReadLength = 512;

std::vector<unsigned char> memoryPattern() {
    std::vector<unsigned char> bytes(1024);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 29 + 7);
    return bytes;
}

struct UsbKind {
    const char* name;
    std::uint16_t vendor, product;
    // Report delay (ms) that stretches the answer to a 512-byte read beyond
    // the 5.5 s budget of its body.
    unsigned slowReports;
};

struct UsbFault {
    const char* name;
    // Arms the fault for the next command of device `dev`.
    std::function<void(int dev, const UsbKind& kind)> arm;
    int expected;  // what the 512-byte ykDevReadConfig returns when it meets the fault
    Line line;
    // Ends a fault that would outlast the spoilt call (run after it).
    std::function<void(int dev)> disarm = nullptr;
    const char* knownFault = nullptr;  // as in WireFault
};

using UsbRow = std::tuple<UsbFault, UsbKind>;

void PrintTo(const UsbFault& f, std::ostream* os) { *os << f.name; }
void PrintTo(const UsbKind& k, std::ostream* os) { *os << k.name; }

// Report `n` (from 1) of the next answer fails with `fault`, `attempts` times.
std::function<void(int, const UsbKind&)> failAnswerReport(int n, int fault, int attempts = 1) {
    return [=](int dev, const UsbKind&) {
        ykusbdouble_fail_transfer(dev, YKUSBDOUBLE_IN, ykusbdouble_report_count(dev, YKUSBDOUBLE_IN) + n, fault,
                                  attempts);
    };
}

class UsbFaultTable : public ::testing::TestWithParam<UsbRow> {
protected:
    void SetUp() override {
        ASSERT_TRUE(ykusbdouble::inFront()) << "libusb calls do not reach the double";
        ykusbdouble_reset();
    }
    void TearDown() override { ykusbdouble_reset(); }

    static int addDevice(const UsbKind& kind) {
        const int dev = ykusbdouble_add_device(kind.vendor, kind.product, kSerial);
        ykusbdouble::deviceCore(dev)->device().setVersion(kVersion);
        ykusbdouble::deviceCore(dev)->device().setConfigMemory(0, memoryPattern());
        return dev;
    }
};

TEST_P(UsbFaultTable, CallEndsWithItsCodeAndTheNextGetsItsOwnAnswer) {
    const UsbFault& f = std::get<0>(GetParam());
    const UsbKind& kind = std::get<1>(GetParam());
    const std::vector<unsigned char> memory = memoryPattern();
    const int dev = addDevice(kind);
    uint64_t handle = 0;
    ASSERT_EQ(ykDevOpen("USB", "", &handle), 0);
    const auto h = static_cast<int64_t>(handle);

    f.arm(dev, kind);
    Output data;
    const auto bytes = reinterpret_cast<unsigned char*>(data.text);
    const Timed spoilt = timed([&] { return ykDevReadConfig(h, 0, kReadLength, bytes); });
    expectSpoiltCall(spoilt, f.expected, data, std::equal(bytes, bytes + kReadLength, memory.begin()));
    if (f.disarm) f.disarm(dev);
    if (f.knownFault != nullptr) {
        ykDevClose(h);
        GTEST_SKIP() << f.knownFault;
    }

    expectTheNextCall(h, f.line, [&] {
        Output again;
        const auto againBytes = reinterpret_cast<unsigned char*>(again.text);
        EXPECT_EQ(ykDevReadConfig(h, 0, kReadLength, againBytes), kReadLength);
        EXPECT_TRUE(std::equal(againBytes, againBytes + kReadLength, memory.begin()));
        EXPECT_EQ(ykusbdouble_pending_reports(dev), 0) << "answer bytes left behind in the device";
    });
    if (f.line == Line::Gone) {
        addDevice(kind);
        expectAFreshReaderWorks("USB", "");
    }

    ykusbdouble_stats stats{};
    ykusbdouble_get_stats(&stats);
    EXPECT_EQ(stats.open_handles, 0);
    EXPECT_EQ(stats.claimed_interfaces, 0);
    EXPECT_EQ(stats.misuse, 0);
}

// Codes: -56 a report that does not come (timeouts, and I/O errors that
// last until the time is up), -6 a report that is not whole or another
// transfer error (the port's -5, reported as a device that does not answer),
// -4 the device is gone.
INSTANTIATE_TEST_SUITE_P(
    Usb, UsbFaultTable,
    ::testing::Combine(
        ::testing::Values(
            UsbFault{"timeout mid-answer", failAnswerReport(2, YKUSBDOUBLE_FAULT_TIMEOUT), -56, Line::Recovers},
            UsbFault{"short report mid-answer", failAnswerReport(2, YKUSBDOUBLE_FAULT_SHORT), -6, Line::Recovers},
            UsbFault{"transfer error mid-answer", failAnswerReport(2, YKUSBDOUBLE_FAULT_OTHER), -6,
                     Line::Recovers},
            // An I/O error while receiving is tried again: one is no fault.
            UsbFault{"one I/O error mid-answer", failAnswerReport(2, YKUSBDOUBLE_FAULT_IO), kReadLength,
                     Line::Recovers},
            // The answer header is read a second time when the first read fails.
            UsbFault{"one transfer error on the first report", failAnswerReport(1, YKUSBDOUBLE_FAULT_OTHER),
                     kReadLength, Line::Recovers},
            UsbFault{"two transfer errors on the first report", failAnswerReport(1, YKUSBDOUBLE_FAULT_OTHER, 2), -6,
                     Line::Recovers},
            // The answer's last reports keep coming, seconds apart, during
            // the next calls (and carry data bytes equal to the start byte).
            UsbFault{"reports beyond the budget",
                     [](int dev, const UsbKind& kind) { ykusbdouble_set_report_delay(dev, kind.slowReports); }, -56,
                     Line::Settles, [](int dev) { ykusbdouble_set_report_delay(dev, 0); }},
            UsbFault{"unplugged", [](int dev, const UsbKind&) { ykusbdouble_unplug(dev); }, -4, Line::Gone},
            // The device takes the command and is gone before its answer.
            UsbFault{"unplugged mid-command",
                     [](int dev, const UsbKind&) {
                         ykusbdouble::deviceCore(dev)->setObserver(
                             [dev](const ykvr::LoggedCommand&) { ykusbdouble_unplug(dev); });
                     },
                     -4, Line::Gone}),
        ::testing::Values(UsbKind{"interrupt reports", 0x0483, 0x594B, 800},  // 9 reports
                          UsbKind{"feature reports", 0x10C4, 0x82CD, 3000})),  // 3 reports
    [](const ::testing::TestParamInfo<UsbRow>& info) {
        return rowName(std::string(std::get<0>(info.param).name) + " " + std::get<1>(info.param).name);
    });

}  // namespace
