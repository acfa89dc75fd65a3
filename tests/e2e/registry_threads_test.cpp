// Readers used from several threads through the exported functions: a slow
// or silent device holds up no other reader, a close ends what is in flight
// on that reader and nothing reaches the device after it returns, and
// storms of opens and closes leave the registry consistent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "CpuCard.h"
#include "MemoryCard.h"
#include "PtyReader.h"
#include "ykReader.h"

namespace {

using namespace std::chrono_literals;

int64_t asHandle(uint64_t h) { return static_cast<int64_t>(h); }

// A healthy reader A answers while another thread is stuck on reader B.
struct Stuck {
    const char* what;
    // Starts the slow work on B in a thread; sets done when it has returned.
    std::function<std::thread(ykvr::PtyReader& b, std::atomic<bool>& done)> start;
};

TEST(RegistryThreadTest, ASlowDeviceHoldsUpNoOtherReader) {
    const std::vector<Stuck> cases = {
        {"B's open probes a silent device",
         [](ykvr::PtyReader& b, std::atomic<bool>& done) {
             b.reader().silence(ykvr::VirtualReader::kAlways);
             return std::thread([&b, &done] {
                 uint64_t hb = 0;
                 EXPECT_EQ(ykDevOpen(b.path().c_str(), "115200", &hb), -4);
                 done = true;
             });
         }},
        {"B's close waits for a call on a silent device",
         [](ykvr::PtyReader& b, std::atomic<bool>& done) {
             uint64_t hb = 0;
             EXPECT_EQ(ykDevOpen(b.path().c_str(), "115200", &hb), 0);
             b.reader().clearLog();
             b.reader().silence(ykvr::VirtualReader::kAlways);
             return std::thread([&b, &done, hb] {
                 std::thread call([hb] {
                     char text[64];
                     EXPECT_LT(ykDevGetHardwareVer(asHandle(hb), text), 0);
                 });
                 ASSERT_TRUE(b.reader().waitForCommands(1, 5s));
                 EXPECT_EQ(ykDevClose(asHandle(hb)), 0);
                 done = true;
                 call.join();
             });
         }},
    };
    for (const Stuck& c : cases) {
        SCOPED_TRACE(c.what);
        ykvr::PtyReader a;
        ykvr::PtyReader b;
        a.reader().device().setVersion("A1");
        uint64_t ha = 0;
        ASSERT_EQ(ykDevOpen(a.path().c_str(), "115200", &ha), 0);
        std::atomic<bool> done{false};
        std::thread slow = c.start(b, done);
        // B's device has the request it will never answer.
        ASSERT_TRUE(b.reader().waitForCommands(1, 5s));
        char text[64];
        EXPECT_EQ(ykDevGetHardwareVer(asHandle(ha), text), 2);
        EXPECT_STREQ(text, "A1");
        // A's call was answered while B was still stuck (B takes seconds).
        EXPECT_FALSE(done.load());
        slow.join();
        EXPECT_EQ(ykDevClose(asHandle(ha)), 0);
    }
}

// A write of many chunks runs while another thread closes the reader: once
// ykDevClose has returned, the device receives nothing more, and the write
// in flight reports that it did not finish.
TEST(CloseThreadTest, NothingReachesTheDeviceAfterCloseReturns) {
    ykvr::PtyReader pty;
    auto seat = std::make_shared<ykvr::CpuCardModule>();
    auto memory = std::make_shared<ykvr::MemoryCardModule>(seat);
    pty.reader().addModule(seat);
    pty.reader().addModule(memory);
    memory->insert(ykvr::MemoryChip::Sle4428);
    ykvr::DeviceConfig config;
    config.maxDataLength = 16;
    pty.reader().device().setConfig(config);
    uint64_t handle = 0;
    ASSERT_EQ(ykDevOpen(pty.path().c_str(), "115200", &handle), 0);
    const unsigned char code[2] = {0xFF, 0xFF};
    ASSERT_EQ(ykVerifyPassword4428(asHandle(handle), code), 0);
    pty.reader().delayAnswers(2ms);
    pty.reader().clearLog();

    // 1008 bytes past the card's protected first four: 63 commands.
    std::atomic<int> result{1};
    std::thread writer([&] {
        const std::vector<unsigned char> data(1008, 0x5A);
        result = ykWrite4428(asHandle(handle), 16, 1008, data.data());
    });
    ASSERT_TRUE(pty.reader().waitForCommands(4, 5s));
    ASSERT_EQ(ykDevClose(asHandle(handle)), 0);
    const std::size_t atClose = pty.reader().count(0xC051);
    writer.join();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(pty.reader().count(0xC051), atClose);
    EXPECT_LT(atClose, 63u);
    // Bytes written before the close, never a success.
    EXPECT_NE(result.load(), 0);
    EXPECT_EQ(result.load(), static_cast<int>(atClose) * 16);
}

// Threads open and close the same two devices over and over while others
// call into whatever is open; every call gets an answer or a clean code.
TEST(RegistryThreadTest, OpenCloseStorm) {
    constexpr int kThreads = 4;
    std::vector<std::unique_ptr<ykvr::PtyReader>> devices;
    for (int t = 0; t < kThreads; ++t) devices.push_back(std::make_unique<ykvr::PtyReader>());
    std::atomic<uint64_t> current[kThreads] = {};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                uint64_t h = 0;
                ASSERT_EQ(ykDevOpen(devices[t]->path().c_str(), "115200", &h), 0);
                current[t] = h;
                char text[64];
                EXPECT_GT(ykDevGetHardwareVer(asHandle(h), text), 0);
                // Nobody else closes this handle.
                EXPECT_EQ(ykDevClose(asHandle(h)), 0);
            }
        });
    }
    // Meanwhile calls on whatever handles are current: an answer or a code
    // (the handle may just have been closed), never a crash.
    std::thread caller([&] {
        while (!stop) {
            for (auto& h : current) {
                char text[64];
                ykDevGetHardwareVer(asHandle(h.load()), text);
            }
        }
    });
    for (auto& t : threads) t.join();
    stop = true;
    caller.join();
    // Everything was closed again: the handles name no reader.
    for (auto& h : current) {
        char text[64];
        EXPECT_EQ(ykDevGetHardwareVer(asHandle(h.load()), text), -11);
    }
}

// Without a place for the handle the reader could never be closed: the
// open is refused before the device is touched.
TEST(RegistryOpen, NullHandlePointerOpensNothing) {
    ykvr::PtyReader pty;
    const int before = static_cast<int>(pty.reader().commands().size());
    EXPECT_EQ(ykDevOpen(pty.path().c_str(), "115200", nullptr), -8);
    EXPECT_EQ(static_cast<int>(pty.reader().commands().size()), before);
    EXPECT_EQ(yk_dev_openReader(pty.path().c_str(), nullptr, 115200), -8);
}

}  // namespace
