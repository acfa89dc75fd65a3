// USB readers end to end: the library's real USB code over the libusb test
// double, whose emulated devices are virtual readers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "UsbDoubleControl.h"
#include "UsbDoublePreload.h"
#include "VirtualReader.h"
#include "ykReader.h"

namespace {

// Runs before main through the GCC/Clang constructor attribute, so the libusb double is in front
// before any test of this program makes a USB call; usb_faults_test.cpp checks for it rather than
// arranging it itself. It is handed argv for that.
__attribute__((constructor)) void putTheDoubleInFront(int, char** argv) {
    ykusbdouble::ensurePreloaded(YKUSBDOUBLE_PATH, argv);
}

// Resetting both before and after each test means every test starts with no emulated devices and
// leaves none behind for the next.
class UsbReaders : public ::testing::Test {
protected:
    void SetUp() override { ykusbdouble_reset(); }
    void TearDown() override { ykusbdouble_reset(); }
};

struct ModeCase {
    std::uint16_t vendor, product;
    // 64 for the interrupt-report device and 255 for the feature-report device; the first
    // transfer's length must match it.
    int reportBytes;  // OUT report size on the wire
};

TEST_F(UsbReaders, OpenAndUseInEitherTransferMode) {
    // Two vendor/product pairs, one per transfer mode, run through the same open, query, beep and
    // close sequence.
    for (const ModeCase& c : {ModeCase{0x0483, 0x594B, 64}, ModeCase{0x10C4, 0x82CD, 255}}) {
        SCOPED_TRACE(c.reportBytes);
        // Reset again per case, so transfer index 0 below is this device's first report and the
        // device is the only one "USB" can open.
        ykusbdouble_reset();
        const int dev = ykusbdouble_add_device(c.vendor, c.product, "SN-USB-0001");
        ykusbdouble::deviceCore(dev)->device().setVersion("USB VIRTUAL 1.0");
        uint64_t handle = 0;
        ASSERT_EQ(ykDevOpen("USB", "", &handle), 0);
        EXPECT_LT(handle, 65536u);
        char version[64];
        // Both getters return the string length: "USB VIRTUAL 1.0" gives 15, "SN-USB-0001" gives
        // 11.
        EXPECT_EQ(ykDevGetHardwareVer(static_cast<int64_t>(handle), version), 15);
        EXPECT_STREQ(version, "USB VIRTUAL 1.0");
        char serial[64];
        EXPECT_EQ(ykDevGetSerialNumber(static_cast<int64_t>(handle), serial), 11);
        EXPECT_STREQ(serial, "SN-USB-0001");
        EXPECT_EQ(ykDevBeep(static_cast<int64_t>(handle), 1, 2, 3), 0);

        ykusbdouble_transfer first{};
        ASSERT_GT(ykusbdouble_transfer_count(dev), 0);
        // The first recorded transfer is the library's first OUT report; its control flag is
        // expected set only for the 255-byte feature-report device.
        ASSERT_GE(ykusbdouble_get_transfer(dev, 0, &first, nullptr, 0), 0);
        EXPECT_EQ(first.length, c.reportBytes);
        EXPECT_EQ(first.control, c.reportBytes == 255 ? 1 : 0);

        EXPECT_EQ(ykDevClose(static_cast<int64_t>(handle)), 0);
        // Once closed the handle names no reader, so a second close returns -4 instead of 0.
        EXPECT_EQ(ykDevClose(static_cast<int64_t>(handle)), -4);
    }
    // Checked after both cases: each open released its handle and interface, and the double
    // counted no call made out of order.
    ykusbdouble_stats stats{};
    ykusbdouble_get_stats(&stats);
    EXPECT_EQ(stats.open_handles, 0);
    EXPECT_EQ(stats.claimed_interfaces, 0);
    EXPECT_EQ(stats.misuse, 0);
}

TEST_F(UsbReaders, DeviceNumbersAndNoDevice) {
    uint64_t handle = 0;
    // With no device "USB" fails with -4; with two devices "USB3" also fails, while "USB2" opens
    // the second one added (serial "SECOND", length 6).
    EXPECT_EQ(ykDevOpen("USB", "", &handle), -4);
    ykusbdouble_add_device(0x0483, 0x594B, "FIRST");
    ykusbdouble_add_device(0x10C4, 0x82CD, "SECOND");
    EXPECT_EQ(ykDevOpen("USB3", "", &handle), -4);
    ASSERT_EQ(ykDevOpen("USB2", "", &handle), 0);
    char serial[32];
    EXPECT_EQ(ykDevGetSerialNumber(static_cast<int64_t>(handle), serial), 6);
    EXPECT_STREQ(serial, "SECOND");
    EXPECT_EQ(ykDevClose(static_cast<int64_t>(handle)), 0);
}

TEST_F(UsbReaders, ProbeFailureReleasesTheDevice) {
    const int dev = ykusbdouble_add_device(0x0483, 0x594B, "QUIET");
    // Makes the emulated device fail a command that the open's probe sends; the open reports -28
    // and must release the device handle and the libusb context.
    ykusbdouble::deviceCore(dev)->failCode(0x0097, 0x0200);
    uint64_t handle = 0;
    EXPECT_EQ(ykDevOpen("USB", "", &handle), -28);
    ykusbdouble_stats stats{};
    ykusbdouble_get_stats(&stats);
    EXPECT_EQ(stats.open_handles, 0) << "a failed open releases the device";
    EXPECT_EQ(stats.contexts, 0);
}

TEST_F(UsbReaders, DeviceListOfSerialNumbers) {
    char list[256];
    // Filled with 'Z' so that any write into the buffer by the failing call would be seen.
    std::memset(list, 'Z', sizeof list);
    EXPECT_EQ(ykDevGetUsbList(list), -4);
    EXPECT_EQ(list[0], 'Z') << "no reader: buffer untouched";
    ykusbdouble_add_device(0x0483, 0x594B, "AAA111");
    const int foreign = ykusbdouble_add_device(0x10C4, 0x82CD, "FOREIGN");
    // Replaces string descriptor 1 on the middle device, which is then left out of the list: two
    // readers counted, not three.
    ykusbdouble_set_string(foreign, 1, "Some Other Maker");
    ykusbdouble_add_device(0x10C4, 0x82CD, "BBB222");
    EXPECT_EQ(ykDevGetUsbList(list), 2);
    EXPECT_STREQ(list, "<READER>AAA111</READER><READER>BBB222</READER>");
    EXPECT_EQ(ykDevGetUsbList(nullptr), -8);
    // The foreign maker's reader is missing from the list but opens.
    uint64_t handle = 0;
    // "USB2" still names the foreign device, the second added, so numbering counts devices the
    // list leaves out; its serial "FOREIGN" has 7 characters.
    ASSERT_EQ(ykDevOpen("USB2", "", &handle), 0);
    char serial[32];
    EXPECT_EQ(ykDevGetSerialNumber(static_cast<int64_t>(handle), serial), 7);
    EXPECT_EQ(ykDevClose(static_cast<int64_t>(handle)), 0);
}

}  // namespace
