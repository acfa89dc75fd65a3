// The answer-driven exchange over USB, against the libusb double: readers
// that answer by interrupt reports read at once when it is asked for;
// readers that answer by feature reports keep the pause after a request
// whatever the parameter text says.

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "UsbDoubleControl.h"
#include "UsbDoublePreload.h"
#include "api/ReaderFactory.h"
#include "port/UsbReaderLinux.h"
#include "protocol/Protocol.h"
#include "reader/Reader.h"

namespace {

struct Case {
    const char* what;
    std::uint16_t vendor;
    std::uint16_t product;
    const char* text;
    bool readsWait;
    bool answerDriven;
    int pauses;  // in one exchange after the open
};

TEST(AnswerDrivenUsb, OnlyInterruptReportsLeaveThePauseOut) {
    ASSERT_TRUE(ykusbdouble::inFront()) << "libusb calls do not reach the double";
    const Case cases[] = {
        {"interrupt reports, nowait", 0x0483, 0x594B, "nowait", true, true, 0},
        {"interrupt reports, default", 0x0483, 0x594B, "", true, false, 1},
        {"feature reports, nowait", 0x10C4, 0x82CD, "nowait", false, true, 1},
        {"feature reports, default", 0x10C4, 0x82CD, "", false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ykusbdouble_reset();
        ykusbdouble_add_device(c.vendor, c.product, "SN");
        std::unique_ptr<yk::reader::Reader> reader;
        ASSERT_EQ(yk::api::createReader("USB", c.text, reader), 0);
        yk::reader::ReaderImpl& owner = reader->impl();
        ASSERT_NE(owner.port(), nullptr);
        EXPECT_EQ(owner.port()->readWaitsForAnswer(), c.readsWait);
        yk::reader::protocol::Protocol* protocol = owner.protocol();
        ASSERT_NE(protocol, nullptr);
        EXPECT_EQ(protocol->answerDriven(), c.answerDriven);

        int pauses = 0;
        protocol->setPauseFunction([&pauses](int) { ++pauses; });
        std::string version;
        EXPECT_GE(reader->DevGetHardwareVer(version), 0);
        EXPECT_FALSE(version.empty());
        EXPECT_EQ(pauses, c.pauses);
        EXPECT_EQ(reader->Close(), 0);
    }
    ykusbdouble_stats s{};
    ykusbdouble_get_stats(&s);
    EXPECT_EQ(s.open_handles, 0);
    EXPECT_EQ(s.misuse, 0);
}

}  // namespace
