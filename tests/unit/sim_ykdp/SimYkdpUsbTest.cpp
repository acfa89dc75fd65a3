// The virtual YKDP reader behind the libusb double, driven with plain
// libusb calls the way a host talks to it: the interface string that picks
// the family, requests in 254-byte packets and answers in 254-byte chunks,
// one per feature report, and the environment form.

#include <gtest/gtest.h>
#include <libusb.h>

#include "support/RerunInChild.h"

#include <cstdlib>
#include <string>

#include "UsbDoubleControl.h"
#include "UsbDoublePreload.h"
#include "YkdpReader.h"
#include "YkdpWire.h"
#include "unit/sim/SimTestUtil.h"

using simtest::cat;
using simtest::hx;
using simtest::text;
using ykvr::Bytes;
namespace ykdp = ykvr::ykdp;

namespace {

// Vendor and product id given to every device in the feature-report tests here; the interrupt test
// uses a different pair of its own.
constexpr std::uint16_t kVendor = 0x10C4;
constexpr std::uint16_t kProduct = 0x82CD;
// Five data bytes for the short requests (0xB0 and 0xDF). requestFrame adds five bytes of its own
// (595 data bytes become 600 below), so each short frame is 10 bytes and 244 zero bytes bring it
// to one whole 254-byte packet.
const Bytes kH = hx("80 00 00 00 00");

// The host end: the first device of the list, interface 0 claimed.
class Host {
public:
    // Each step runs only if the one before it succeeded, so any failure leaves h_ null and ok()
    // false. The device list is freed on every path, and the opened handle keeps the device it
    // needs.
    Host() {
        if (libusb_init(&ctx_) != 0) return;
        libusb_device** list = nullptr;
        // Only list[0] is opened: each test adds or resets to a single device before building a
        // Host, so the first device is the one under test.
        if (libusb_get_device_list(ctx_, &list) > 0 && libusb_open(list[0], &h_) == 0) {
            libusb_config_descriptor* config = nullptr;
            if (libusb_get_active_config_descriptor(list[0], &config) == 0) {
                // Index of the interface's string descriptor. The tests expect 4 when an interface
                // string is set and 0 when there is none.
                iInterface_ = config->interface[0].altsetting[0].iInterface;
                libusb_free_config_descriptor(config);
            }
            // A handle whose claim failed is closed here, so ok() reports false and the destructor
            // never releases an interface that was not claimed.
            if (libusb_claim_interface(h_, 0) != 0) {
                libusb_close(h_);
                h_ = nullptr;
            }
        }
        if (list != nullptr) libusb_free_device_list(list, 1);
    }
    ~Host() {
        // Release comes before close and the context is exited last. TearDown requires
        // open_handles to be 0, so every Host must be destroyed before the test ends.
        if (h_ != nullptr) {
            libusb_release_interface(h_, 0);
            libusb_close(h_);
        }
        if (ctx_ != nullptr) libusb_exit(ctx_);
    }
    bool ok() const { return h_ != nullptr; }
    int iInterface() const { return iInterface_; }

    std::string string(std::uint8_t index) {
        unsigned char buf[256];
        // A negative libusb result becomes the text "(fails)". A missing descriptor then compares
        // unequal to every real string, the empty one included.
        const int n = libusb_get_string_descriptor_ascii(h_, index, buf, sizeof buf);
        return n < 0 ? "(fails)" : std::string(buf, buf + n);
    }
    // One feature report out: id 6 and a 254-byte payload (filled with 0xFF
    // as the library's port does, which a whole packet never needs).
    int setReport(Bytes payload) {
        // Short payloads are filled with 0xFF up to 254 bytes and longer ones are cut. With the id
        // byte 6 in front, every report is exactly 255 bytes.
        payload.resize(254, 0xFF);
        Bytes report = cat(Bytes{0x06}, payload);
        // Standard HID SET_REPORT (class request to an interface, host to device). wValue 0x0306
        // means feature report id 6, and index 0 is interface 0. Returns the bytes sent (255) or a
        // negative libusb error.
        return libusb_control_transfer(h_, 0x21, 0x09, 0x0306, 0, report.data(), 255, 1000);
    }
    // One feature report in; the whole report, id included.
    Bytes getReport() {
        Bytes report(255);
        // HID GET_REPORT for feature report 6. A failed transfer leaves an empty result, so any
        // comparison against expected bytes fails visibly.
        const int n = libusb_control_transfer(h_, 0xA1, 0x01, 0x0306, 0, report.data(), 255, 1000);
        report.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        return report;
    }
    int interruptOut(Bytes payload) {
        // Interrupt reports carry id 2 and 63 payload bytes filled with 0xFF. They go to OUT
        // endpoint 0x01, and the method returns 64 on success or the negative libusb code.
        payload.resize(63, 0xFF);
        Bytes report = cat(Bytes{0x02}, payload);
        int done = 0;
        const int rc = libusb_interrupt_transfer(h_, 0x01, report.data(), 64, &done, 1000);
        return rc == 0 ? done : rc;
    }
    Bytes interruptIn() {
        Bytes report(64);
        int done = 0;
        // Reads one report from IN endpoint 0x81. On any error the result is empty.
        if (libusb_interrupt_transfer(h_, 0x81, report.data(), 64, &done, 1000) != 0) done = 0;
        report.resize(static_cast<std::size_t>(done));
        return report;
    }

private:
    libusb_context* ctx_ = nullptr;
    libusb_device_handle* h_ = nullptr;
    int iInterface_ = -1;
};

// Half-open range [from, to); the caller must keep from <= to <= b.size().
Bytes slice(const Bytes& b, std::size_t from, std::size_t to) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
}

class YkdpUsb : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test needs the preloaded double answering libusb; the reset drops devices and
        // state left by earlier tests.
        ASSERT_TRUE(ykusbdouble::inFront()) << "libusb calls do not reach the double";
        ykusbdouble_reset();
    }
    void TearDown() override {
        // Each test must leave no open handle and no libusb misuse recorded by the double.
        ykusbdouble_stats stats{};
        ykusbdouble_get_stats(&stats);
        EXPECT_EQ(stats.misuse, 0);
        EXPECT_EQ(stats.open_handles, 0);
    }
};

TEST_F(YkdpUsb, InterfaceStringPicksTheFamily) {
    const Bytes versionPacket = cat(ykdp::requestFrame(0xB0, kH), Bytes(244, 0x00));
    struct Case {
        const char* text;
        bool ykdp;
    } cases[] = {{"256", true}, {"0256", true}, {"0", false}, {"abc", false}, {"", false}, {nullptr, false}};
    for (const Case& c : cases) {
        // Printable case name for failure messages, since text may be null.
        const std::string name = c.text ? std::string("\"") + c.text + "\"" : "none";
        // The reset puts the new device at index 0, which is the list[0] that Host opens.
        ykusbdouble_reset();
        const int dev = ykusbdouble_add_device(kVendor, kProduct, "SNUSB00000000007");
        ykusbdouble_set_interface_string(dev, c.text);
        ASSERT_EQ(ykusbdouble::ykdpCore(dev) != nullptr, c.ykdp) << name;
        Host host;
        ASSERT_TRUE(host.ok()) << name;
        EXPECT_EQ(host.iInterface(), c.text ? 4 : 0) << name;
        // Without an interface string, index 4 has no descriptor and the read fails. An empty
        // string is still readable and yields "".
        EXPECT_EQ(host.string(4), c.text ? c.text : "(fails)") << name;

        if (c.ykdp) {
            ykusbdouble::ykdpCore(dev)->setVersion("USB-DP");
            ASSERT_EQ(host.setReport(versionPacket), 255) << name;
            const Bytes answer = ykdp::answerFrame(0x00, text("USB-DP"));
            // The answer comes back as id 6, the answer frame, then zero fill up to 254 payload
            // bytes; the host's own fill on output is 0xFF instead.
            EXPECT_EQ(host.getReport(), cat(cat(hx("06"), answer), Bytes(254 - answer.size(), 0x00))) << name;
            EXPECT_EQ(ykusbdouble::ykdpCore(dev)->serialNumber(), "SNUSB00000000007");
        } else {
            // A non-YKDP device still answers the generic probe through its device core. The check
            // below confirms it counted exactly one request 0x0097.
            ASSERT_EQ(host.setReport(simtest::kProbe), 255) << name;
            const Bytes in = host.getReport();
            ASSERT_EQ(in.size(), 255u) << name;
            // The report starts with its id byte, so the probe answer begins at offset 1.
            EXPECT_EQ(slice(in, 1, 1 + simtest::kProbeAnswer.size()), simtest::kProbeAnswer) << name;
            EXPECT_EQ(ykusbdouble::deviceCore(dev)->count(0x0097), 1u) << name;
        }
    }
}

TEST_F(YkdpUsb, LongRequestAndAnswerTravelInPackets) {
    const int dev = ykusbdouble_add_device(kVendor, kProduct, "SN");
    ykusbdouble_set_interface_string(dev, "256");
    ykvr::YkdpReader* core = ykusbdouble::ykdpCore(dev);
    ASSERT_NE(core, nullptr);
    Host host;
    ASSERT_TRUE(host.ok());

    // A 600-byte request: write 590 bytes at offset 100.
    Bytes content(590);
    // Values i*13+5, wrapped to a byte, so a shifted or misplaced block of content shows in the
    // memory check.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 13 + 5);
    // Five bytes of request data plus 590 content bytes plus five bytes of frame make 600. The
    // memory check at offsets 100..690 shows the data's last byte 0x64 (100) is the offset.
    const Bytes request = ykdp::requestFrame(0xB6, cat(hx("80 00 00 00 64"), content));
    ASSERT_EQ(request.size(), 600u);
    // The first packet is frame bytes 0..254. Each later packet is the marker 0xBB plus 253 frame
    // bytes. The last one carries only 93 frame bytes (507..600) and 160 zero bytes, so 1 + 93 +
    // 160 = 254.
    const Bytes packets[] = {
        slice(request, 0, 254),
        cat(hx("BB"), slice(request, 254, 507)),
        cat(cat(hx("BB"), slice(request, 507, 600)), Bytes(160, 0x00)),
    };
    for (int i = 0; i < 3; ++i) {
        // The reader must not answer until the last packet completes the frame.
        EXPECT_EQ(ykusbdouble_pending_reports(dev), 0) << "answered before packet " << i;
        ASSERT_EQ(host.setReport(packets[i]), 255);
    }
    EXPECT_EQ(host.getReport(), cat(hx("06 55 00 00 00 34"), Bytes(249, 0x00)));
    // The 590 content bytes land at offsets 100..690 of the reader's memory.
    EXPECT_EQ(slice(core->memory(), 100, 690), content);
    ASSERT_EQ(core->commands().size(), 1u);
    // The single command is recorded as having come over USB.
    EXPECT_TRUE(core->commands()[0].usb);

    // A 605-byte answer: reading 600 bytes from offset 100 takes three chunks.
    const Bytes read = ykdp::requestFrame(0xB7, hx("80 00 00 00 64 02 58"));
    ASSERT_EQ(host.setReport(cat(read, Bytes(254 - read.size(), 0x00))), 255);
    // The whole answer is queued at once as three 254-byte chunks: 600 data bytes plus five frame
    // bytes give 605 = 254 + 253 + 98.
    EXPECT_EQ(ykusbdouble_pending_reports(dev), 3);
    Bytes chunks[3];
    for (Bytes& c : chunks) {
        const Bytes in = host.getReport();
        ASSERT_EQ(in.size(), 255u);
        EXPECT_EQ(in[0], 0x06);
        c = slice(in, 1, 255);
    }
    // The first chunk starts the answer frame; its third and fourth bytes repeat 0x0258, the 600
    // bytes asked for.
    EXPECT_EQ(slice(chunks[0], 0, 4), hx("55 00 02 58"));
    EXPECT_EQ(chunks[1][0], 0xBB);
    EXPECT_EQ(chunks[2][0], 0xBB);
    // Chunk 3 holds 0xBB at index 0 and frame bytes at 1..98. Indexes 99..253 are zero fill, 155
    // bytes.
    EXPECT_EQ(slice(chunks[2], 99, 254), Bytes(155, 0x00));  // 98 frame bytes after the 0xBB
    // The markers are dropped and the pieces joined: 254 + 253 + 98 = 605 frame bytes, which
    // decodeFrame must accept as one answer.
    const Bytes frame = cat(cat(chunks[0], slice(chunks[1], 1, 254)), slice(chunks[2], 1, 99));
    ykdp::Frame answer;
    ASSERT_TRUE(ykdp::decodeFrame(frame, ykdp::kAnswerStart, answer));
    EXPECT_EQ(answer.code, 0x00);
    EXPECT_EQ(answer.data, slice(core->memory(), 100, 700));
}

TEST_F(YkdpUsb, InterruptReportsCarryPacketsWhenForced) {
    // A different id pair; with the interface string "256" the device is still a YKDP reader.
    const int dev = ykusbdouble_add_device(0x0483, 0x594B, "SN");
    ykusbdouble_set_interface_string(dev, "256");
    // A YKDP reader speaks in feature reports, even with the interrupt ids.
    {
        // Scoped so this Host releases and closes the device before a second Host opens it in
        // interrupt mode.
        Host host;
        ASSERT_TRUE(host.ok());
        ASSERT_EQ(host.setReport(cat(ykdp::requestFrame(0xDF, kH), Bytes(244, 0x00))), 255);
        EXPECT_EQ(host.getReport(), cat(hx("06 55 00 00 00 34"), Bytes(249, 0x00)));
    }
    // From here the reader takes packets through interrupt reports instead; setVersion makes the
    // answer distinguishable from the one before.
    ykusbdouble_set_mode(dev, YKUSBDOUBLE_MODE_INTERRUPT);
    ykusbdouble::ykdpCore(dev)->setVersion("INT-DP");
    Host host;
    ASSERT_TRUE(host.ok());
    // One packet is the payload of five 63-byte reports.
    const Bytes packet = cat(ykdp::requestFrame(0xB0, kH), Bytes(244, 0x00));
    // Chunk starts are 0, 63, 126, 189 and 252. The fifth chunk has only 2 bytes, and interruptOut
    // fills the rest with 0xFF.
    for (std::size_t at = 0; at < packet.size(); at += 63) {
        // No answer may be queued before the fifth report completes the 254-byte packet.
        EXPECT_EQ(ykusbdouble_pending_reports(dev), 0);
        ASSERT_EQ(host.interruptOut(slice(packet, at, std::min(at + 63, packet.size()))), 64);
    }
    const Bytes answer = ykdp::answerFrame(0x00, text("INT-DP"));
    // The 254-byte answer packet is cut into five 63-byte reports, all queued together.
    EXPECT_EQ(ykusbdouble_pending_reports(dev), 5);
    // The short version answer fits in the first report: id 2, the frame, then zero fill up to 63
    // bytes.
    EXPECT_EQ(host.interruptIn(), cat(cat(hx("02"), answer), Bytes(63 - answer.size(), 0x00)));
}

constexpr const char* kChildMarker = "YKUSBDOUBLE_YKDP_ENVIRONMENT_CHILD";

TEST(YkdpUsbEnvironment, FifthFieldIsTheInterfaceString) {
    // The test body below runs only where the helper returns true, with the given device list in
    // the environment. Otherwise the test returns at once.
    if (!test::inChildWithEnvironment(
            kChildMarker,
            {{"YKUSBDOUBLE_DEVICES",
              "10C4:82CD:S1:Veltrosa:256,10C4:82CD:S2:Veltrosa:0,10C4:82CD:S3:Veltrosa:abc,10C4:82CD:S4"}})) {
        return;
    }
    // The fourth entry has no fifth field; only the first entry, whose field is "256", becomes a
    // YKDP reader.
    ASSERT_EQ(ykusbdouble_device_count(), 4);
    ASSERT_NE(ykusbdouble::ykdpCore(0), nullptr);
    EXPECT_EQ(ykusbdouble::ykdpCore(0)->serialNumber(), "S1");
    for (int dev = 1; dev < 4; ++dev) EXPECT_EQ(ykusbdouble::ykdpCore(dev), nullptr) << dev;
}

}  // namespace
