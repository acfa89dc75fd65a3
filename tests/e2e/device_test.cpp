// Opening readers and the device functions, end to end through the
// exported functions against the virtual reader on a pseudo-terminal.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "E2eSupport.h"
#include "Module.h"
#include "ykReader.h"

namespace {

using e2e::VirtualReaderTest;
using ykvr::Bytes;

// Command codes as the virtual reader logs and counts them. Each ykDevOpen sends the probe exactly
// once, whatever the outcome.
constexpr std::uint16_t kProbe = 0x0097;
constexpr std::uint16_t kReadConfig = 0x0005;
constexpr std::uint16_t kWriteConfig = 0x0006;
constexpr std::uint16_t kRemark = 0x0004;

// Reads bytes 2 and 3 of each logged command's data as a big-endian length. For example, data
// bytes 0x04, 0x00 give 1024. Every command passed in must carry at least four data bytes.
std::vector<int> readLengths(const std::vector<ykvr::LoggedCommand>& commands) {
    std::vector<int> out;
    for (const auto& c : commands) out.push_back((c.data[2] << 8) | c.data[3]);
    return out;
}

// --- open and probe --------------------------------------------------------

struct ProbeCase {
    // Label shown by PrintTo and turned into the test name.
    const char* what;
    // Sets up the virtual reader before ykDevOpen runs.
    std::function<void(ykvr::VirtualReader&)> arrange;
    // Return code expected from ykDevOpen.
    int expected;
};

// Makes gtest print the label instead of the raw bytes of the struct.
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.what; }

class OpenProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(OpenProbe, Outcome) {
    const ProbeCase& c = GetParam();
    ykvr::PtyReader pty;
    c.arrange(pty.reader());
    // Descriptors are counted before the open, so a failed open can be checked for closing
    // everything it opened.
    const int before = e2e::openDescriptors();
    // A sentinel value, so a write into the handle on failure would show.
    uint64_t handle = 0xDEADBEEF;
    const int rc = ykDevOpen(pty.path().c_str(), "115200", &handle);
    EXPECT_EQ(rc, c.expected);
    EXPECT_EQ(pty.reader().count(kProbe), 1u);
    if (rc == 0) {
        EXPECT_GT(handle, 0u);
        EXPECT_EQ(ykDevClose(static_cast<int64_t>(handle)), 0);
    } else {
        EXPECT_EQ(handle, 0xDEADBEEFu) << "the handle is written only on success";
        EXPECT_EQ(e2e::openDescriptors(), before) << "a failed open leaves nothing open";
    }
}

// A probe refused with 0x8000 still opens with code 0, while a 0x0200 status fails the open with
// -28. A bad check byte gives -55 and a silent reader gives -4.
INSTANTIATE_TEST_SUITE_P(
    Device, OpenProbe,
    ::testing::Values(
        ProbeCase{"answers", [](ykvr::VirtualReader&) {}, 0},
        ProbeCase{"probe not supported",
                  [](ykvr::VirtualReader& v) { v.failCode(kProbe, 0x8000); }, 0},
        ProbeCase{"no card status", [](ykvr::VirtualReader& v) { v.failCode(kProbe, 0x0200); }, -28},
        ProbeCase{"garbage", [](ykvr::VirtualReader& v) { v.garbleNext(ykvr::Garbage::BadCheck, 5); },
                  -55},
        ProbeCase{"silent", [](ykvr::VirtualReader& v) { v.silence(ykvr::VirtualReader::kAlways); },
                  -4}),
    [](const ::testing::TestParamInfo<ProbeCase>& info) {
        // gtest names allow only letters, digits and underscores, so every other character becomes
        // '_'. For example, "probe not supported" becomes "probe_not_supported".
        std::string name = info.param.what;
        for (char& ch : name) if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// A null or empty port name gives -8 and a path that does not exist gives -1. For
// yk_dev_openReader, a null name, a null handle pointer or the name "/dev/ttyUSB0" each give -8.
TEST(DeviceOpen, BadNamesAndArguments) {
    uint64_t handle = 0;
    EXPECT_EQ(ykDevOpen(nullptr, "115200", &handle), -8);
    EXPECT_EQ(ykDevOpen("", "", &handle), -8);
    EXPECT_EQ(ykDevOpen("/nonexistent/tty", "115200", &handle), -1);
    EXPECT_EQ(yk_dev_openReader(nullptr, &handle, 9600), -8);
    EXPECT_EQ(yk_dev_openReader("COM2", nullptr, 9600), -8);
    EXPECT_EQ(yk_dev_openReader("/dev/ttyUSB0", &handle, 9600), -8);
}

// The configuration block of the probe sets the data size per command; the
// reader never puts more than 1024 bytes into one command.
class ConfigMemory : public VirtualReaderTest {
    // The device claims 2048 bytes per command and 4096 bytes of memory. The memory holds i*7
    // truncated to a byte, so a misplaced chunk shows: byte 3 holds 21 and byte 40 holds
    // 280-256=24.
    void configure(ykvr::VirtualReader& v) override {
        ykvr::DeviceConfig config;
        config.maxDataLength = 2048;
        config.configSize2 = 4096;
        v.device().setConfig(config);
        Bytes pattern(4096);
        for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 7);
        v.device().setConfigMemory(0, pattern);
    }
};

// A 3000-byte read is cut at the 1024 cap: 1024, 1024, then 3000-2048=952. The 2100-byte write at
// offset 1000 also takes three commands and covers bytes 1000 to 3099.
TEST_F(ConfigMemory, ChunkedByMaxDataLengthWithTheCap) {
    std::vector<unsigned char> out(3000, 0);
    EXPECT_EQ(ykDevReadConfig(h(), 0, 3000, out.data()), 3000);
    EXPECT_EQ(readLengths(vr().commands(kReadConfig)), (std::vector<int>{1024, 1024, 952}));
    const Bytes memory = vr().device().configMemory();
    EXPECT_TRUE(std::equal(out.begin(), out.end(), memory.begin()));

    std::vector<unsigned char> data(2100, 0x5A);
    EXPECT_EQ(ykDevWriteConfig(h(), 1000, static_cast<int>(data.size()), data.data()), 0);
    EXPECT_EQ(vr().count(kWriteConfig), 3u);
    const Bytes after = vr().device().configMemory();
    // The bytes just outside the written range, 999 and 3100, must keep the pattern.
    EXPECT_EQ(after[999], memory[999]);
    EXPECT_EQ(after[1000], 0x5A);
    EXPECT_EQ(after[3099], 0x5A);
    EXPECT_EQ(after[3100], memory[3100]);

    vr().clearLog();
    // Offset 4096 is past the 4096-byte memory, and 4000+97=4097 runs one byte beyond it, so both
    // give -21. The log is cleared first, so the empty check proves that neither call sent a
    // command.
    EXPECT_EQ(ykDevReadConfig(h(), 4096, 1, out.data()), -21);
    EXPECT_EQ(ykDevReadConfig(h(), 4000, 97, out.data()), -21);
    EXPECT_EQ(ykDevWriteConfig(h(), 0, 0, nullptr), 0) << "length 0 does not read the pointer";
    EXPECT_TRUE(vr().commands().empty());
}

// With the probe refused, the open succeeds, but the device's larger configuration is not used.
class ProbeNotSupported : public VirtualReaderTest {
    void configure(ykvr::VirtualReader& v) override {
        v.failCode(kProbe, 0x8000);
        ykvr::DeviceConfig config;
        config.maxDataLength = 2048;
        config.configSize2 = 4096;
        v.device().setConfig(config);
    }
};

TEST_F(ProbeNotSupported, KeepsThePortDefaults) {
    // Default block size 512 and memory size 1024 although the device has more.
    std::vector<unsigned char> out(1024);
    // 1000 bytes go as 512 + 488. Then offset 1000 + 100 = 1100 exceeds the 1024-byte default, so
    // the call gives -21 even though the device holds 4096 bytes.
    EXPECT_EQ(ykDevReadConfig(h(), 0, 1000, out.data()), 1000);
    EXPECT_EQ(readLengths(vr().commands(kReadConfig)), (std::vector<int>{512, 488}));
    EXPECT_EQ(ykDevReadConfig(h(), 1000, 100, out.data()), -21);
}

// --- device functions --------------------------------------------------------

class Device : public VirtualReaderTest {
    // The version is 19 characters, the serial 16 and the remark 28; card slot 0 reports 0x81.
    // Commands 0x0004, 0x0051 and 0x0098 are refused when sent in plain.
    void configure(ykvr::VirtualReader& v) override {
        v.device().setVersion("YK-VIRTUAL V2.10.07");
        v.device().setSerialNumber("SN-1234567890ABC");
        v.device().setRemark("remark of the virtual reader");
        v.device().setCardStatus(0, 0x81);
        // Secure commands are refused when they come in plain.
        v.requireEnciphered({kRemark, 0x0051, 0x0098});
    }
};

TEST_F(Device, TextFunctionsReturnTheLength) {
    // The buffer is filled with 'X' first, so EXPECT_STREQ passing proves the function wrote the
    // terminating zero.
    char text[128];
    std::memset(text, 'X', sizeof text);
    EXPECT_EQ(ykDevGetHardwareVer(h(), text), 19);
    EXPECT_STREQ(text, "YK-VIRTUAL V2.10.07");
    EXPECT_EQ(ykDevGetSerialNumber(h(), text), 16);
    EXPECT_STREQ(text, "SN-1234567890ABC");
}

TEST_F(Device, CommandsReachTheDevice) {
    EXPECT_EQ(ykDevBeep(h(), 1, 2, 3), 0);
    // The 256 argument contributes nothing once cut to its low 8 bits.
    EXPECT_EQ(ykDevLed(h(), 256, 1, 0, 1), 0);  // only the low 8 bits count
    EXPECT_EQ(vr().device().leds(), std::optional<std::uint8_t>(0x05));
    // 0x101 reaches the device as 0x01, its low byte.
    EXPECT_EQ(ykDevRFControl(h(), 0x101), 0);
    EXPECT_EQ(vr().device().rfField(), std::optional<std::uint8_t>(0x01));
    // 19200 is refused with -10 before any command goes out, while 115200 is sent and stored by
    // the device.
    EXPECT_EQ(ykDevSetBaud(h(), 19200), -10);
    EXPECT_FALSE(vr().device().baudRate().has_value()) << "a refused rate sends nothing";
    EXPECT_EQ(ykDevSetBaud(h(), 115200), 0);
    EXPECT_EQ(vr().device().baudRate(), std::optional<std::uint32_t>(115200));
    int status = -1;
    EXPECT_EQ(ykGetCardStatus(h(), 0, &status), 0);
    EXPECT_EQ(status, 0x81);
    // Command 0x0002 carries the three beep arguments as three bytes, in order.
    const auto beep = vr().commands(0x0002);
    ASSERT_EQ(beep.size(), 1u);
    EXPECT_EQ(beep[0].data, (Bytes{1, 2, 3}));
}

// Outputs are preset so it shows that failed calls leave them alone. A 0x8000 status here gives
// -23, unlike the probe at open, where it is tolerated.
TEST_F(Device, DeviceStatusesAndFaultsBecomeCodes) {
    char text[64] = "untouched";
    int status = 42;
    vr().failNext(0x8000);
    EXPECT_EQ(ykDevGetHardwareVer(h(), text), -23);
    EXPECT_STREQ(text, "untouched");
    vr().failNext(0x0200);
    EXPECT_EQ(ykGetCardStatus(h(), 0, &status), -28);
    EXPECT_EQ(status, 42);
    vr().wrongSequenceNext();
    // A wrong sequence byte and a bad check byte both give -55.
    EXPECT_EQ(ykDevBeep(h(), 1, 1, 1), -55);
    vr().garbleNext(ykvr::Garbage::BadCheck);
    EXPECT_EQ(ykDevBeep(h(), 1, 1, 1), -55);
    // After the faults the reader is in step with the device again.
    EXPECT_EQ(ykDevGetHardwareVer(h(), text), 19);
}

TEST_F(Device, SecureCommandsTravelEnciphered) {
    char remark[300];
    // Code 0x0004 is in the enciphered set, so the remark travels enciphered. The exchange also
    // sends exactly one 0x0063 and one 0x0064 command.
    EXPECT_EQ(ykDevGetRemark(h(), remark), 28);
    EXPECT_STREQ(remark, "remark of the virtual reader");
    const auto inner = vr().commands(kRemark);
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_TRUE(inner[0].enciphered);
    EXPECT_EQ(vr().count(0x0063), 1u);
    EXPECT_EQ(vr().count(0x0064), 1u);

    // Transfer mode 1: every later command travels enciphered.
    EXPECT_EQ(ykDevSetTransferMode(h(), 1), 0);
    char version[64];
    EXPECT_EQ(ykDevGetHardwareVer(h(), version), 19);
    const auto last = vr().lastCommand();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->code, 0x0001);
    EXPECT_TRUE(last->enciphered);
    // Switching back to mode 0 returns 1 here, not 0; afterwards the version command goes in plain
    // again.
    EXPECT_EQ(ykDevSetTransferMode(h(), 0), 1);
    EXPECT_EQ(ykDevGetHardwareVer(h(), version), 19);
    EXPECT_FALSE(vr().lastCommand()->enciphered);
}

// The remark read before the close stays cached for the closed handle's value. ykDevGetRemark then
// returns 0 with the cached text instead of -11.
TEST_F(Device, RemarkCacheOutlivesTheHandle) {
    char remark[300];
    ASSERT_EQ(ykDevGetRemark(h(), remark), 28);
    ASSERT_EQ(ykDevClose(h()), 0);
    const int64_t closed = h();
    // The fixture's handle is zeroed after the close, and the old value is kept in `closed` for
    // the later calls.
    handle = 0;
    std::memset(remark, 0, sizeof remark);
    EXPECT_EQ(ykDevGetRemark(closed, remark), 0);
    EXPECT_STREQ(remark, "remark of the virtual reader");
    EXPECT_EQ(ykDevClose(closed), -4) << "closing twice";
    // A failed open empties the cache.
    uint64_t other = 0;
    EXPECT_LT(ykDevOpen("/nonexistent/tty", "115200", &other), 0);
    // After a failed open, the cache is empty and the closed handle gives -11.
    EXPECT_EQ(ykDevGetRemark(closed, remark), -11);
}

TEST_F(Device, HangUpIsAFailureNotAHang) {
    // The call after the hang-up has to return with a negative code. It must not be -11, because
    // the handle is still open.
    pty->hangUp();
    char text[64];
    const int rc = ykDevGetHardwareVer(h(), text);
    EXPECT_LT(rc, 0);
    EXPECT_NE(rc, -11);
}

// Every handle-taking function of the device family answers -11 for a handle
// that is not open, and writes none of its outputs.
TEST(DeviceUnknownHandle, EveryFunction) {
    // A handle value that was never opened. The outputs are prefilled with 'T', 'B' and 77, so any
    // write would show after the loop.
    const int64_t bad = 987654;
    char text[16];
    unsigned char bytes[16];
    int value = 77;
    std::memset(text, 'T', sizeof text);
    std::memset(bytes, 'B', sizeof bytes);
    const std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"ykDevGetHardwareVer", [&] { return ykDevGetHardwareVer(bad, text); }},
        {"ykDevGetSerialNumber", [&] { return ykDevGetSerialNumber(bad, text); }},
        {"ykDevGetRemark", [&] { return ykDevGetRemark(bad, text); }},
        {"ykDevBeep", [&] { return ykDevBeep(bad, 1, 1, 1); }},
        {"ykDevLed", [&] { return ykDevLed(bad, 1, 1, 1, 1); }},
        {"ykDevReadConfig", [&] { return ykDevReadConfig(bad, 0, 4, bytes); }},
        {"ykDevWriteConfig", [&] { return ykDevWriteConfig(bad, 0, 4, bytes); }},
        {"ykDevSetBaud", [&] { return ykDevSetBaud(bad, 9600); }},
        {"ykDevSetTransferMode", [&] { return ykDevSetTransferMode(bad, 1); }},
        {"ykDevRFControl", [&] { return ykDevRFControl(bad, 1); }},
        {"ykGetCardStatus", [&] { return ykGetCardStatus(bad, 0, &value); }},
    };
    for (const auto& [name, call] : calls) {
        // Names the failing function in the message of each iteration.
        SCOPED_TRACE(name);
        EXPECT_EQ(call(), -11);
    }
    EXPECT_EQ(std::string(text, sizeof text), std::string(sizeof text, 'T'));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), sizeof bytes), std::string(sizeof bytes, 'B'));
    EXPECT_EQ(value, 77);
    // Both close functions answer -4, not -11, for an unknown handle.
    EXPECT_EQ(ykDevClose(bad), -4);
    EXPECT_EQ(yk_dev_closeReader(bad), -4);
}

// --- threads -----------------------------------------------------------------

// Answers the version command only once the partner device has received its
// own version command too (or gives up after a while). Two readers whose
// exchanges really run in parallel meet; readers serialised behind one
// another never do.
class Rendezvous {
public:
    // Marks this side as arrived and wakes the partner. It then waits up to 2 s for the partner's
    // flag, so a call never blocks for good, and sets met_ only if the partner's flag is set
    // within that time.
    void arrive(int who) {
        std::unique_lock<std::mutex> lock(mu_);
        arrived_[who] = true;
        cv_.notify_all();
        if (cv_.wait_for(lock, std::chrono::seconds(2), [&] { return arrived_[1 - who]; })) {
            met_ = true;
        }
    }
    // Reads met_ under the same mutex that arrive writes it under.
    bool met() const {
        std::lock_guard<std::mutex> lock(mu_);
        return met_;
    }

private:
    // Mutable so that the const met() can lock it.
    mutable std::mutex mu_;
    std::condition_variable cv_;
    // Indexed by `who`, 0 or 1; `1 - who` is the partner's slot.
    bool arrived_[2] = {false, false};
    bool met_ = false;
};

// Handles only command 0x0001 and answers "ok" after passing the rendezvous. The version functions
// therefore return 2.
class RendezvousModule : public ykvr::Module {
public:
    RendezvousModule(Rendezvous& r, int who) : r_(r), who_(who) {}
    bool handles(std::uint16_t code) const override { return code == 0x0001; }
    ykvr::Response handle(const ykvr::Request&) override {
        r_.arrive(who_);
        return ykvr::Response::ok(Bytes{'o', 'k'});
    }

private:
    Rendezvous& r_;
    int who_;
};

TEST(DeviceThreadTest, TwoReadersRunInParallel) {
    Rendezvous rendezvous;
    ykvr::PtyReader a, b;
    uint64_t ha = 0, hb = 0;
    ASSERT_EQ(ykDevOpen(a.path().c_str(), "115200", &ha), 0);
    ASSERT_EQ(ykDevOpen(b.path().c_str(), "115200", &hb), 0);
    // The modules are added after both opens, so the open exchanges never touch the rendezvous.
    a.reader().addModule(std::make_shared<RendezvousModule>(rendezvous, 0));
    b.reader().addModule(std::make_shared<RendezvousModule>(rendezvous, 1));
    int ra = 0, rb = 0;
    // Each thread uses its own handle and reader, so any overlap has to come from the library
    // running the two exchanges at once.
    std::thread ta([&] { char t[16]; ra = ykDevGetHardwareVer(static_cast<int64_t>(ha), t); });
    std::thread tb([&] { char t[16]; rb = ykDevGetHardwareVer(static_cast<int64_t>(hb), t); });
    ta.join();
    tb.join();
    EXPECT_EQ(ra, 2);
    EXPECT_EQ(rb, 2);
    EXPECT_TRUE(rendezvous.met()) << "the two exchanges did not overlap";
    EXPECT_EQ(ykDevClose(static_cast<int64_t>(ha)), 0);
    EXPECT_EQ(ykDevClose(static_cast<int64_t>(hb)), 0);
}

// The 5 ms answer delay keeps each exchange open long enough for callers to collide. The version
// "V" makes every good call return 1.
TEST(DeviceThreadTest, OneReaderSerialisesItsCallers) {
    ykvr::PtyReader pty;
    pty.reader().device().setVersion("V");
    pty.reader().delayAnswers(std::chrono::milliseconds(5));
    uint64_t handle = 0;
    ASSERT_EQ(ykDevOpen(pty.path().c_str(), "115200", &handle), 0);
    // The log is cleared after the open, so the count covers only the 4×8 = 32 version commands.
    pty.reader().clearLog();
    constexpr int kThreads = 4;
    constexpr int kCalls = 8;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kCalls; ++i) {
                char text[16];
                if (ykDevGetHardwareVer(static_cast<int64_t>(handle), text) != 1) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(pty.reader().count(0x0001), static_cast<std::size_t>(kThreads * kCalls));
    // Interleaved writes would have torn frames apart.
    for (const std::string& note : pty.reader().notes()) {
        EXPECT_EQ(note.find("drop"), std::string::npos) << note;
    }
    EXPECT_EQ(ykDevClose(static_cast<int64_t>(handle)), 0);
}

}  // namespace
