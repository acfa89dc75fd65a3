// YKDP readers end to end: the exported functions against the virtual YKDP
// reader, over a pseudo-terminal ("BAUD,ykdp") and over USB (interface
// string "256" on the libusb test double).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MifareClassic.h"
#include "PtyReader.h"
#include "UsbDoubleControl.h"
#include "UsbDoublePreload.h"
#include "VirtualReader.h"
#include "YkdpReader.h"
#include "ykReader.h"

namespace {

using ykvr::Bytes;

// Command codes used to pick entries out of the virtual reader's and front end's logs.
constexpr std::uint8_t kReadMemory = 0xB7;
constexpr std::uint8_t kBeep = 0xB4;
constexpr std::uint8_t kInDataExchange = 0x40;

const Bytes kUid = {0x12, 0x34, 0x56, 0x78};
const unsigned char kTransportKey[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Places a Classic 1K card with kUid on the front end; the serial, USB and thread tests all start
// from this card.
void placeCard(ykvr::YkdpReader& device) {
    device.frontEnd().placeMifare(ykvr::MifareClassicCard(ykvr::MifareClassicCard::Layout::Classic1K, kUid));
}

// The length field (bytes 3-4 after 80 00 00 offset16) of each memory read.
std::vector<int> readLengths(const ykvr::YkdpReader& device) {
    std::vector<int> out;
    for (const auto& c : device.commands(kReadMemory)) {
        // Entries shorter than 7 data bytes are skipped; the length is big-endian in bytes 5 and
        // 6, e.g. 0x00 0x90 gives 144.
        if (c.data.size() >= 7) out.push_back((c.data[5] << 8) | c.data[6]);
    }
    return out;
}

// Device functions and a Mifare session, the same on either transport.
void exerciseReader(int64_t h, ykvr::YkdpReader& device) {
    char version[256];
    ASSERT_GT(ykDevGetHardwareVer(h, version), 0);
    EXPECT_STREQ(version, "YKDP VIRTUAL 2.0");

    device.clearLog();
    Bytes config(300);
    ASSERT_EQ(ykDevReadConfig(h, 0, 300, config.data()), 300);
    // A 300-byte read is split into reads of at most 144 bytes: 144 + 144 + 12.
    EXPECT_EQ(readLengths(device), (std::vector<int>{144, 144, 12}));
    EXPECT_EQ(ykDevReadConfig(h, 2000, 49, config.data()), -21);

    device.clearLog();
    // 25 is the largest accepted value and is sent as 250 in the command's last byte; 26 is
    // refused with -8 before anything is sent, so only one beep command is logged.
    EXPECT_EQ(ykDevBeep(h, 0, 0, 25), 0);
    EXPECT_EQ(ykDevBeep(h, 0, 0, 26), -8);
    ASSERT_EQ(device.commands(kBeep).size(), 1u);
    EXPECT_EQ(device.commands(kBeep)[0].data.back(), 250);

    struct StatusCase {
        std::uint8_t statusByte;
        int seat;
        int expected;
    };
    // Each seat reads only its own bits: 0x11 gives 2 for seat 0 but 0 for seat 1, and 0x22 gives
    // 2 for seat 1.
    for (const StatusCase& c : {StatusCase{0x11, 0, 2}, StatusCase{0x01, 0, 1}, StatusCase{0x22, 1, 2},
                                StatusCase{0x02, 1, 1}, StatusCase{0x11, 1, 0}}) {
        device.setCardStatus(c.statusByte);
        int status = -1;
        ASSERT_EQ(ykGetCardStatus(h, c.seat, &status), 0);
        EXPECT_EQ(status, c.expected) << "status byte " << int(c.statusByte) << " seat " << c.seat;
    }

    // A Mifare session: activation, authentication, read, value block.
    unsigned char uid[10];
    ASSERT_EQ(ykOpenCard(h, 1, uid), 4);
    EXPECT_EQ(Bytes(uid, uid + 4), kUid);
    ASSERT_EQ(ykMifareAuth(h, 0, 1, kTransportKey), 0);
    unsigned char block[16];
    ASSERT_EQ(ykMifareRead(h, 4, block), 16);
    // Traced value: 100 + 10 - 30 leaves 80 in block 5.
    ASSERT_EQ(ykMifareInitVal(h, 5, 100), 0);
    ASSERT_EQ(ykMifareIncrement(h, 5, 10), 0);
    ASSERT_EQ(ykMifareDecrement(h, 5, 30), 0);
    uint32_t value = 0;
    ASSERT_EQ(ykMifareReadVal(h, 5, &value), 0);
    EXPECT_EQ(value, 80u);

    // 15 below the largest value: +15 fits, +16 is refused before the card
    // is asked.
    ASSERT_EQ(ykMifareInitVal(h, 6, 0xFFFFFFF0u), 0);
    const std::size_t exchangesBefore = device.frontEnd().exchanges(kInDataExchange).size();
    // 0xFFFFFFF0 + 16 would pass 0xFFFFFFFF, so the library refuses with -31 after reading the
    // value, and no write reaches the card.
    EXPECT_EQ(ykMifareIncrement(h, 6, 16), -31);
    EXPECT_EQ(device.frontEnd().exchanges(kInDataExchange).size(), exchangesBefore + 1) << "only the value read";
    EXPECT_EQ(ykMifareIncrement(h, 6, 15), 0);
    ASSERT_EQ(ykMifareReadVal(h, 6, &value), 0);
    EXPECT_EQ(value, 0xFFFFFFFFu);
    // Block 4 holds plain data, not the value format, so the decrement fails with -43.
    EXPECT_EQ(ykMifareDecrement(h, 4, 1), -43) << "a data block is no value";
}

TEST(YkdpSerial, DeviceFunctionsAndMifareSession) {
    ykvr::YkdpPtyReader pty;
    // Set so the version that exerciseReader expects is what the reader reports.
    pty.reader().setVersion("YKDP VIRTUAL 2.0");
    placeCard(pty.reader());
    uint64_t handle = 0;
    ASSERT_EQ(ykDevOpen(pty.path().c_str(), "115200,ykdp", &handle), 0);
    exerciseReader(static_cast<int64_t>(handle), pty.reader());

    // Reader and front-end failures reach the caller translated.
    pty.reader().failNext(0x86);
    char version[256];
    EXPECT_EQ(ykDevGetHardwareVer(static_cast<int64_t>(handle), version), -28);
    pty.reader().failNext(0x99);
    EXPECT_EQ(ykDevGetHardwareVer(static_cast<int64_t>(handle), version), -153);
    // The front end acknowledges and then reports an error, which activation turns into -51.
    pty.reader().frontEnd().ackThenError();
    unsigned char uid[10];
    EXPECT_EQ(ykOpenCard(static_cast<int64_t>(handle), 0, uid), -51);
    EXPECT_EQ(ykDevClose(static_cast<int64_t>(handle)), 0);
}

TEST(YkdpSerial, PeripheralsThroughTheExports) {
    ykvr::YkdpPtyReader pty;
    uint64_t handle = 0;
    ASSERT_EQ(ykDevOpen(pty.path().c_str(), "115200,ykdp", &handle), 0);
    const auto h = static_cast<int64_t>(handle);

    // Only track 2 is swiped; empty tracks still appear as empty tags in the tracks text.
    pty.reader().magStripe().queueSwipe("", "6222020200112233=4912", "");
    char tracks[278];
    ASSERT_EQ(ykReadMagCard(h, 10, tracks), 0);
    EXPECT_STREQ(tracks, "<TRACK1></TRACK1><TRACK2>6222020200112233=4912</TRACK2><TRACK3></TRACK3>");

    // Rows and columns count from 1 on this family.
    ASSERT_EQ(ykLcdDispInfo(h, 1, 1, "OK"), 0);
    EXPECT_NE(pty.reader().lcd().textArt(0, 0, 16, 16).find('#'), std::string::npos);
    // Row 0 is out of range (-8), and a tab character is refused with -46.
    EXPECT_EQ(ykLcdDispInfo(h, 0, 1, "OK"), -8);
    EXPECT_EQ(ykLcdDispInfo(h, 1, 1, "A\tB"), -46);

    // Queued key presses are returned by the PIN input call as a string.
    pty.reader().pinPad().type("2468");
    char pin[256];
    ASSERT_GE(ykPassGetInputExt(h, 10, 0, 0, pin), 0);
    EXPECT_STREQ(pin, "2468");
    EXPECT_EQ(ykDevClose(h), 0);
}

TEST(YkdpSerial, SilentDeviceDoesNotOpen) {
    ykvr::YkdpPtyReader pty;
    pty.reader().silence(ykvr::VirtualReader::kAlways);
    uint64_t handle = 0;
    // A device that never answers fails the open with -4, as over the serial port for the other
    // family.
    EXPECT_EQ(ykDevOpen(pty.path().c_str(), "115200,ykdp", &handle), -4);
}

// Threads sharing one YKDP reader: activations replace the stored target
// while other threads read it for their authentications (the race a
// thread sanitizer run looks for). Interleaved, the card may answer any
// way; afterwards the reader still works.
TEST(YkdpThreadTest, SharedReaderActivationsAndAuthentications) {
    ykvr::YkdpPtyReader pty;
    placeCard(pty.reader());
    uint64_t handle = 0;
    ASSERT_EQ(ykDevOpen(pty.path().c_str(), "115200,ykdp", &handle), 0);
    const auto h = static_cast<int64_t>(handle);
    std::vector<std::thread> threads;
    std::vector<int> outOfRange(3, 0);
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 30; ++i) {
                unsigned char uid[10];
                uint16_t atqa = 0;
                uint8_t sak = 0;
                // Thread 0 activates with ATQA and SAK; threads 1 and 2 run anticollision, whose
                // result the comma discards, then authenticate with block t.
                const int rc = t == 0 ? ykOpenCard_EXT(h, 0, uid, &atqa, &sak)
                                      : (ykAnticoll(h, uid), ykMifareAuth(h, 0, t, kTransportKey));
                // Counts any return above 10; the interleaved calls may fail, but none is expected
                // to answer above 10, so every count must stay 0.
                if (rc > 10) ++outOfRange[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(outOfRange, (std::vector<int>{0, 0, 0}));
    unsigned char uid[10];
    // After all threads end, a fresh activation, authentication and read must succeed on the same
    // handle.
    ASSERT_EQ(ykOpenCard(h, 0, uid), 4);
    EXPECT_EQ(ykMifareAuth(h, 0, 1, kTransportKey), 0);
    unsigned char block[16];
    EXPECT_EQ(ykMifareRead(h, 4, block), 16);
    EXPECT_EQ(ykDevClose(h), 0);
}

class YkdpUsb : public ::testing::Test {
protected:
    void SetUp() override { ykusbdouble_reset(); }
    void TearDown() override { ykusbdouble_reset(); }
};

TEST_F(YkdpUsb, InterfaceString256OpensAYkdpReader) {
    const int dev = ykusbdouble_add_device(0x10C4, 0x82CD, "SN-DP-0001");
    // Interface string "256" makes the double emulate a YKDP core, so ykdpCore returns it and
    // exerciseReader's chunk sizes and codes hold over USB as over the serial port.
    ykusbdouble_set_interface_string(dev, "256");
    ykvr::YkdpReader* device = ykusbdouble::ykdpCore(dev);
    ASSERT_NE(device, nullptr);
    device->setVersion("YKDP VIRTUAL 2.0");
    placeCard(*device);
    uint64_t handle = 0;
    ASSERT_EQ(ykDevOpen("USB", "", &handle), 0);
    exerciseReader(static_cast<int64_t>(handle), *device);
    EXPECT_EQ(ykDevClose(static_cast<int64_t>(handle)), 0);

    ykusbdouble_stats stats{};
    ykusbdouble_get_stats(&stats);
    EXPECT_EQ(stats.misuse, 0);
}

TEST_F(YkdpUsb, OtherInterfaceStringsKeepTheYkrpFamily) {
    // The nullptr is cast so the braced list deduces const char*; the null case sets no interface
    // string at all.
    for (const char* text : {"0", "abc", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(text ? text : "no string");
        ykusbdouble_reset();
        const int dev = ykusbdouble_add_device(0x10C4, 0x82CD, "SN-RP-0001");
        if (text != nullptr) ykusbdouble_set_interface_string(dev, text);
        EXPECT_EQ(ykusbdouble::ykdpCore(dev), nullptr);
        ykusbdouble::deviceCore(dev)->device().setVersion("YKRP VIRTUAL");
        uint64_t handle = 0;
        ASSERT_EQ(ykDevOpen("USB", "", &handle), 0);
        char version[256];
        // Each falls back to the other family's core: the version "YKRP VIRTUAL" returns its
        // length, 12.
        EXPECT_EQ(ykDevGetHardwareVer(static_cast<int64_t>(handle), version), 12);
        EXPECT_STREQ(version, "YKRP VIRTUAL");
        EXPECT_EQ(ykDevClose(static_cast<int64_t>(handle)), 0);
    }
}

}  // namespace
