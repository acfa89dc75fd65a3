// The libusb double configured by YKUSBDOUBLE_DEVICES alone, as a program
// started with the double preloaded sees it (iddemo, applications). The
// variable is read when the double is first used, so the check runs in a
// fresh copy of this program.

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "UsbDoubleControl.h"
#include "support/RerunInChild.h"
#include "port/UsbReaderLinux.h"

using yk::Bytes;
using yk::reader::readerimpl::UsbReaderLinux;

namespace {

constexpr const char* kChildMarker = "YKUSBDOUBLE_ENVIRONMENT_CHILD";

TEST(UsbDoubleEnvironment, DevicesComeFromTheEnvironment) {
    // Two readers, an entry with a bad id (ignored), a reader without
    // serial number and one of another maker.
    if (!test::inChildWithEnvironment(
            kChildMarker, {{"YKUSBDOUBLE_DEVICES", "0483:594B:SER1,10C4:82CD:SER2:TRIM,zz:1,10C4:82CD,0483:594B:SER5:Nobody"}})) {
        return;
    }

    EXPECT_EQ(ykusbdouble_device_count(), 4);
    const std::vector<std::wstring> expected{L"SER1", L"SER2", L""};
    EXPECT_EQ(UsbReaderLinux::listSerialNumbers(), expected);

    const std::pair<const char*, int> ports[] = {{"USB1", UsbReaderLinux::kInterruptMode},
                                                 {"USB2", UsbReaderLinux::kFeatureMode},
                                                 {"USB4", UsbReaderLinux::kInterruptMode}};
    for (const auto& [name, mode] : ports) {
        UsbReaderLinux port(name, "");
        ASSERT_EQ(port.open(), 0) << name;
        EXPECT_EQ(port.transferMode(), mode) << name;
    }
}

}  // namespace
