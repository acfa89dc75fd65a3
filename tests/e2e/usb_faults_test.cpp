// USB readers after transfer faults, end to end through the exported
// functions: an answer cut short by a failed report must not leave its rest
// in the device, where a later command would take it for its own answer.
// (The libusb double is put in front by usb_test.cpp of this program.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "UsbDoubleControl.h"
#include "UsbDoublePreload.h"
#include "VirtualReader.h"
#include "ykReader.h"

namespace {

// The virtual reader's configuration memory is 1024 bytes and it announces
// 512 bytes per command, so each half is read by one command whose answer
// spans several reports (9 interrupt reports, 3 feature reports).
constexpr int kHalf = 512;

std::vector<unsigned char> memoryPattern() {
    std::vector<unsigned char> bytes(2 * kHalf);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(i * 13 + i / 256 + 5);
    }
    return bytes;
}

struct Device {
    const char* name;
    std::uint16_t vendor, product;
};

struct Fault {
    const char* name;
    int kind;  // what the second report of the cut answer meets
};

class UsbFaults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ykusbdouble::inFront()) << "libusb calls do not reach the double";
        ykusbdouble_reset();
    }
    void TearDown() override { ykusbdouble_reset(); }
};

TEST_F(UsbFaults, AnswerCutShortByATransferErrorDoesNotSpoilLaterExchanges) {
    const Device devices[] = {{"interrupt reports", 0x0483, 0x594B}, {"feature reports", 0x10C4, 0x82CD}};
    const Fault faults[] = {
        {"timeout", YKUSBDOUBLE_FAULT_TIMEOUT},
        {"other error", YKUSBDOUBLE_FAULT_OTHER},
        {"short report", YKUSBDOUBLE_FAULT_SHORT},
    };
    const std::vector<unsigned char> memory = memoryPattern();
    for (const Device& d : devices) {
        for (const Fault& f : faults) {
            for (const bool reopen : {false, true}) {
                SCOPED_TRACE(std::string(d.name) + ", " + f.name + (reopen ? ", closed and reopened" : ", same handle"));
                ykusbdouble_reset();
                const int dev = ykusbdouble_add_device(d.vendor, d.product, "SN-FAULT");
                ykusbdouble::deviceCore(dev)->device().setConfigMemory(0, memory);
                uint64_t handle = 0;
                ASSERT_EQ(ykDevOpen("USB", "", &handle), 0);

                // The second report of the next answer fails once.
                ykusbdouble_fail_transfer(dev, YKUSBDOUBLE_IN, ykusbdouble_report_count(dev, YKUSBDOUBLE_IN) + 2,
                                          f.kind, 1);
                std::vector<unsigned char> data(kHalf, 0);
                EXPECT_LT(ykDevReadConfig(static_cast<int64_t>(handle), 0, kHalf, data.data()), 0);
                ASSERT_GT(ykusbdouble_pending_reports(dev), 0) << "the rest of the cut answer waits in the device";

                if (reopen) {
                    ASSERT_EQ(ykDevClose(static_cast<int64_t>(handle)), 0);
                    ASSERT_EQ(ykDevOpen("USB", "", &handle), 0);
                }
                // Every later command gets its own answer.
                for (const int offset : {kHalf, 0}) {
                    SCOPED_TRACE(offset);
                    std::fill(data.begin(), data.end(), 0);
                    ASSERT_EQ(ykDevReadConfig(static_cast<int64_t>(handle), offset, kHalf, data.data()), kHalf);
                    EXPECT_TRUE(std::equal(data.begin(), data.end(), memory.begin() + offset));
                }
                char serial[32] = {};
                EXPECT_EQ(ykDevGetSerialNumber(static_cast<int64_t>(handle), serial), 8);
                EXPECT_STREQ(serial, "SN-FAULT");
                EXPECT_EQ(ykusbdouble_pending_reports(dev), 0);
                EXPECT_EQ(ykDevClose(static_cast<int64_t>(handle)), 0);
            }
        }
    }
    ykusbdouble_stats stats{};
    ykusbdouble_get_stats(&stats);
    EXPECT_EQ(stats.open_handles, 0);
    EXPECT_EQ(stats.claimed_interfaces, 0);
    EXPECT_EQ(stats.misuse, 0);
}

}  // namespace
