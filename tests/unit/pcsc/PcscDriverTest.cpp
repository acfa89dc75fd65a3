// The PC/SC driver's own logic: contactless ATRs, the reader's APDUs (class
// FF) and pcscd's device names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Atr.h"
#include "ContactlessCard.h"
#include "DeviceName.h"
#include "PseudoApdu.h"
#include "util/Hex.h"

namespace yk::pcsc {
namespace {

// The empty string skips the decoder and gives an empty vector. A malformed literal fails the test
// but still returns whatever was decoded.
Bytes hex(const std::string& text) {
    Bytes bytes;
    EXPECT_TRUE(text.empty() || util::hexDecodeStrict(text, bytes)) << text;
    return bytes;
}

// An ATR's bytes from T0 through TCK XOR to zero.
void expectValidTck(const Bytes& atr) {
    // Starts at index 1 because TS is left out of the check. For example, in 3B80800101 the bytes
    // 80^80^01^01 give 0.
    std::uint8_t x = 0;
    for (std::size_t i = 1; i < atr.size(); ++i) x ^= atr[i];
    EXPECT_EQ(x, 0) << util::hexEncode(atr);
    EXPECT_LE(atr.size(), kMaxAtrSize);
}

// --- ATRs ----------------------------------------------------------------------

TEST(PcscAtr, StorageCardsByTheirSak) {
    // The SAK picks the name: 0x08 and 0x88 both give 1K. Other values such as 0x00 and 0x28 fall
    // to unknown. The ATRs differ only in the name bytes and TCK: 1K's 0001 becomes 4K's 0002, an
    // XOR change of 03, which turns TCK 6A into 69.
    const struct {
        std::uint8_t sak;
        std::uint16_t name;
        const char* atr;
    } cases[] = {
        {0x08, kCardNameMifare1K, "3B8F8001804F0CA000000306030001000000006A"},
        {0x88, kCardNameMifare1K, "3B8F8001804F0CA000000306030001000000006A"},
        {0x18, kCardNameMifare4K, "3B8F8001804F0CA0000003060300020000000069"},
        {0x09, kCardNameMifareMini, "3B8F8001804F0CA000000306030026000000004D"},
        {0x00, kCardNameUnknown, "3B8F8001804F0CA000000306030000000000006B"},
        {0x28, kCardNameUnknown, "3B8F8001804F0CA000000306030000000000006B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sak);
        EXPECT_EQ(storageCardName(c.sak), c.name);
        // The ATR is built from the name that storageCardName chose, not directly from the SAK.
        const Bytes atr = storageCardAtr(kStandardIso14443A3, storageCardName(c.sak));
        EXPECT_EQ(util::hexEncode(atr), c.atr);
        expectValidTck(atr);
    }
}

// The expected ATR is 3B, 0x80 plus the historical count, 80, 01, the historical bytes and TCK.
// For AABBCC: 83^80^01^AA^BB^CC = DF. TL counts itself, and high bits 0x10, 0x20 and 0x40 of T0
// each announce one interface byte to skip.
TEST(PcscAtr, IsoDepCardsFromTheirAts) {
    const struct {
        const char* ats;
        const char* historical;
        const char* atr;
    } cases[] = {
        // TL 09, T0 78 (TA TB TC), historical "YKVR": the virtual card's ATS.
        {"0978807002594B5652", "594B5652", "3B848001594B565213"},
        // No interface bytes.
        {"0500AABBCC", "AABBCC", "3B838001AABBCCDF"},
        // Only TB (0x20): one interface byte skipped.
        {"0620EE0102", "0102", "3B828001010200"},
        // Bytes past TL are not the ATS's.
        {"04000102FFFF", "0102", "3B828001010200"},
        // TL larger than what came: what came counts.
        {"0A00AA", "AA", "3B818001AAAA"},
        // Interface bytes announced but missing, or no historical bytes.
        {"037001", "", "3B80800101"},
        {"0278", "", "3B80800101"},
        {"01", "", "3B80800101"},
        {"", "", "3B80800101"},
    };
    // Each ATS gives both the extracted historical bytes and the finished ATR, and its TCK is
    // checked too.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ats);
        const Bytes historical = atsHistoricalBytes(hex(c.ats));
        EXPECT_EQ(util::hexEncode(historical), c.historical);
        const Bytes atr = isoDepAtr(historical);
        EXPECT_EQ(util::hexEncode(atr), c.atr);
        expectValidTck(atr);
        // The virtual reader makes its seat-1 ATR on its own the same way.
        EXPECT_EQ(atr, ykvr::ContactlessModule::atrFromAts(hex(c.ats)));
    }
}

TEST(PcscAtr, AtMostFifteenHistoricalBytes) {
    // TL 22 covers TL, T0 and the 20 bytes 0 to 19, so 20 historical bytes are offered.
    Bytes ats{22, 0x00};
    for (std::uint8_t i = 0; i < 20; ++i) ats.push_back(i);
    const Bytes atr = isoDepAtr(atsHistoricalBytes(ats));
    // Only 15 are kept, giving 4 header bytes, 15 historical bytes and the TCK, with T0 equal to
    // 0x8F. Index 18 is the 15th historical byte, value 14, so bytes 15 to 19 are dropped.
    ASSERT_EQ(atr.size(), 4u + 15u + 1u);
    EXPECT_EQ(atr[1], 0x8F);
    EXPECT_EQ(atr[18], 14);  // the last historical byte kept
    expectValidTck(atr);
}

// --- the reader's APDUs ------------------------------------------------------------

TEST(PcscPseudoApdu, Parsing) {
    // status is compared only for Refused. The other fields are compared only for accepted kinds,
    // where data is the hex of the parsed payload.
    struct Case {
        const char* apdu;
        PseudoKind kind;
        std::uint16_t status;  // Refused
        int block;
        std::uint8_t keyType;
        std::uint8_t keySlot;
        std::uint8_t le;
        const char* data;
    };
    // Other classes give None. A wrong P1/P2 or parameter gives 6B00, a wrong length 6700, and an
    // unknown class-FF instruction 6A81. The cases pin these rules: the key slot must be 0 or 1;
    // key type 60 maps to 0 and 61 to 1; the authenticate block's high byte must be 0; Le above
    // 0x10 is refused; update takes exactly 16 bytes.
    const Case cases[] = {
        // Not the reader's.
        {"00A4040000", PseudoKind::None, 0x9000, 0, 0, 0, 0, ""},
        {"", PseudoKind::None, 0x9000, 0, 0, 0, 0, ""},
        {"FFCA", PseudoKind::Refused, 0x6700, 0, 0, 0, 0, ""},
        // Get data.
        {"FFCA000000", PseudoKind::GetUid, 0, 0, 0, 0, 0x00, ""},
        {"FFCA000004", PseudoKind::GetUid, 0, 0, 0, 0, 0x04, ""},
        {"FFCA010000", PseudoKind::GetAts, 0, 0, 0, 0, 0x00, ""},
        {"FFCA020000", PseudoKind::Refused, 0x6B00, 0, 0, 0, 0, ""},
        {"FFCA000100", PseudoKind::Refused, 0x6B00, 0, 0, 0, 0, ""},
        {"FFCA0000", PseudoKind::Refused, 0x6700, 0, 0, 0, 0, ""},
        {"FFCA00000000", PseudoKind::Refused, 0x6700, 0, 0, 0, 0, ""},
        // Load key.
        {"FF82000006A0A1A2A3A4A5", PseudoKind::LoadKey, 0, 0, 0, 0, 0, "A0A1A2A3A4A5"},
        {"FF82000106FFFFFFFFFFFF", PseudoKind::LoadKey, 0, 0, 0, 1, 0, "FFFFFFFFFFFF"},
        {"FF82000206FFFFFFFFFFFF", PseudoKind::Refused, 0x6B00, 0, 0, 0, 0, ""},
        {"FF82200006FFFFFFFFFFFF", PseudoKind::Refused, 0x6B00, 0, 0, 0, 0, ""},
        {"FF82000005FFFFFFFFFF", PseudoKind::Refused, 0x6700, 0, 0, 0, 0, ""},
        {"FF82000006FFFFFFFFFF", PseudoKind::Refused, 0x6700, 0, 0, 0, 0, ""},
        // General authenticate.
        {"FF860000050100046000", PseudoKind::Authenticate, 0, 4, 0, 0, 0, ""},
        {"FF8600000501003F6101", PseudoKind::Authenticate, 0, 63, 1, 1, 0, ""},
        {"FF860000050100FF6000", PseudoKind::Authenticate, 0, 255, 0, 0, 0, ""},
        {"FF860000050200046000", PseudoKind::Refused, 0x6B00, 0, 0, 0, 0, ""},  // version
        {"FF860000050101046000", PseudoKind::Refused, 0x6B00, 0, 0, 0, 0, ""},  // block above 255
        {"FF860000050100046200", PseudoKind::Refused, 0x6B00, 0, 0, 0, 0, ""},  // key type
        {"FF860000050100046002", PseudoKind::Refused, 0x6B00, 0, 0, 0, 0, ""},  // key slot
        {"FF860100050100046000", PseudoKind::Refused, 0x6B00, 0, 0, 0, 0, ""},
        {"FF8600000401000460", PseudoKind::Refused, 0x6700, 0, 0, 0, 0, ""},
        {"FF86000006010004600000", PseudoKind::Refused, 0x6700, 0, 0, 0, 0, ""},
        // Read binary.
        {"FFB0000410", PseudoKind::ReadBinary, 0, 4, 0, 0, 0, ""},
        {"FFB000FF00", PseudoKind::ReadBinary, 0, 255, 0, 0, 0, ""},
        {"FFB0010010", PseudoKind::Refused, 0x6B00, 0, 0, 0, 0, ""},
        {"FFB0000420", PseudoKind::Refused, 0x6700, 0, 0, 0, 0, ""},
        {"FFB00004", PseudoKind::Refused, 0x6700, 0, 0, 0, 0, ""},
        // Update binary.
        {"FFD6000510000102030405060708090A0B0C0D0E0F", PseudoKind::UpdateBinary, 0, 5, 0, 0, 0,
         "000102030405060708090A0B0C0D0E0F"},
        {"FFD6010510000102030405060708090A0B0C0D0E0F", PseudoKind::Refused, 0x6B00, 0, 0, 0, 0, ""},
        {"FFD6000510000102030405060708090A0B0C0D0E", PseudoKind::Refused, 0x6700, 0, 0, 0, 0, ""},
        {"FFD6000508000102030405060708090A0B0C0D0E0F", PseudoKind::Refused, 0x6700, 0, 0, 0, 0, ""},
        {"FFD60005080001020304050607", PseudoKind::Refused, 0x6700, 0, 0, 0, 0, ""},
        // Anything else of class FF.
        {"FF00000000", PseudoKind::Refused, 0x6A81, 0, 0, 0, 0, ""},
        {"FFA4000000", PseudoKind::Refused, 0x6A81, 0, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.apdu);
        // ASSERT on the kind, because comparing the fields of a wrongly classified APDU would only
        // add noise.
        const PseudoApdu p = parsePseudoApdu(hex(c.apdu));
        ASSERT_EQ(p.kind, c.kind);
        if (c.kind == PseudoKind::Refused) {
            EXPECT_EQ(p.status, c.status);
            continue;
        }
        EXPECT_EQ(p.block, c.block);
        EXPECT_EQ(p.keyType, c.keyType);
        EXPECT_EQ(p.keySlot, c.keySlot);
        EXPECT_EQ(p.le, c.le);
        EXPECT_EQ(util::hexEncode(p.data), c.data);
    }
}

// With Le 0, or any Le at least the data length, the data comes back whole with 9000, with no
// padding for 0x0A. A shorter Le gives 6C plus the real length, 04.
TEST(PcscPseudoApdu, AnswersWithLe) {
    const Bytes uid = hex("12345678");
    const struct {
        std::uint8_t le;
        const char* answer;
    } cases[] = {
        {0x00, "123456789000"},
        {0x04, "123456789000"},
        {0x0A, "123456789000"},
        {0x03, "6C04"},
        {0x01, "6C04"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.le);
        EXPECT_EQ(util::hexEncode(answerWithLe(uid, c.le)), c.answer);
    }
    // Empty data with Le 0 gives only the status word.
    EXPECT_EQ(util::hexEncode(answerWithLe({}, 0)), "9000");
    EXPECT_EQ(util::hexEncode(statusWord(sw::kSecurityNotSatisfied)), "6982");
}

// --- device names ------------------------------------------------------------------

TEST(PcscDeviceName, ToPortAddress) {
    // A serial path may be followed by a baud rate and the ykdp tag in either order. Parameters
    // come out baud first, with a default of 115200. Names starting with usb become port "USB"
    // with no parameters. Refused are an empty path, a non-numeric part other than ykdp, a
    // repeated baud or tag, an empty trailing part and "12345678".
    const struct {
        const char* name;
        bool valid;
        const char* port;
        const char* parameters;
    } cases[] = {
        {"/dev/ttyUSB0", true, "/dev/ttyUSB0", "115200"},
        {"/dev/ttyUSB0:9600", true, "/dev/ttyUSB0", "9600"},
        {"/dev/ttyUSB0:115200:ykdp", true, "/dev/ttyUSB0", "115200,ykdp"},
        {"/dev/ttyUSB0:ykdp:57600", true, "/dev/ttyUSB0", "57600,ykdp"},
        {"/dev/ttyUSB0:ykdp", true, "/dev/ttyUSB0", "115200,ykdp"},
        {"/dev/pts/3", true, "/dev/pts/3", "115200"},
        {"usb", true, "USB", ""},
        {"usb:0483/594b", true, "USB", ""},
        {"usb:10c4/82cd:libudev:0:/dev/bus/usb/001/007", true, "USB", ""},
        {"", false, "", ""},
        {":115200", false, "", ""},
        {"/dev/ttyS0:fast", false, "", ""},
        {"/dev/ttyS0:9600:9600", false, "", ""},
        {"/dev/ttyS0:ykdp:ykdp", false, "", ""},
        {"/dev/ttyS0:", false, "", ""},
        {"/dev/ttyS0:12345678", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto address = parseDeviceName(c.name);
        ASSERT_EQ(address.has_value(), c.valid);
        if (address) {
            EXPECT_EQ(address->portName, c.port);
            EXPECT_EQ(address->parameters, c.parameters);
        }
    }
}

// The libudev form ends in /dev/bus/usb/bus/device, and the libusb-1.0 form carries bus and device
// as its next two fields followed by one more. Both numbers must lie in 1 to 255 with at most
// three digits, though leading zeros are allowed. Any other tail keeps 0, 0 while the name stays
// valid.
TEST(PcscDeviceName, UsbReaderLocation) {
    // Every name here is a USB name ("USB", no parameters); a tail that
    // names no bus and address leaves the first reader.
    const struct {
        const char* name;
        int bus;
        int device;
    } cases[] = {
        {"usb", 0, 0},
        {"usb:0483/594b", 0, 0},
        {"usb:0483/594b:libudev:0:/dev/bus/usb/001/007", 1, 7},
        {"usb:10c4/82cd:libudev:1:/dev/bus/usb/012/127", 12, 127},
        {"usb:0483/594b:libudev:0:/dev/bus/usb/3/255", 3, 255},
        {"usb:08e6/3437:libusb-1.0:7:99:0", 7, 99},
        {"usb:0483/594b:libusb-1.0:002:010:1", 2, 10},
        {"usb:0483/594b:libudev:0:/dev/bus/usb/000/007", 0, 0},
        {"usb:0483/594b:libudev:0:/dev/bus/usb/001/256", 0, 0},
        {"usb:0483/594b:libudev:0:/dev/bus/usb/001/0007", 0, 0},
        {"usb:0483/594b:libudev:0:/dev/bus/usb/001/", 0, 0},
        {"usb:0483/594b:libudev:0:/dev/bus/usb/001/007/1", 0, 0},
        {"usb:0483/594b:libudev:0:/dev/bus/usb/001", 0, 0},
        {"usb:0483/594b:libudev:0:/dev/usb/001/007", 0, 0},
        {"usb:0483/594b:libudev:0:/dev/bus/usb/x01/007", 0, 0},
        {"usb:0483/594b:libudev:/dev/bus/usb/001/007", 0, 0},
        {"usb:08e6/3437:libusb-1.0:7:99", 0, 0},
        {"usb:08e6/3437:libusb-1.0:7:0:0", 0, 0},
        {"usb:08e6/3437:libusb:7:99:0", 0, 0},
        {"usb:08e6/3437:7:99:0:0", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto address = parseDeviceName(c.name);
        ASSERT_TRUE(address.has_value());
        EXPECT_EQ(address->portName, "USB");
        EXPECT_EQ(address->parameters, "");
        EXPECT_EQ(address->usbBus, c.bus);
        EXPECT_EQ(address->usbDevice, c.device);
    }
    // Serial devices carry no USB location.
    for (const char* name : {"/dev/ttyUSB0", "/dev/bus/usb/001/007", "/dev/ttyS0:9600:ykdp"}) {
        SCOPED_TRACE(name);
        const auto address = parseDeviceName(name);
        ASSERT_TRUE(address.has_value());
        EXPECT_EQ(address->usbBus, 0);
        EXPECT_EQ(address->usbDevice, 0);
    }
}

// Only the listed channel values map to a serial device, each with 115200. 0x3F8 and 0x0103F8 both
// give ttyS0, while 0x0503F8, 0x0103F0 and 0 are refused.
TEST(PcscDeviceName, OldStyleChannels) {
    const struct {
        unsigned long channel;
        const char* device;
    } cases[] = {
        {0x0103F8, "/dev/ttyS0"}, {0x0102F8, "/dev/ttyS1"}, {0x0103E8, "/dev/ttyS2"},
        {0x0102E8, "/dev/ttyS3"}, {0x3F8, "/dev/ttyS0"},   {0x0103F0, nullptr},
        {0x0503F8, nullptr},      {0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel);
        const auto address = channelAddress(c.channel);
        ASSERT_EQ(address.has_value(), c.device != nullptr);
        if (address) {
            EXPECT_EQ(address->portName, c.device);
            EXPECT_EQ(address->parameters, "115200");
        }
    }
}

}  // namespace
}  // namespace yk::pcsc
