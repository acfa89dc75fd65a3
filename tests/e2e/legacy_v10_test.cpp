// The oldest interface (ic_init family) end to end: the same legacy call
// must reach the YKRP reader's generic operation or the YKDP reader's own
// entry, as the commands each virtual reader logs show.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "E2eSupport.h"
#include "PtyReader.h"
#include "UsbDoubleControl.h"
#include "VirtualReader.h"
#include "YkdpReader.h"
#include "ykReader.h"

namespace {

namespace dpcode = ykvr::ykdp::code;

// --- Without a reader -----------------------------------------------------------

TEST(LegacyV10, BlockCheckCharacters) {
    // Each row gives the bytes, the length argument and the results expected from both functions.
    // cr_bcc is the XOR of the first length bytes. ck_bcc answers 0 when that XOR is zero, that
    // is, when the last byte equals the XOR of those before it, and -55 otherwise: 01 02 04 XORs
    // to 07, so -55.
    struct Case {
        std::vector<unsigned char> data;
        int length;
        int cr;
        int ck;
    };
    // Zero and negative lengths give 0 from both functions. The length counts by its low 16 bits,
    // so 0x10003 covers three bytes: 10 ^ 20 ^ 30 is 00, and ck_bcc passes because 10 ^ 20 equals
    // the last byte 30.
    const Case cases[] = {
        {{0x01, 0x02, 0x03}, 3, 0x00, 0},     // 01 ^ 02 == 03
        {{0x01, 0x02, 0x04}, 3, 0x07, -55},   // last byte does not match
        {{0x5A}, 1, 0x5A, -55},               // nothing before it: 00 != 5A
        {{0x00}, 1, 0x00, 0},
        {{0x01, 0x02}, 0, 0x00, 0},
        {{0x01, 0x02}, -2, 0x00, 0},
        {{0x10, 0x20, 0x30}, 0x10003, 0x00, 0},  // low 16 bits: 3
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cr_bcc(c.length, c.data.data()), c.cr) << "length " << c.length;
        EXPECT_EQ(ck_bcc(c.length, c.data.data()), c.ck) << "length " << c.length;
    }
}

TEST(LegacyV10, OpeningArgumentsAndLibraryVersion) {
    // -80 differs from the -136 that auto_init(0, 9600) gives below, where only the opening fails.
    // The second call shows that 0xFFFF is not read as -1.
    EXPECT_EQ(ic_init(102, 9600), -80);
    EXPECT_EQ(ic_init(0xFFFF, 9600), -80) << "the port number counts unsigned";
    // auto_init reads its port by the low 16 bits, so -1 and 0x1FFFF both answer -80, while 0 gets
    // past that and ends in -136.
    EXPECT_EQ(auto_init(-1, 9600), -80);
    EXPECT_EQ(auto_init(0x1FFFF, 9600), -80) << "low 16 bits: -1";
    EXPECT_EQ(auto_init(0, 9600), -136);
    EXPECT_EQ(ic_exit(0x7FFFFFFF), -136) << "an unknown handle fails to close";

    char version[32];
    ASSERT_EQ(lib_ver(version), 0);
    EXPECT_STREQ(version, "V&Q READER V4.0.0.5");

    unsigned char copy[3] = {};
    const unsigned char source[3] = {1, 2, 3};
    EXPECT_EQ(asc_asc(source, copy, 3), 0);
    EXPECT_EQ(std::memcmp(copy, source, 3), 0);
}

// An unknown handle is refused before anything else by every family.
TEST(LegacyV10, UnknownHandle) {
    const int64_t bad = 0x7FFFFFFF;
    int16_t length = 0;
    unsigned char out[64];
    // One call from each family, wrapped in lambdas that share out and length, so that a single
    // loop can require -11 from all of them.
    const std::vector<std::function<int()>> calls = {
        [&] { return srd_snr(bad, 0, reinterpret_cast<char*>(out)); },
        [&] { return turn_on(bad); },
        [&] { return dv_beep(bad, 10); },
        [&] { return sam_slt_reset(bad, 0, &length, out); },
        [&] { return rf_reset(bad); },
        [&] { return rf_enable_AutoATS(bad, 1); },
        [&] { return read_magnetic_card(bad, 1, out); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i](), -11) << "call " << i;
}

// --- YKRP reader: the generic operations -------------------------------------------

class LegacyV10Ykrp : public e2e::VirtualReaderTest {};

TEST_F(LegacyV10Ykrp, PositionTableAndSixteenBitPositions) {
    struct Case {
        int position;
        std::uint16_t code;  // power down of the seat the position names
    };
    // Positions 0 to 5 reach seats 2, 3, 4, 5, 1 and 0, with seat n in the code 0xC032 + 0x100 *
    // n. The position counts by its low 16 bits: 0x10004 acts as 4 and 0x10000 as 0. Position -1
    // lands on the same seat as 5.
    const Case cases[] = {{0, 0xC232}, {1, 0xC332}, {2, 0xC432}, {3, 0xC532}, {4, 0xC132},
                          {5, 0xC032}, {-1, 0xC032}, {0x10004, 0xC132}, {0x10000, 0xC232}};
    for (const Case& c : cases) {
        // The log is cleared for each row, so the count and the size see only this call; a size of
        // 1 shows that power down sends no other command.
        vr().clearLog();
        sam_slt_power_down(h(), c.position);
        EXPECT_EQ(vr().count(c.code), 1u) << "position " << c.position;
        EXPECT_EQ(vr().commands().size(), 1u) << "position " << c.position;
    }
    // Positions of smartcard_reset count from 1.
    vr().clearLog();
    int16_t length = 0;
    unsigned char atr[33];
    // Position 1 resets with 0xC230, the same seat that sam_slt_power_down position 0 powers down
    // with 0xC232.
    smartcard_reset(h(), 1, 0, &length, atr);
    EXPECT_EQ(vr().count(0xC230), 1u);
    vr().clearLog();
    // cpu_reset takes no position and resets that same seat.
    cpu_reset(h(), atr);
    EXPECT_EQ(vr().count(0xC230), 1u);
}

TEST_F(LegacyV10Ykrp, YkdpOnlyFunctionsAndUncheckedBeep) {
    unsigned char out[300];
    unsigned char count = 0;
    const unsigned char four[4] = {};
    const std::vector<std::function<int()>> ykdpOnly = {
        [&] { return rf_CardProperty(h(), out, &count); },
        [&] { return rf_write_4_bytes(h(), 4, four); },
        [&] { return rf_pps(h(), four, 2); },
        [&] { return GetGeneralStatus(h(), out, &count); },
        [&] { return rf_configuration(h(), 1, four, 1); },
        [&] { return rf_enable_AutoATS(h(), 1); },
    };
    // The empty log checked below shows that none of these calls, nor the three calls with nothing
    // to do after them, sent a command.
    for (std::size_t i = 0; i < ykdpOnly.size(); ++i) EXPECT_EQ(ykdpOnly[i](), -23) << "call " << i;
    // Nothing to do for these on a YKRP reader.
    EXPECT_EQ(turn_on(h()), 0);
    EXPECT_EQ(turn_off(h()), 0);
    EXPECT_EQ(auto_pull(h()), 0);
    EXPECT_TRUE(vr().commands().empty());

    // The reader is made to answer the beep command 0x0002 with status 0x8000. dv_beep still
    // returns 0, and the count shows that the command was sent once.
    vr().failCode(0x0002, 0x8000);
    EXPECT_EQ(dv_beep(h(), 10), 0);
    EXPECT_EQ(vr().count(0x0002), 1u);

    // rf_reset and close_card both send 0x0007, hence the count of 2.
    EXPECT_EQ(rf_reset(h()), 0);
    EXPECT_EQ(close_card(h()), 0);
    EXPECT_EQ(vr().count(0x0007), 2u);
}

TEST_F(LegacyV10Ykrp, DeviceInformationAndConfiguration) {
    char serial[17] = {};
    // The length given is 16 with an 18-character text, and the read gives back exactly the first
    // 16; serial has room for them and a zero end.
    ASSERT_EQ(swr_snr(h(), 16, "0123456789ABCDEFGH"), 0);
    ASSERT_EQ(srd_snr(h(), 0, serial), 0);
    EXPECT_STREQ(serial, "0123456789ABCDEF");

    const unsigned char data[5] = {9, 8, 7, 6, 5};
    unsigned char back[5] = {};
    ASSERT_EQ(swr_eeprom(h(), 0x10010, 5, data), 0) << "offset 0x10010 is 16";
    ASSERT_EQ(srd_eeprom(h(), 16, 5, back), 0);
    EXPECT_EQ(std::memcmp(back, data, 5), 0);
}

// --- YKDP reader: its own entries ----------------------------------------------------

class LegacyV10Ykdp : public ::testing::Test {
protected:
    // Opens the virtual YKDP reader's pseudo-terminal by its path, then clears the log so that
    // commands sent while opening are not counted by the tests.
    void SetUp() override {
        uint64_t handle = 0;
        ASSERT_EQ(ykDevOpen(pty.path().c_str(), "115200,ykdp", &handle), 0);
        h = static_cast<int64_t>(handle);
        pty.reader().clearLog();
    }
    void TearDown() override { ykDevClose(h); }
    ykvr::YkdpReader& device() { return pty.reader(); }

    // pty outlives TearDown, since members are destroyed with the fixture after it, so ykDevClose
    // still reaches the reader.
    ykvr::YkdpPtyReader pty;
    int64_t h = 0;
};

TEST_F(LegacyV10Ykdp, PositionsAreSeatIndexesAndDeviceEntriesAreUsed) {
    struct Case {
        const char* name;
        std::function<int(int64_t)> call;
        std::uint8_t code;
        int address;  // first data byte, -1 when not looked at
    };
    int16_t length = 0;
    unsigned char atr[33];
    // Here the position is the seat index, and the first data byte is 0x20 plus that index.
    // sam_slt_power_down 2 sends 0x22, and 0x10003 counts as 3 and gives 0x23. smartcard_reset
    // still counts from 1, so its 2 gives 0x21. turn_on and auto_pull address 0x80.
    const std::vector<Case> cases = {
        {"sam_slt_power_down 2", [&](int64_t x) { return sam_slt_power_down(x, 2); }, dpcode::kSeatOff, 0x22},
        {"sam_slt_power_on 0x10003", [&](int64_t x) { return sam_slt_power_on(x, 0x10003); }, dpcode::kSeatOn, 0x23},
        {"sam_power_down", [&](int64_t x) { return sam_power_down(x); }, dpcode::kSeatOff, 0x21},
        {"cpu_reset", [&](int64_t x) { return cpu_reset(x, atr); }, dpcode::kSeatReset, 0x20},
        {"smartcard_reset 2", [&](int64_t x) { return smartcard_reset(x, 2, 1, &length, atr); }, dpcode::kSeatReset, 0x21},
        {"turn_on", [&](int64_t x) { return turn_on(x); }, dpcode::kSeatOn, 0x80},
        {"auto_pull", [&](int64_t x) { return auto_pull(x); }, dpcode::kAutoEject, 0x80},
        {"rf_reset", [&](int64_t x) { return rf_reset(x); }, dpcode::kFrontEnd, -1},
        {"close_card", [&](int64_t x) { return close_card(x); }, dpcode::kFrontEnd, -1},
        {"lcd_clear", [&](int64_t x) { return lcd_clear(x); }, dpcode::kLcdClear, -1},
    };
    for (const Case& c : cases) {
        device().clearLog();
        c.call(h);
        // commands(code) keeps only this code, so other commands sent along do not fail the row;
        // exactly one must match.
        const auto sent = device().commands(c.code);
        ASSERT_EQ(sent.size(), 1u) << c.name;
        if (c.address >= 0) {
            ASSERT_FALSE(sent[0].data.empty()) << c.name;
            EXPECT_EQ(sent[0].data[0], c.address) << c.name;
        }
    }
    // A position beyond the seats is refused unsent.
    device().clearLog();
    EXPECT_EQ(sam_slt_power_down(h, 6), -15);
    EXPECT_TRUE(device().commands().empty());
}

TEST_F(LegacyV10Ykdp, MagneticRecordPlacesEachTrack) {
    device().magStripe().queueSwipe("B1234", "6222020200112233=4912", "0123456789");
    unsigned char record[231];
    // The 0xEE fill makes any byte that read_magnetic_card leaves unwritten visible.
    std::memset(record, 0xEE, sizeof record);
    ASSERT_EQ(read_magnetic_card(h, 10, record), 0);
    // Bytes 0 to 2 hold the three track lengths, followed by fixed areas: track 1 from 3 (80
    // bytes), track 2 from 83 (41 bytes) and track 3 from 124 (107 bytes), ending at 231.
    // record[230] lies far past track 3's ten bytes.
    EXPECT_EQ(record[0], 5);
    EXPECT_EQ(record[1], 21);
    EXPECT_EQ(record[2], 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 3), 5), "B1234");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 83), 21), "6222020200112233=4912");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 124), 10), "0123456789");
    EXPECT_EQ(record[230], 0) << "the whole record is written";
}

}  // namespace

namespace {

// ic_init and auto_init reach USB readers first: with one attached (the
// libusb test double), both open it whatever port number or count. Without
// one, ic_init's failure (-4) comes back translated.
TEST(LegacyV10Usb, InitOpensUsbReadersFirst) {
    // The double is reset so that no device from another test remains. One device is then added
    // with its version set, so the version read through each handle proves that the USB device was
    // the one opened.
    ykusbdouble_reset();
    const int dev = ykusbdouble_add_device(0x10C4, 0x82CD, "SN-LEGACY-1");
    ykusbdouble::deviceCore(dev)->device().setVersion("LEGACY USB");
    for (const auto& open : std::vector<std::function<int64_t()>>{[] { return ic_init(7, 9600); },
                                                                  [] { return auto_init(2, 9600); }}) {
        const int64_t h = open();
        ASSERT_GE(h, 0);
        char version[256];
        // 10 is the length of the version text.
        ASSERT_EQ(ykDevGetHardwareVer(h, version), 10);
        EXPECT_STREQ(version, "LEGACY USB");
        EXPECT_EQ(ic_exit(h), 0);
    }
    ykusbdouble_reset();
    EXPECT_EQ(ic_init(1, 9600), -136);
}

}  // namespace
