// Device operations of ReaderDP against a scripted YKDP device: the commands
// on the wire, answer unpacking, status translation, configuration memory
// chunks, card status, open with its probe, and what is refused unsent.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "reader_dp/ReaderDP.h"
#include "support/ScriptedDpFixture.h"

using yk::Bytes;
using yk::reader::ReaderDP;
using yk::test::ScriptedPort;
using yk::test::SerialScriptedPort;
using yk::test::YkdpAnswer;
using yk::test::YkdpRequest;

namespace {

// Five-byte prefix that most commands carry before their own arguments; the tests build whole
// expected requests by appending to it with cat.
const Bytes kHeader = {0x80, 0x00, 0x00, 0x00, 0x00};

// Takes the first vector by value, so only the copy grows and is returned; for example cat({1},
// {2, 3}) gives {1, 2, 3}.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Bytes count up from seed and wrap through the uint8_t cast, so pattern(3, 254) is FE FF 00; a
// chunk seeded with its offset can be told apart from its neighbours.
Bytes pattern(std::size_t n, std::uint8_t seed = 0) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i);
    return out;
}

// Replaces the base fixture's answer handler: front-end commands are answered on the spot and use
// up no scripted answer, and every other request takes the next entry of script.
struct DeviceFixture : yk::test::ScriptedDpFixture {
    // Answers handed out in order; once they run out, status 0 without data.
    std::deque<YkdpAnswer> script;
    DeviceFixture() {
        answer = [this](const YkdpRequest& r) -> std::optional<YkdpAnswer> {
            // The contactless front end acknowledges and answers every command.
            if (auto command = yk::test::frontEndCommand(r)) {
                // The answer's code is the command byte plus one, so a command byte 0x32 gets 0x33
                // back, with no data.
                return YkdpAnswer{0, yk::test::frontEndAnswer(static_cast<std::uint8_t>((*command)[0] + 1), {})};
            }
            // A default YkdpAnswer keeps unscripted requests succeeding instead of going
            // unanswered.
            if (script.empty()) return YkdpAnswer{};
            YkdpAnswer a = script.front();
            script.pop_front();
            return a;
        };
    }
};

// One row of a wire table: a label for SCOPED_TRACE, the call to run, and the command code and
// exact request data it must send.
struct Sent {
    const char* what;
    std::function<int()> call;
    int code;
    Bytes data;
};

}  // namespace

// The fixture's port already holds the family's settings; QueryDeviceConfig builds its 16 bytes
// without a request and replaces the 0xEE placeholder rather than appending to it.
TEST_F(DeviceFixture, PortGetsTheFamilyConfiguration) {
    EXPECT_EQ(port->timeout(), 5500);
    EXPECT_EQ(port->maxDataLength(), 768);
    EXPECT_EQ(port->configSize2(), 2048);
    EXPECT_EQ(port->configSize3(), 0x8000);
    EXPECT_EQ(port->familyNumber(), 256);
    Bytes config{0xEE};
    EXPECT_EQ(reader.QueryDeviceConfig(config), 0);
    EXPECT_EQ(config, (Bytes{0x15, 0x7C, 0x03, 0x00, 0x08, 0x00, 0x80, 0x00,
                             0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(reader.impl().protocol()->familyNumber(), 256);

    // A reader built on a serial device path configures the port it makes.
    ReaderDP serial("/dev/null", "9600");
    ASSERT_NE(serial.impl().port(), nullptr);
    EXPECT_EQ(serial.impl().port()->portKind(), 0);
    EXPECT_EQ(serial.impl().port()->familyNumber(), 256);
    EXPECT_EQ(serial.impl().port()->timeout(), 5500);
    EXPECT_FALSE(serial.pinEncrypted());
    EXPECT_TRUE(serial.targetInfo().empty());
    EXPECT_TRUE(serial.cardUid().empty());
}

// Each operation must send exactly one request whose code and data match the table byte for byte.
TEST_F(DeviceFixture, CommandsOnTheWire) {
    std::string text;
    Bytes out;
    const std::string serial = "0123456789ABCDEF";
    // Rows worth noting: the beep's last argument goes out times ten (25 becomes 0xFA), and its
    // first two arguments are not sent; the argument to LcdClear and to DevRFControl is not sent
    // either; IcCreateMacData puts a two-byte length (00 03) before its data, and IcInstallKbKey a
    // one-byte length before the key.
    const std::vector<Sent> cases = {
        {"version", [&] { return reader.DevGetHardwareVer(text); }, 0xB0, kHeader},
        {"serial number", [&] { return reader.DevGetSerialNumber(text); }, 0xB7,
         {0x80, 0x00, 0x00, 0x01, 0x90, 0x00, 0x10}},
        {"serial number write", [&] { return reader.DevWriteSerialNumber(serial); }, 0xB6,
         cat({0x80, 0x00, 0x00, 0x01, 0x90}, Bytes(serial.begin(), serial.end()))},
        {"remark", [&] { return reader.DevGetRemark(text); }, 0x05, cat(kHeader, {0x00})},
        {"remark write", [&] { return reader.DevWriteRemark("hi"); }, 0x05, cat(kHeader, {0x01, 'h', 'i'})},
        {"beep 25 is 250", [&] { return reader.DevBeep(1, 2, 25); }, 0xB4, cat(kHeader, {0x00, 0xFA})},
        {"voice", [&] { return reader.VoiceControl(7); }, 0xDD, cat(kHeader, {0x07})},
        {"lcd clear", [&] { return reader.LcdClear(3); }, 0xDF, kHeader},
        {"rf field off, whatever the value", [&] { return reader.DevRFControl(1); }, 0xF0,
         cat(kHeader, {0x00, 0x00, 0xFF, 0x04, 0xFC, 0xD4, 0x32, 0x01, 0x00, 0xF9})},
        {"card status", [&] { int s; return reader.GetCardStatus(0, s); }, 0xB9, kHeader},
        {"yk_ic_Authentication", [&] { return reader.IcAuthentication(1, 2); }, 0x52, cat(kHeader, {1, 2})},
        {"yk_ic_LoadKey", [&] { return reader.IcLoadKey(1, 2, pattern(6)); }, 0x51, cat(cat(kHeader, {1, 2}), pattern(6))},
        {"yk_ic_LcdClrScrn", [&] { return reader.IcLcdClearScreen(9); }, 0x53, cat(kHeader, {9})},
        {"yk_ic_InstallKbKey", [&] { return reader.IcInstallKbKey(1, {0xAB, 0xCD}); }, 0x55,
         cat(kHeader, {1, 2, 0xAB, 0xCD})},
        {"yk_ic_GetEnPass", [&] { return reader.IcGetEnPass(4, {5, 6}, out); }, 0x57, cat(kHeader, {4, 5, 6})},
        {"yk_ic_CreatMacData", [&] { return reader.IcCreateMacData({7, 8, 9}, out); }, 0x56,
         cat(kHeader, {0x00, 0x03, 7, 8, 9})},
        {"sxsmk_getDes", [&] { return reader.DesCipher(1, 2, 3, {0x99}, out); }, 0x46, cat(kHeader, {1, 2, 3, 0x99})},
        {"turn_on / turn_off", [&] { return reader.TurnOnOff(); }, 0xB2, kHeader},
        {"auto_pull", [&] { return reader.AutoPull(); }, 0xB8, kHeader},
    };
    for (const Sent& c : cases) {
        SCOPED_TRACE(c.what);
        // The answer is pushed fresh for each case and cleared afterwards, so a leftover answer
        // cannot shift onto the next call.
        script.push_back(YkdpAnswer{0, {0x03}});  // the card status needs a byte
        const std::size_t before = sent().size();
        // Only a non-negative result is demanded, because some calls return a length rather than
        // 0.
        EXPECT_GE(c.call(), 0);
        // ASSERT stops the case unless exactly one request went out, so back() below is surely
        // this call's request.
        ASSERT_EQ(sent().size(), before + 1);
        EXPECT_EQ(sent().back().code, c.code);
        EXPECT_EQ(sent().back().data, c.data);
        script.clear();
    }
}

// Text answers are appended to what the string already holds: "v:" plus "1.2" gives "v:1.2", and
// the remark call returns 5, the two old characters plus three new ones.
TEST_F(DeviceFixture, AnswersAreUnpacked) {
    std::string version = "v:";
    script.push_back({0, {'1', '.', '2'}});
    EXPECT_EQ(reader.DevGetHardwareVer(version), 0);
    EXPECT_EQ(version, "v:1.2");

    std::string serial;
    script.push_back({0, {'S', 'N'}});
    EXPECT_EQ(reader.DevGetSerialNumber(serial), 0);
    EXPECT_EQ(serial, "SN");

    std::string remark = "ab";
    script.push_back({0, {'c', 'd', 'e'}});
    EXPECT_EQ(reader.DevGetRemark(remark), 5);  // the text's whole length
    EXPECT_EQ(remark, "abcde");

    Bytes mac;
    script.push_back({0, {0x11, 0x22}});
    EXPECT_EQ(reader.IcCreateMacData({1}, mac), 0);
    EXPECT_EQ(mac, (Bytes{0x11, 0x22}));
}

// Each lambda returns its comparison as an int, so true means the expected refusal. Ranges shown:
// beep 0 to 25, a 16-character serial number, and configuration offset plus length within 2048.
// 2000+49 is refused while 2000+48 is accepted in the chunk test, and offset 2048 is refused even
// with length 0. A load key must be 6 bytes, and a 256-byte keypad key is one past what its single
// length byte can count.
TEST_F(DeviceFixture, RefusedWithoutSending) {
    std::string text = "keep";
    Bytes out{0x77};
    const std::vector<std::pair<const char*, std::function<int()>>> cases = {
        {"beep 26", [&] { return reader.DevBeep(0, 0, 26) == -8; }},
        {"beep below zero", [&] { return reader.DevBeep(0, 0, -1) == -8; }},
        {"serial number of 15", [&] { return reader.DevWriteSerialNumber("0123456789ABCDE") < 0; }},
        {"config read past the memory", [&] { return reader.DevReadConfig(2000, 49, out) == -21; }},
        {"config read at the end", [&] { return reader.DevReadConfig(2048, 0, out) == -21; }},
        {"config read at a negative offset", [&] { return reader.DevReadConfig(-1, 4, out) == -21; }},
        {"config write past the memory", [&] { return reader.DevWriteConfig(2040, Bytes(9)) == -21; }},
        {"device memory read past the memory", [&] { return reader.IcReadDevice(0, 2049, out) == -21; }},
        {"load key of 5", [&] { return reader.IcLoadKey(0, 0, Bytes(5)) == -143; }},
        {"keypad key of 256", [&] { return reader.IcInstallKbKey(0, Bytes(256)) == -143; }},
    };
    for (const auto& [what, refused] : cases) {
        SCOPED_TRACE(what);
        EXPECT_TRUE(refused());
    }
    // Refused reads leave the output buffer exactly as it was, neither cleared nor appended to.
    EXPECT_EQ(out, Bytes{0x77});
    EXPECT_TRUE(sent().empty());
}

// Operations the family lacks answer -23, and the card probes answer -130, all without traffic;
// DevCommand53 gives -4, and DevWriteSecureBlock reports 0 although nothing is sent.
TEST_F(DeviceFixture, OperationsTheFamilyLacks) {
    Bytes out;
    std::string text;
    const std::vector<std::pair<const char*, std::function<int()>>> notSupported = {
        {"DevSetBaud", [&] { return reader.DevSetBaud(9600); }},
        {"DevLed", [&] { return reader.DevLed(1, 1, 1, 1); }},
        {"LcdCtlBackLight", [&] { return reader.LcdCtlBackLight(1); }},
        {"DevSetTransferMode", [&] { return reader.DevSetTransferMode(1); }},
        {"SmartCardReset_EXT", [&] { return reader.SmartCardReset_EXT(0, out, 0); }},
        {"RequestTypeB", [&] { return reader.RequestTypeB(0, 0, 0, out); }},
        {"TypeBAttrib", [&] { return reader.TypeBAttrib({}, out); }},
        {"HaltTypeB", [&] { return reader.HaltTypeB(); }},
        {"MifareLoadKey", [&] { return reader.MifareLoadKey(0, 1, Bytes(6)); }},
        {"MifareAuthLoadedKey", [&] { return reader.MifareAuthLoadedKey(0, 1); }},
        {"MifareLoadKeyHex", [&] { return reader.MifareLoadKeyHex(0, 1, "FFFFFFFFFFFF"); }},
        {"RfCommandC160", [&] { return reader.RfCommandC160(out); }},
        {"RfWriteC164", [&] { return reader.RfWriteC164(0, {}); }},
        {"IDCardRead", [&] { Bytes photo; return reader.IDCardRead(out, photo); }},
        {"QRCodeOprate", [&] { return reader.QRCodeOprate(1, out); }},
    };
    for (const auto& [what, call] : notSupported) {
        SCOPED_TRACE(what);
        EXPECT_EQ(call(), -23);
    }
    const std::vector<std::pair<const char*, std::function<int()>>> missingProbes = {
        {"CardProbe101", [&] { return reader.CardProbe101(); }},
        {"Probe102", [&] { return reader.Probe102(); }},
        {"Probe1604", [&] { return reader.Probe1604(); }},
        {"CardProbe113", [&] { return reader.CardProbe113(); }},
        {"Is24CXXClass5", [&] { return reader.Is24CXXClass5(); }},
        {"Is24CXXClass1", [&] { return reader.Is24CXXClass1(); }},
        {"CardProbe122", [&] { return reader.CardProbe122(); }},
    };
    for (const auto& [what, call] : missingProbes) {
        SCOPED_TRACE(what);
        EXPECT_EQ(call(), -130);
    }
    EXPECT_EQ(reader.DevCommand53(0, {}), -4);
    EXPECT_EQ(reader.DevWriteSecureBlock(Bytes(16)), 0);
    EXPECT_TRUE(sent().empty());
}

// VoiceControl maps the reader's status byte through its table (0x86 becomes -28), while TurnOnOff
// returns the negated raw byte (0x86 becomes -134), which the translate table below also maps to
// -28.
TEST_F(DeviceFixture, ReaderStatusIsTranslated) {
    struct Case {
        std::uint8_t status;
        int code;
    };
    const std::vector<Case> cases = {
        {0x86, -28}, {0x99, -153}, {0x02, -28}, {0x04, -16}, {0x50, -8}, {0x82, -8},
        {0x88, -5},  {0x8B, -26},  {0xA3, -51}, {0xA5, -20}, {0xCF, -56}, {0xE1, -54},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        script.push_back({c.status, {}});
        EXPECT_EQ(reader.VoiceControl(1), c.code);
        // The direct operations hand the reader's value out as it is.
        script.push_back({c.status, {}});
        EXPECT_EQ(reader.TurnOnOff(), -c.status);
    }
    // A port that lost its device is not mistaken for reader status 0x04.
    port->failNextReads(1, -4);
    EXPECT_EQ(reader.VoiceControl(1), -4);
    port->failNextReads(1, -4);
    EXPECT_EQ(reader.AutoPull(), -4);
}

// The handler is swapped for one that records each chunk's offset and length and answers with a
// pattern seeded by the offset. Configuration reads go in chunks of at most 144: 300 bytes become
// 144, 144 and 12, and 2000+48 fits one chunk ending at 2048.
TEST_F(DeviceFixture, ConfigurationMemoryInChunks) {
    std::vector<std::pair<int, int>> reads;  // offset, length per command
    answer = [&](const YkdpRequest& r) -> std::optional<YkdpAnswer> {
        // Configuration memory: 80 00 00, offset, length; device memory:
        // the 5-byte header, offset, length.
        const std::size_t at = r.code == 0xB7 ? 3 : 5;
        // Offset and length are two-byte big-endian fields, so 00 90 decodes to 144.
        const int offset = (r.data[at] << 8) | r.data[at + 1];
        const int length = (r.data[at + 2] << 8) | r.data[at + 3];
        reads.emplace_back(offset, length);
        // The seed is the offset cut to a byte, so the chunk at 144 starts at 0x90 and misordered
        // chunks fail the data check.
        return YkdpAnswer{0, pattern(static_cast<std::size_t>(length), static_cast<std::uint8_t>(offset))};
    };
    struct Case {
        int offset;
        int length;
        std::vector<std::pair<int, int>> chunks;
    };
    const std::vector<Case> cases = {
        {0, 300, {{0, 144}, {144, 144}, {288, 12}}},
        {2000, 48, {{2000, 48}}},
        {10, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        reads.clear();
        Bytes data = {0xEE};  // reads append
        // The result is the buffer's whole size after appending, the 0xEE already there included:
        // 300 bytes read gives 301, and a length of 0 gives 1 with no request.
        EXPECT_EQ(reader.DevReadConfig(c.offset, c.length, data), c.length + 1);
        EXPECT_EQ(reads, c.chunks);
        Bytes expected = {0xEE};
        for (const auto& [offset, length] : c.chunks)
            expected = cat(expected, pattern(static_cast<std::size_t>(length), static_cast<std::uint8_t>(offset)));
        EXPECT_EQ(data, expected);
    }
    // sent() keeps every request of this test, so this checks that all the configuration reads
    // above used 0xB7.
    for (const YkdpRequest& r : sent()) EXPECT_EQ(r.code, 0xB7);

    // Device memory goes in chunks of 768.
    reads.clear();
    Bytes data;
    // 1000 bytes go out as 768 at offset 0 and then 232 (0xE8) at 0x300. Six requests in all: four
    // from the configuration cases (3 + 1 + 0) and these two.
    EXPECT_EQ(reader.IcReadDevice(0, 1000, data), 1000);
    ASSERT_EQ(sent().size(), 6u);
    EXPECT_EQ(sent()[4].code, 0x59);
    EXPECT_EQ(sent()[4].data, cat(kHeader, {0x00, 0x00, 0x03, 0x00}));
    EXPECT_EQ(sent()[5].data, cat(kHeader, {0x03, 0x00, 0x00, 0xE8}));
}

// A failing first chunk returns the translated status; a later failure returns the bytes already
// read (144). An answer longer than its chunk (145 for 144) gives -55, and a short chunk ends the
// read, returning 154 without a third request.
TEST_F(DeviceFixture, ConfigurationReadStopsOnFailures) {
    struct Case {
        const char* what;
        std::vector<YkdpAnswer> answers;
        int result;
        std::size_t requests;
    };
    const std::vector<Case> cases = {
        {"first chunk fails", {{0x86, {}}}, -28, 1},
        {"second chunk fails", {{0, Bytes(144)}, {0x86, {}}}, 144, 2},
        {"more than asked for", {{0, Bytes(145)}}, -55, 1},
        {"the memory ends early", {{0, Bytes(144)}, {0, Bytes(10)}}, 154, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        script.assign(c.answers.begin(), c.answers.end());
        const std::size_t before = sent().size();
        Bytes data;
        EXPECT_EQ(reader.DevReadConfig(0, 300, data), c.result);
        EXPECT_EQ(sent().size() - before, c.requests);
    }
}

// Writes are cut into spans of 768 counted from the start offset, and each span into chunks of
// 144. From 100 the first span ends at 868 (five chunks of 144 and one of 48) and the rest is 144
// plus 88. Success returns 0, and a later failure returns the bytes written before it.
TEST_F(DeviceFixture, ConfigurationWrites) {
    struct Case {
        const char* what;
        int offset;
        std::size_t length;
        std::vector<YkdpAnswer> answers;
        int result;
        std::vector<std::pair<int, std::size_t>> chunks;  // offset, bytes
    };
    const std::vector<Case> cases = {
        {"three chunks", 0, 300, {}, 0, {{0, 144}, {144, 144}, {288, 12}}},
        {"second chunk fails", 0, 300, {{0, {}}, {0x86, {}}}, 144, {{0, 144}, {144, 144}}},
        {"first chunk fails", 0, 300, {{0x86, {}}}, -28, {{0, 144}}},
        {"spans of 768", 100, 1000, {}, 0,
         {{100, 144}, {244, 144}, {388, 144}, {532, 144}, {676, 144}, {820, 48}, {868, 144}, {1012, 88}}},
        {"nothing to write", 5, 0, {}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        script.assign(c.answers.begin(), c.answers.end());
        const std::size_t before = sent().size();
        const Bytes data = pattern(c.length, 1);
        EXPECT_EQ(reader.DevWriteConfig(c.offset, data), c.result);
        ASSERT_EQ(sent().size() - before, c.chunks.size());
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            const auto& [offset, bytes] = c.chunks[i];
            const YkdpRequest& r = sent()[before + i];
            EXPECT_EQ(r.code, 0xB6);
            // The chunk's position inside the written data, used to slice the bytes it must carry.
            const std::size_t from = static_cast<std::size_t>(offset - c.offset);
            // A write request is 80 00 00, the big-endian offset, then the chunk's bytes with no
            // length field.
            EXPECT_EQ(r.data, cat({0x80, 0x00, 0x00, static_cast<std::uint8_t>(offset >> 8), static_cast<std::uint8_t>(offset)},
                                  Bytes(data.begin() + static_cast<std::ptrdiff_t>(from),
                                        data.begin() + static_cast<std::ptrdiff_t>(from + bytes))));
        }
    }
}

// With the port closed, both configuration calls return -3 before sending anything.
TEST_F(DeviceFixture, ConfigurationNeedsAnOpenPort) {
    port->setOpen(false);
    Bytes data;
    EXPECT_EQ(reader.DevReadConfig(0, 10, data), -3);
    EXPECT_EQ(reader.DevWriteConfig(0, Bytes(10)), -3);
    EXPECT_TRUE(sent().empty());
}

// Each seat reads two bits of the status byte: seat 1 reads 0x02 and 0x20, seat 0 reads 0x01 and
// 0x10. Both bits set gives 2, the low bit alone gives 1, and the high bit alone or neither gives
// 0. On an error, or an empty answer with status 0 (-55), the status output is left at -1.
TEST_F(DeviceFixture, CardStatusBySeat) {
    struct Case {
        int seat;
        YkdpAnswer reply;
        int result;
        int status;
    };
    const std::vector<Case> cases = {
        {1, {0, {0x22}}, 0, 2},
        {1, {0, {0x02}}, 0, 1},
        {1, {0, {0x11}}, 0, 0},
        {1, {0, {0x20}}, 0, 0},
        {0, {0, {0x11}}, 0, 2},
        {0, {0, {0x01}}, 0, 1},
        {0, {0, {0x22}}, 0, 0},
        {1, {0x86, {0x02}}, 0, 1},   // "no card" still tells the status byte
        {0, {0x89, {}}, 0, 0},
        {1, {0x50, {0x02}}, -8, -1},
        {1, {0, {}}, -55, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "seat " << c.seat << " status " << int(c.reply.status));
        script.push_back(c.reply);
        int status = -1;
        EXPECT_EQ(reader.GetCardStatus(static_cast<std::uint8_t>(c.seat), status), c.result);
        EXPECT_EQ(status, c.status);
    }
}

// Each 0xB3 request carries only the header; device->codes() lists every code in order, probes
// (0x61) included.
TEST_F(DeviceFixture, CheckCardTypeCyclesTheSeatPerProbe) {
    // A power cycle before each of the family's two probes (4428, then
    // 4442) and one at the end; neither finds its card here.
    EXPECT_EQ(reader.CheckCardType(), -28);
    EXPECT_EQ(device->codes(), (std::vector<int>{0xB3, 0x61, 0xB3, 0x61, 0xB3}));
    for (const YkdpRequest& r : sent()) {
        if (r.code == 0xB3) {
            EXPECT_EQ(r.data, kHeader);
        }
    }

    // When the first power cycle meets status 0x8C, CheckCardType returns -6 after that single
    // request, so the total rises from five to six.
    script.push_back({0x8C, {}});
    EXPECT_EQ(reader.CheckCardType(), -6);
    EXPECT_EQ(sent().size(), 6u);
}

// --- Open and its probe -------------------------------------------------------

TEST_F(DeviceFixture, OpenProbesTheReader) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        int result;
        bool open;
    };
    const std::vector<Case> cases = {
        {"answered", [&] { script.push_back({0, {'V'}}); }, 0, true},
        {"silent", [&] { answer = [](const YkdpRequest&) { return std::optional<YkdpAnswer>(); }; }, -4, false},
        {"reader status", [&] { script.push_back({0x86, {}}); }, -28, false},
        {"other family on usb", [&] { port->assignFamilyNumber(0); }, -60, false},
    };
    // Kept so each case starts from the scripted handler again, since the "silent" case replaces
    // answer.
    const auto handler = answer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        answer = handler;
        // The timeout is lowered to 100 so the later check for 5500 proves that a successful Open
        // sets it.
        port->assignFamilyNumber(256);
        port->setTimeout(100);
        port->clearRecords();
        c.arrange();
        const std::size_t before = sent().size();
        // Open sends one version request (0xB0) as its probe and leaves the port open only if it
        // is answered with status 0. A foreign family number is refused with -60 before any
        // request.
        EXPECT_EQ(reader.Open(), c.result);
        EXPECT_EQ(port->isOpen(), c.open);
        if (c.result == -60) {
            EXPECT_EQ(sent().size(), before);
        } else {
            ASSERT_EQ(sent().size(), before + 1);
            EXPECT_EQ(sent().back().code, 0xB0);
        }
        if (c.open) {
            EXPECT_EQ(port->timeout(), 5500);
        }
    }
}

// A serial port reporting family 0 still opens, because only the USB case is refused, and it is
// probed with 0xB0 all the same.
TEST(ReaderDPOpen, SerialPortsAreNotAskedForTheirFamily) {
    ReaderDP reader("", "");
    auto owned = std::make_unique<SerialScriptedPort>();
    SerialScriptedPort* port = owned.get();
    // This script answers every request with a default answer, which the fixture's comment calls
    // status 0 without data.
    yk::test::YkdpScript device(*port, [](const YkdpRequest&) { return std::optional<YkdpAnswer>(YkdpAnswer{}); });
    reader.attachPort(std::move(owned));
    port->assignFamilyNumber(0);
    EXPECT_EQ(reader.Open(), 0);
    EXPECT_TRUE(port->isOpen());
    EXPECT_EQ(device.codes(), std::vector<int>{0xB0});
    EXPECT_EQ(reader.Close(), 0);
    EXPECT_FALSE(port->isOpen());

    ReaderDP portless("", "");
    // A reader without any port refuses Open with -8.
    EXPECT_EQ(portless.Open(), -8);
}

// Consecutive 0x21 commands alternate the control byte between the block as given and 0x40.
// resetBlockToggle restores the starting state, so the next block goes out unchanged.
TEST_F(DeviceFixture, BlockToggleResetThroughTheReader) {
    // Transparent block: seat address, node, control byte, length, data, XOR.
    const Bytes block = {0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x84, 0x85};
    for (int round = 0; round < 2; ++round) {
        yk::reader::command::Command command(0x21, block);
        ASSERT_EQ(reader.Execute(command), 0);
    }
    EXPECT_EQ(sent()[1].data[6], 0x40);  // the second block carries the toggle
    yk::reader::command::Command third(0x21, block);
    ASSERT_EQ(reader.Execute(third), 0);  // the toggle is 0x40 again now
    reader.resetBlockToggle();
    yk::reader::command::Command afterReset(0x21, block);
    ASSERT_EQ(reader.Execute(afterReset), 0);
    EXPECT_EQ(sent().back().data, block);
}

// Only the listed codes change, and kPortGone becomes -4. Every other value, such as 0, positive
// lengths and codes already in the reader's own range (-3, -21, -56, -153), passes through
// unchanged.
TEST(ReaderDPTranslate, OnlyListedValuesChange) {
    struct Case {
        int from;
        int to;
    };
    for (const Case& c : {Case{-134, -28}, Case{-139, -26}, Case{-143, -55}, Case{-163, -51}, Case{-164, -52},
                          Case{-167, -6}, Case{-165, -20}, Case{-128, -43}, Case{-135, -31}, Case{-130, -8},
                          Case{ReaderDP::kPortGone, -4}, Case{-3, -3}, Case{-21, -21}, Case{-56, -56},
                          Case{-153, -153}, Case{0, 0}, Case{5, 5}}) {
        EXPECT_EQ(ReaderDP::translate(c.from), c.to) << c.from;
    }
}
