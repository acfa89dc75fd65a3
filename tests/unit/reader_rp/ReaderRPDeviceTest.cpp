/*
 * Tests ReaderRP's device-level operations against a scripted YKRP port: argument checks that
 * write nothing, exact command codes and payloads, how answers become return values and outputs,
 * chunked configuration memory, transfer-mode switching, the secure envelope's key request and the
 * outcomes of Open's probe. Each test sets the fixture's `answer` to choose the scripted device's
 * reply to every request, then inspects `sent()`, the port's writes or its events. Successful
 * calls return a byte or character count, failures a negative code, and the tests check that
 * outputs keep their earlier contents on failure.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "protocol/ProtocolYKRP.h"
#include "reader_rp/ReaderRP.h"
#include "support/ScriptedRpFixture.h"

using yk::Bytes;
using yk::reader::ReaderRP;
using yk::test::ScriptedPort;
using yk::test::YkrpAnswer;
using yk::test::YkrpRequest;
using yk::test::YkrpScript;

namespace {

// A port whose protocol family can be chosen (USB ports of another family
// are refused at open).
struct FamilyPort : ScriptedPort {
    // setFamilyNumber makes the port report the given protocol family, so Open can be shown
    // refusing a port of another family.
    explicit FamilyPort(int family) { setFamilyNumber(family); }
};

// Builds the 16-byte configuration block: four big-endian 16-bit fields, two fixed bytes, the kind
// at byte 10 and zero padding. For example, timeout 3000 and maxData 2048 give the leading bytes
// 0x0B 0xB8 0x08 0x00.
Bytes configBlock(int timeout, int maxData, int size2, int size3, int kind) {
    return {static_cast<std::uint8_t>(timeout >> 8), static_cast<std::uint8_t>(timeout),
            static_cast<std::uint8_t>(maxData >> 8), static_cast<std::uint8_t>(maxData),
            static_cast<std::uint8_t>(size2 >> 8), static_cast<std::uint8_t>(size2),
            static_cast<std::uint8_t>(size3 >> 8), static_cast<std::uint8_t>(size3),
            0x05, 0x06, static_cast<std::uint8_t>(kind), 0, 0, 0, 0, 0};
}

using RpFixture = yk::test::ScriptedRpFixture;

}  // namespace

// Each bad argument returns its own code before any I/O: baud rates 19200 and 0 give -10, serial
// numbers of 15 or 17 characters give -12, and a 15-byte secure block gives -8.
TEST_F(RpFixture, ArgumentChecksSendNothing) {
    struct Case {
        const char* what;
        std::function<int()> call;
        int expected;
    };
    const std::vector<Case> cases = {
        {"baud 19200", [&] { return reader.DevSetBaud(19200); }, -10},
        {"baud 0", [&] { return reader.DevSetBaud(0); }, -10},
        {"serial of 15", [&] { return reader.DevWriteSerialNumber(std::string(15, 'A')); }, -12},
        {"serial of 17", [&] { return reader.DevWriteSerialNumber(std::string(17, 'A')); }, -12},
        {"secure block of 15", [&] { return reader.DevWriteSecureBlock(Bytes(15)); }, -8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.expected);
    }
    // An empty write log proves that every check runs before the port is touched.
    EXPECT_TRUE(port->writes().empty());
}

TEST_F(RpFixture, CommandsOnTheWire) {
    std::string text;
    // The baud rate goes out as four big-endian bytes: 115200 = 0x0001C200.
    EXPECT_EQ(reader.DevSetBaud(115200), 0);
    // The four LED flags are packed into one byte, first argument highest: 1,0,1,1 gives 0b1011 =
    // 0x0B, as checked below.
    EXPECT_EQ(reader.DevLed(1, 0, 1, 1), 0);
    EXPECT_EQ(reader.DevBeep(3, 10, 20), 0);
    EXPECT_EQ(reader.DevRFControl(1), 0);
    EXPECT_EQ(reader.DevCommand1B(0x42), 0);
    ASSERT_EQ(sent().size(), 5u);
    EXPECT_EQ(sent()[0].code, 0x0090);
    EXPECT_EQ(sent()[0].data, (Bytes{0x00, 0x01, 0xC2, 0x00}));
    EXPECT_EQ(sent()[1].code, 0x0003);
    EXPECT_EQ(sent()[1].data, (Bytes{0x0B}));
    EXPECT_EQ(sent()[2].code, 0x0002);
    EXPECT_EQ(sent()[2].data, (Bytes{3, 10, 20}));
    EXPECT_EQ(sent()[3].code, 0x0007);
    EXPECT_EQ(sent()[3].data, (Bytes{1}));
    EXPECT_EQ(sent()[4].code, 0x001B);
    EXPECT_EQ(sent()[4].data, (Bytes{0x42}));
}

// String getters return the length of the text they produce, so DevGetInfoHex turns two bytes into
// four hex characters and returns 4.
TEST_F(RpFixture, AnswerStyles) {
    answer = [](const YkrpRequest& r) -> std::optional<YkrpAnswer> {
        switch (r.code) {
        case 0x0001: return YkrpAnswer{0, Bytes{'V', '1', '.', '2'}};
        case 0x0050: return YkrpAnswer{0, Bytes{'S', 'N', '9'}};
        case 0x0091: return YkrpAnswer{0, Bytes{0x0A, 0xFF}};
        case 0x0086: return YkrpAnswer{0, Bytes{}};
        case 0x0010: return YkrpAnswer{0, Bytes{0x81, 0x00}};
        default: return YkrpAnswer{0x8000, {}};
        }
    };
    std::string version, serial, hex;
    EXPECT_EQ(reader.DevGetHardwareVer(version), 4);
    EXPECT_EQ(version, "V1.2");
    EXPECT_EQ(reader.DevGetSerialNumber(serial), 3);
    EXPECT_EQ(serial, "SN9");
    EXPECT_EQ(reader.DevGetInfoHex(hex), 4);
    EXPECT_EQ(hex, "0AFF");
    Bytes info{0x77};
    // An empty answer is still a success here: 0 is returned and the output is cleared, not kept.
    EXPECT_EQ(reader.DevGetInfo86(info), 0);
    EXPECT_TRUE(info.empty());
    int status = -1;
    EXPECT_EQ(reader.GetCardStatus(0, status), 0);
    // The first answer byte is read unsigned, so 0x81 becomes 129 and not a negative int.
    EXPECT_EQ(status, 0x81);  // unsigned, widened
    // A device status is mapped and the output stays untouched.
    answer = [](const YkrpRequest&) { return std::optional<YkrpAnswer>(YkrpAnswer{0x8000, {}}); };
    // Device status 0x8000 is mapped to -23 and neither output is overwritten.
    EXPECT_EQ(reader.DevGetSerialNumber(serial), -23);
    EXPECT_EQ(serial, "SN9");
    status = 5;
    EXPECT_EQ(reader.GetCardStatus(0, status), -23);
    EXPECT_EQ(status, 5);
}

// Where a byte of data is required, an empty answer with status 0 gives -55 for the card status
// and -8 for the hex info.
TEST_F(RpFixture, EmptyAnswersWhereABytesIsNeeded) {
    answer = [](const YkrpRequest&) { return std::optional<YkrpAnswer>(YkrpAnswer{}); };
    int status = 7;
    EXPECT_EQ(reader.GetCardStatus(1, status), -55);
    EXPECT_EQ(status, 7);
    std::string hex = "x";
    EXPECT_EQ(reader.DevGetInfoHex(hex), -8);
}

// The block announces 2048 as the maximum data length, but chunks are capped at 1024. Reading 3000
// bytes from 0 takes chunks at 0, 1024 and 2048 of 1024, 1024 and 952 (0x3B8) bytes. The script
// echoes the request's address byte as the fill and honours its big-endian length field.
TEST_F(RpFixture, ConfigMemoryIsChunkedByMaxDataLengthCappedAt1024) {
    port->applyConfig(configBlock(3000, 2048, 4096, 1024, 1));
    answer = [](const YkrpRequest& r) -> std::optional<YkrpAnswer> {
        if (r.code != 0x0005) return YkrpAnswer{};
        const int length = (r.data[2] << 8) | r.data[3];
        return YkrpAnswer{0, Bytes(static_cast<std::size_t>(length), r.data[1])};
    };
    Bytes data{0xEE};
    // The data is appended to the existing 0xEE byte, and the return value is the resulting size,
    // 3000 + 1 = 3001.
    EXPECT_EQ(reader.DevReadConfig(0, 3000, data), 3001);
    ASSERT_EQ(sent().size(), 3u);
    EXPECT_EQ(sent()[0].data, (Bytes{0x00, 0x00, 0x04, 0x00}));
    EXPECT_EQ(sent()[1].data, (Bytes{0x04, 0x00, 0x04, 0x00}));
    EXPECT_EQ(sent()[2].data, (Bytes{0x08, 0x00, 0x03, 0xB8}));

    Bytes payload(1500);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
    // Writing 1500 bytes at 100 gives a chunk of 1024 at 0x0064, then 476 (0x01DC) at 1124
    // (0x0464).
    EXPECT_EQ(reader.DevWriteConfig(100, payload), 0);
    ASSERT_EQ(sent().size(), 5u);
    EXPECT_EQ(sent()[3].code, 0x0006);
    EXPECT_EQ(Bytes(sent()[3].data.begin(), sent()[3].data.begin() + 4), (Bytes{0x00, 0x64, 0x04, 0x00}));
    EXPECT_EQ(Bytes(sent()[4].data.begin(), sent()[4].data.begin() + 4), (Bytes{0x04, 0x64, 0x01, 0xDC}));
    // Payload byte i is i mod 256, so the second chunk must begin with payload[1024], whose value
    // is 0.
    EXPECT_EQ(sent()[4].data[4], static_cast<std::uint8_t>(1024 & 0xFF));
}

TEST_F(RpFixture, ConfigMemoryRangeAndPartialResults) {
    // With 16-byte chunks and 64-byte sizes, any range whose end passes 64 is refused with -21
    // before any command is sent.
    port->applyConfig(configBlock(3000, 16, 64, 64, 1));
    Bytes data{1, 2};
    EXPECT_EQ(reader.DevReadConfig(64, 1, data), -21);
    EXPECT_EQ(reader.DevReadConfig(60, 5, data), -21);
    EXPECT_EQ(reader.DevWriteConfig(60, Bytes(5)), -21);
    // A zero-length read returns the output's current length, 2, and a zero-length write returns
    // 0, both without sending anything.
    EXPECT_EQ(reader.DevReadConfig(0, 0, data), 2);  // nothing to do: current length
    EXPECT_EQ(reader.DevWriteConfig(0, Bytes()), 0);
    EXPECT_TRUE(sent().empty());

    // The third chunk fails: what was read so far counts.
    answer = [n = 0](const YkrpRequest&) mutable -> std::optional<YkrpAnswer> {
        return ++n == 3 ? YkrpAnswer{0x0209, {}} : YkrpAnswer{0, Bytes(16, 0xAB)};
    };
    data.clear();
    EXPECT_EQ(reader.DevReadConfig(0, 64, data), 32);
    EXPECT_EQ(data.size(), 32u);
    // The first chunk fails: the error.
    answer = [](const YkrpRequest&) { return std::optional<YkrpAnswer>(YkrpAnswer{0x0209, {}}); };
    data.clear();
    // When the first chunk fails, nothing was transferred and the mapped device status, -57, is
    // returned.
    EXPECT_EQ(reader.DevReadConfig(0, 64, data), -57);
    EXPECT_EQ(reader.DevWriteConfig(0, Bytes(64)), -57);
    answer = [n = 0](const YkrpRequest&) mutable -> std::optional<YkrpAnswer> {
        return ++n == 2 ? YkrpAnswer{0x0209, {}} : YkrpAnswer{};
    };
    // The second write chunk fails after one 16-byte chunk, so 16 is returned.
    EXPECT_EQ(reader.DevWriteConfig(0, Bytes(64)), 16);  // bytes written before the failure
}

// On a closed port, chunked config access and DevSetTransferMode return -3, and the secure-channel
// flag is left as it was.
TEST_F(RpFixture, ClosedPortRefusesChunkedAndTransferMode) {
    auto* protocol = reader.impl().protocol();
    port->setOpen(false);
    Bytes data;
    EXPECT_EQ(reader.DevReadConfig(0, 4, data), -3);
    EXPECT_EQ(reader.DevWriteConfig(0, Bytes(4)), -3);
    EXPECT_EQ(reader.DevSetTransferMode(1), -3);
    EXPECT_FALSE(protocol->secureChannel());
    port->setOpen(true);
    // Switching the transfer mode changes only the protocol's secure-channel flag, so no command
    // goes on the wire.
    EXPECT_EQ(reader.DevSetTransferMode(1), 0);
    EXPECT_TRUE(protocol->secureChannel());
    EXPECT_EQ(reader.DevSetTransferMode(0), 1);
    EXPECT_FALSE(protocol->secureChannel());
    EXPECT_TRUE(sent().empty());
}

// Each of the four secure operations first sends key request 0x0063. Its failure ends the call
// with -23, and the secure-channel flag is off again afterwards.
TEST_F(RpFixture, SecureCommandsUseTheEnvelopeAndRestoreTheMode) {
    // The scripted device does not speak the envelope: it fails the key
    // request, which is enough to see what went on the wire.
    answer = [](const YkrpRequest&) { return std::optional<YkrpAnswer>(YkrpAnswer{0x8000, {}}); };
    std::string remark;
    EXPECT_EQ(reader.DevGetRemark(remark), -23);
    EXPECT_EQ(reader.DevWriteSerialNumber(std::string(16, '1')), -23);
    EXPECT_EQ(reader.DevWriteSecureBlock(Bytes(16)), -23);
    EXPECT_EQ(reader.DevWriteRemark("hello"), -23);
    EXPECT_EQ(device->codes(), (std::vector<int>{0x0063, 0x0063, 0x0063, 0x0063}));
    EXPECT_FALSE(reader.impl().protocol()->secureChannel());
}

// Open sends exactly one probe, 0x0097. A block the reader accepts sets the port's maximum data
// length from the block, while a short block or status 0x8000 keeps 512. All three open the port
// with timeout 5500. Silence (-4) and any other status (-28) leave the port closed with timeout
// 3500.
TEST_F(RpFixture, OpenProbeOutcomes) {
    struct Case {
        const char* what;
        std::optional<YkrpAnswer> probe;
        int expected;
        bool open;
        bool probed;
        int timeout;
        int maxData;
    };
    const std::vector<Case> cases = {
        {"recognised", YkrpAnswer{0, configBlock(3000, 2048, 4096, 512, 9)}, 0, true, true, 5500, 2048},
        {"short block", YkrpAnswer{0, Bytes(15, 1)}, 0, true, true, 5500, 512},
        {"probe not supported", YkrpAnswer{0x8000, {}}, 0, true, false, 5500, 512},
        {"silent", std::nullopt, -4, false, false, 3500, 512},
        {"other failure", YkrpAnswer{0x0200, {}}, -28, false, false, 3500, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReaderRP fresh("", "");
        auto p = std::make_unique<ScriptedPort>();
        ScriptedPort* raw = p.get();
        YkrpScript script(*raw, [&](const YkrpRequest&) { return c.probe; });
        fresh.impl().setPort(std::move(p));
        // Sequence checking is turned off before Open so that it can be seen being turned back on
        // after a successful probe.
        fresh.impl().protocol()->setCheckSequence(false);
        EXPECT_EQ(fresh.Open(), c.expected);
        EXPECT_EQ(raw->isOpen(), c.open);
        EXPECT_EQ(fresh.impl().probed(), c.probed);
        EXPECT_EQ(raw->timeout(), c.timeout);
        EXPECT_EQ(raw->maxDataLength(), c.maxData);
        EXPECT_EQ(script.codes(), std::vector<int>{0x0097});
        if (c.probed) {
            EXPECT_TRUE(fresh.impl().protocol()->checkSequence());
        }
    }
}

// Without a port, Open returns -8. With a USB port of another family it returns -60, the port is
// not left open and nothing is written.
TEST(ReaderRPOpen, NoPortAndForeignFamily) {
    ReaderRP noPort("", "");
    EXPECT_EQ(noPort.Open(), -8);

    ReaderRP reader("", "");
    auto p = std::make_unique<FamilyPort>(256);  // a USB port of the other family
    FamilyPort* raw = p.get();
    reader.impl().setPort(std::move(p));
    EXPECT_EQ(reader.Open(), -60);
    EXPECT_FALSE(raw->isOpen());
    EXPECT_TRUE(raw->writes().empty());
}

// The fixture's port is already open, so Open closes it before opening it again. Close passes the
// port's own close result through, and a reader without a port returns -3.
TEST_F(RpFixture, OpenClosesAnOpenPortFirstAndCloseReportsThePort) {
    answer = [](const YkrpRequest&) { return std::optional<YkrpAnswer>(YkrpAnswer{}); };
    EXPECT_EQ(reader.Open(), 0);
    const auto events = port->events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "close");
    EXPECT_EQ(events[1], "open");
    port->setCloseResult(-2);
    EXPECT_EQ(reader.Close(), -2);
    ReaderRP noPort("", "");
    EXPECT_EQ(noPort.Close(), -3);
}
