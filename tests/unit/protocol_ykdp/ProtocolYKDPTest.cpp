// The YKDP framing against scripted serial and USB ports: request frames,
// USB packets and answer chunks, the answer checks, status mapping and the
// block toggle of command 0x21.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command/Command.h"
#include "protocol/ProtocolYKDP.h"
#include "support/ScriptedDpFixture.h"
#include "support/YkdpScript.h"

using yk::Bytes;
using yk::reader::command::Command;
using yk::reader::protocol::ProtocolYKDP;
using yk::test::encodeYkdpAnswer;
using yk::test::ScriptedPort;
using yk::test::SerialScriptedPort;
using yk::test::YkdpAnswer;
using yk::test::ykdpCheck;
using yk::test::ykdpUsbChunks;

namespace {

// Gives deterministic filler: byte i is seed + 7·i, wrapped to 8 bits.
Bytes pattern(std::size_t n, std::uint8_t seed = 0) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7);
    return out;
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Transport {
    const char* name;
    bool usb;
};
// Each transport-aware test runs over both entries so serial and USB are held to the same results.
const Transport kTransports[] = {{"serial", false}, {"usb", true}};

struct Fixture : ::testing::Test {
    ProtocolYKDP protocol;
    ScriptedPort usbPort;
    SerialScriptedPort serialPort;

    // The serial port is a ScriptedPort subtype, so both ports can be handed out through one
    // reference.
    ScriptedPort& port(bool usb) { return usb ? usbPort : static_cast<ScriptedPort&>(serialPort); }
    // Queues an answer frame the way the port's kind delivers it.
    void queueAnswer(bool usb, const Bytes& frame) { port(usb).queueRead(usb ? ykdpUsbChunks(frame) : frame); }
    int run(bool usb, Command& command) { return protocol.transceive(command, port(usb)); }
};

}  // namespace

TEST(ProtocolYKDPBasics, FamilyConstantsAndStatusMapping) {
    ProtocolYKDP p;
    EXPECT_EQ(p.familyNumber(), 256);
    EXPECT_EQ(p.fixedConstant(), 5);
    EXPECT_EQ(p.headerLength(), 4);
    EXPECT_FALSE(p.checkSequence());
    EXPECT_FALSE(p.secureChannel());
    EXPECT_EQ(p.blockToggle(), 0x00);
    for (int status : {0x01, 0x05, 0x50, 0x80, 0x99, 0xFF}) {
        EXPECT_EQ(p.statusToError(static_cast<std::uint16_t>(status)), -status);
    }
}

TEST_F(Fixture, CommandWithoutDataIsOneFrameOrOnePacket) {
    // The request frame is 0xAA, the code, a two-byte data length of 0, then the check byte.
    const Bytes expected = {0xAA, 0x42, 0x00, 0x00, 0x5D};
    for (const Transport& t : kTransports) {
        SCOPED_TRACE(t.name);
        queueAnswer(t.usb, encodeYkdpAnswer({}));
        Command command(0x42);
        ASSERT_EQ(run(t.usb, command), 0);
        const std::vector<Bytes> writes = port(t.usb).writes();
        ASSERT_EQ(writes.size(), 1u);
        Bytes want = expected;
        // On USB the frame goes out as one 254-byte packet with zero fill.
        if (t.usb) want.resize(254, 0x00);
        EXPECT_EQ(writes[0], want);
        const std::vector<std::string> events = port(t.usb).events();
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events[0], "begin");
        EXPECT_EQ(events[1], "flush");
        EXPECT_EQ(events.back(), "end");
    }
}

TEST_F(Fixture, LongFrameGoesOutInPackets) {
    // A 600-byte frame: 254 frame bytes; BB and 253; BB, the last 93 and
    // 160 bytes of filling.
    const Bytes data = pattern(595, 3);
    // The frame is 4 header bytes, 595 data bytes and 1 check byte, 600 in all.
    const Bytes frame = yk::test::encodeYkdpRequest(0x33, data);
    ASSERT_EQ(frame.size(), 600u);
    queueAnswer(true, encodeYkdpAnswer({}));
    Command command(0x33, data);
    ASSERT_EQ(run(true, command), 0);
    const std::vector<Bytes> writes = usbPort.writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0], Bytes(frame.begin(), frame.begin() + 254));
    // Each continuation packet starts with 0xBB and carries 253 frame bytes.
    EXPECT_EQ(writes[1], cat({0xBB}, Bytes(frame.begin() + 254, frame.begin() + 507)));
    EXPECT_EQ(writes[2], cat(cat({0xBB}, Bytes(frame.begin() + 507, frame.end())), Bytes(160, 0x00)));
}

TEST_F(Fixture, PacketCountAtTheBoundaries) {
    struct Case {
        std::size_t frameSize;
        std::size_t packets;
    };
    // A frame of up to 254 bytes fits the first packet, and each further packet adds 253, so 507 =
    // 254 + 253 is the largest frame for two packets.
    for (const Case& c : {Case{254, 1}, Case{255, 2}, Case{507, 2}, Case{508, 3}}) {
        SCOPED_TRACE(c.frameSize);
        std::vector<Bytes> packets;
        ProtocolYKDP::splitPackets(pattern(c.frameSize), packets);
        ASSERT_EQ(packets.size(), c.packets);
        Bytes joined = packets[0];
        for (std::size_t i = 1; i < packets.size(); ++i) {
            EXPECT_EQ(packets[i].size(), 254u);
            EXPECT_EQ(packets[i][0], 0xBB);
            joined.insert(joined.end(), packets[i].begin() + 1, packets[i].end());
        }
        // Stripping each 0xBB and joining the packets must give the frame back, followed only by
        // zero fill.
        EXPECT_EQ(Bytes(joined.begin(), joined.begin() + static_cast<std::ptrdiff_t>(c.frameSize)), pattern(c.frameSize));
        EXPECT_TRUE(std::all_of(joined.begin() + static_cast<std::ptrdiff_t>(c.frameSize), joined.end(),
                                [](std::uint8_t b) { return b == 0x00; }));
    }
}

TEST_F(Fixture, AnswersAreReassembled) {
    struct Case {
        std::size_t dataSize;
        std::vector<std::string> usbReads;
    };
    const std::vector<Case> cases = {
        {0, {"read 254"}},
        {249, {"read 254"}},                           // frame of exactly 254 bytes
        {250, {"read 254", "read 254"}},               // one byte spills over
        {600, {"read 254", "read 254", "read 254"}},   // 605 = 254 + 253 + 98
    };
    for (const Transport& t : kTransports) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(t.name) + " " + std::to_string(c.dataSize));
            port(t.usb).clearRecords();
            const Bytes data = pattern(c.dataSize, 11);
            queueAnswer(t.usb, encodeYkdpAnswer({0, data}));
            Command command(0xB7, {0x80, 0x00});
            ASSERT_EQ(run(t.usb, command), 0);
            EXPECT_EQ(command.answer(), data);
            EXPECT_EQ(command.status(), 0);
            std::vector<std::string> reads;
            for (const std::string& e : port(t.usb).events())
                if (e.rfind("read", 0) == 0) reads.push_back(e);
            // Serial reads the 4-byte header, then the data and the check byte in a single read.
            const std::vector<std::string> serialReads = {"read 4", "read " + std::to_string(c.dataSize + 1)};
            EXPECT_EQ(reads, t.usb ? c.usbReads : serialReads);
            // No input is left queued, so the answer took no bytes beyond its own frame.
            EXPECT_EQ(port(t.usb).pendingInput(), 0u);
        }
    }
}

TEST_F(Fixture, MalformedAnswersAreRefused) {
    const Bytes good = encodeYkdpAnswer({0, {1, 2, 3}});
    ASSERT_EQ(good.size(), 8u);
    Bytes wrongStart = good;
    wrongStart[0] = 0x56;
    Bytes wrongCheck = good;
    wrongCheck.at(good.size() - 1) ^= 0x01;
    // The header announces 10 data bytes; 3 and the check byte follow.
    Bytes cutShort = good;
    // Header byte 3 is the low length byte; 10 announces more data than arrives.
    cutShort[3] = 10;
    // On USB the announced frame needs a second chunk that never comes.
    Bytes longAnnounced = encodeYkdpAnswer({0, pattern(100)});
    longAnnounced[2] = 0x02;  // L = 0x0264 = 612
    // Beyond the largest answer accepted: nothing past the header is read.
    Bytes oversized = good;
    // Together with byte 3, this announces 0x1001 = 4097 data bytes.
    oversized[2] = 0x10;
    oversized[3] = 0x01;
    struct Case {
        const char* what;
        Bytes answer;
        std::size_t readsSerial;
        std::size_t readsUsb;
    };
    // Serial stops after the header when the start byte or the length is refused at once, and
    // makes a second read otherwise. USB reads one chunk unless the announced length needs a
    // second.
    const std::vector<Case> cases = {
        {"start byte", wrongStart, 1, 1},
        {"check byte", wrongCheck, 2, 1},
        {"length past what arrives", cutShort, 2, 1},
        {"length past what arrives on usb", longAnnounced, 2, 2},
        {"length beyond the bound", oversized, 1, 1},
    };
    for (const Transport& t : kTransports) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(t.name) + " " + c.what);
            ScriptedPort& p = port(t.usb);
            p.clearRecords();
            // USB chunks are whole reports; serial bytes arrive as sent.
            const Bytes chunks = ykdpUsbChunks(c.answer);
            // USB gets only the first 254-byte chunk, so a second chunk read finds nothing.
            p.queueRead(t.usb ? Bytes(chunks.begin(), chunks.begin() + 254) : c.answer);
            Command command(0x10);
            EXPECT_EQ(run(t.usb, command), -55);
            EXPECT_TRUE(command.answer().empty());
            EXPECT_EQ(p.count("end"), 1);
            std::size_t reads = 0;
            for (const std::string& e : p.events()) reads += e.rfind("read", 0) == 0;
            EXPECT_EQ(reads, t.usb ? c.readsUsb : c.readsSerial);
            // Drop what a refused answer left unread.
            Bytes rest;
            // Leftover input is emptied so the next case starts with none queued.
            p.read(rest, p.pendingInput(), 0);
        }
    }
}

TEST_F(Fixture, TransportFailuresKeepTheirCodes) {
    for (const Transport& t : kTransports) {
        SCOPED_TRACE(t.name);
        ScriptedPort& p = port(t.usb);
        Command silent(0x10);
        // Nothing is queued, so the answer read times out as -56.
        EXPECT_EQ(run(t.usb, silent), -56);  // nothing at all came back
        p.setWriteResult(-4);
        Command unsent(0x10);
        // The write failure code comes back unchanged, and this exchange is still closed like the
        // first.
        EXPECT_EQ(run(t.usb, unsent), -4);
        EXPECT_EQ(p.count("begin"), 2);
        EXPECT_EQ(p.count("end"), 2);
        p.setWriteResult(0);
    }
}

TEST_F(Fixture, StatusByteBecomesNegativeAndKeepsTheData) {
    for (const Transport& t : kTransports) {
        for (std::uint8_t status : {0x86, 0x99}) {
            SCOPED_TRACE(std::string(t.name) + " " + std::to_string(status));
            queueAnswer(t.usb, encodeYkdpAnswer({status, {0x07, 0x08}}));
            Command command(0xB9);
            EXPECT_EQ(run(t.usb, command), -status);
            EXPECT_EQ(command.status(), -status);
            EXPECT_EQ(command.answer(), (Bytes{0x07, 0x08}));
        }
    }
}

TEST_F(Fixture, TooMuchRequestDataIsRefusedUnsent) {
    // 0x10000 data bytes cannot fit the two-byte length field, so the call returns -12 before any
    // write.
    Command command(0x10, Bytes(0x10000, 0x00));
    EXPECT_EQ(run(true, command), -12);
    EXPECT_TRUE(usbPort.writes().empty());
}

TEST_F(Fixture, BlockToggleOfCommand21) {
    // Seat address (5 bytes), then a block: node, control byte (data byte
    // 6), length, information, XOR check.
    const Bytes block = {0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x84, 0x85};
    Bytes flipped = block;
    // The flipped block sets the control byte to 0x40 and adjusts the XOR check by the same bit,
    // so the block stays consistent.
    flipped[6] = 0x40;
    flipped.back() ^= 0x40;
    const Bytes shortData = {0x20, 0x00, 0x00, 0x00, 0x00, 0x00};
    struct Step {
        const char* what;
        int code;
        Bytes data;
        std::uint8_t status;
        bool reset;      // reset the toggle before sending
        Bytes sent;      // data as it went out
        std::uint8_t toggleAfter;
    };
    // The toggle starts at 0x00, and a block goes out with the current toggle in byte 6. Only an
    // answer with status 0 flips the toggle. Six data bytes or another code leave both the data
    // and the toggle alone.
    const std::vector<Step> steps = {
        {"first block goes as built", 0x21, block, 0x00, false, block, 0x40},
        {"second block carries 0x40", 0x21, block, 0x00, false, flipped, 0x00},
        {"third block carries 0x00 again", 0x21, block, 0x00, false, block, 0x40},
        {"a failed block does not flip", 0x21, block, 0x86, false, flipped, 0x40},
        {"six data bytes are no block", 0x21, shortData, 0x00, false, shortData, 0x40},
        {"other commands are left alone", 0x20, block, 0x00, false, block, 0x40},
        {"after a reset the block carries 0x00", 0x21, block, 0x00, true, block, 0x40},
    };
    for (const Transport& t : kTransports) {
        // The toggle lives in the protocol object shared by both transports, so it is reset before
        // each transport's run.
        protocol.resetBlockToggle();
        for (const Step& s : steps) {
            SCOPED_TRACE(std::string(t.name) + " " + s.what);
            if (s.reset) protocol.resetBlockToggle();
            port(t.usb).clearRecords();
            queueAnswer(t.usb, encodeYkdpAnswer({s.status, {}}));
            Command command(s.code, s.data);
            run(t.usb, command);
            const std::vector<Bytes> writes = port(t.usb).writes();
            ASSERT_EQ(writes.size(), 1u);
            const Bytes expected = yk::test::encodeYkdpRequest(s.code, s.sent);
            // Only the frame length is compared because USB writes carry zero fill after the
            // frame.
            EXPECT_EQ(Bytes(writes[0].begin(), writes[0].begin() + static_cast<std::ptrdiff_t>(expected.size())),
                      expected);
            EXPECT_EQ(command.data(), s.data);  // the caller's command is not changed
            EXPECT_EQ(protocol.blockToggle(), s.toggleAfter);
        }
    }
}
