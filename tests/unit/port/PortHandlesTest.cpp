// The process-wide table of the handles of open ports: USB values move on
// past held ones (never to 0xFFFF), exact claims and releases, and threads
// claiming at once never get the same value.

#include <algorithm>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "port/PortHandles.h"

namespace handles = yk::reader::readerimpl::handles;

TEST(PortHandles, UsbValueMovesOnToTheNextFreeOne) {
    struct Case {
        std::vector<std::int64_t> held;
        std::uint16_t wanted;
        std::int64_t expected;
    };
    const Case cases[] = {
        {{}, 0x1230, 0x1230},
        {{0x1230}, 0x1230, 0x1231},
        {{0x1230, 0x1231, 0x1232}, 0x1230, 0x1233},
        {{0x1231}, 0x1230, 0x1230},
        {{}, 0x0000, 0x0000},
        {{0xFFFE}, 0xFFFE, 0x0000},  // wraps, skipping 0xFFFF
        {{0xFFFE, 0x0000}, 0xFFFE, 0x0001},
        {{}, 0xFFFF, 0x0000},  // 0xFFFF itself is never handed out
        {{0x0000}, 0xFFFF, 0x0001},
        {{70000, 3}, 3, 4},  // serial descriptors above 16 bits do not matter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "wanted " << c.wanted);
        for (std::int64_t v : c.held) {
            ASSERT_TRUE(handles::claim(v));
        }
        const std::int64_t got = handles::claimUsb(c.wanted);
        EXPECT_EQ(got, c.expected);
        EXPECT_TRUE(handles::held(got));
        EXPECT_FALSE(handles::claim(got)) << "a held value cannot be claimed twice";
        handles::release(got);
        for (std::int64_t v : c.held) {
            handles::release(v);
        }
        EXPECT_FALSE(handles::held(got));
    }
}

TEST(PortHandles, NoUsbValueWhenAllAreHeld) {
    for (std::int64_t v = 0; v <= handles::kLargestUsbHandle; ++v) {
        ASSERT_TRUE(handles::claim(v));
    }
    EXPECT_EQ(handles::claimUsb(0x1230), -1);
    EXPECT_EQ(handles::claimUsb(0xFFFF), -1);
    EXPECT_FALSE(handles::held(0xFFFF));
    handles::release(0x4321);
    EXPECT_EQ(handles::claimUsb(0x1230), 0x4321);
    for (std::int64_t v = 0; v <= handles::kLargestUsbHandle; ++v) {
        handles::release(v);
    }
    EXPECT_FALSE(handles::held(0x4321));
}

TEST(PortHandles, ThreadsClaimingAtOnceNeverShareAValue) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    // Every thread wants the same value, round after round; what each holds
    // at the end must be distinct from what every other holds.
    std::vector<std::vector<std::int64_t>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&got, t] {
            for (int r = 0; r < kRounds; ++r) {
                got[t].push_back(handles::claimUsb(0x2000));
                // Release now and then, so values are also reused.
                if (r % 3 == 2) {
                    handles::release(got[t].back());
                    got[t].pop_back();
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::set<std::int64_t> all;
    std::size_t total = 0;
    for (const auto& values : got) {
        total += values.size();
        all.insert(values.begin(), values.end());
    }
    EXPECT_EQ(all.size(), total);
    EXPECT_EQ(all.count(-1), 0u);
    for (std::int64_t v : all) {
        handles::release(v);
    }
}
