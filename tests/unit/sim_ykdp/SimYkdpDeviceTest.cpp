// The virtual YKDP reader on its own: frame codec and USB packets, the
// device commands and their data layouts, faults, and the serial line on a
// pseudo-terminal. Frames are written out byte for byte where they pin the
// codec down; nothing here comes from the library under src/.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include "PtyReader.h"
#include "YkdpReader.h"
#include "YkdpWire.h"
#include "unit/sim/SimTestUtil.h"

using simtest::cat;
using simtest::hx;
using simtest::text;
using ykvr::Bytes;
using ykvr::YkdpReader;
namespace ykdp = ykvr::ykdp;

namespace {

// Five-byte prefix that most command data below starts with. The tables show the device answering
// 0x50 when this prefix is cut to four bytes or its first byte is 81.
const Bytes kH = hx("80 00 00 00 00");

// Everything the device answered to these bytes, concatenated.
Bytes feed(YkdpReader& r, const Bytes& bytes) {
    Bytes out;
    // receive may hand back several replies for one buffer, and they are joined in order. Two
    // request frames fed together therefore come back as two answer frames end to end. A device
    // that answers nothing gives an empty result.
    for (const auto& reply : r.receive(bytes)) out = cat(out, reply.bytes);
    return out;
}

// --- wire ---------------------------------------------------------------------

TEST(YkdpWire, FramesCarryTheTableCheckOverEveryByteBeforeIt) {
    // AA 42 00 00: XOR E8, T[14] + T[8] = 67 + F6 = 5D.
    EXPECT_EQ(ykdp::requestFrame(0x42, {}), hx("AA 42 00 00 5D"));
    // 55 00 00 00: XOR 55, T[5] + T[5] = 9A + 9A = 34.
    EXPECT_EQ(ykdp::answerFrame(0x00, {}), hx("55 00 00 00 34"));
    // AA B0 00 05 80 00 00 00 00: XOR 9F, T[9] + T[15] = 7E + 80 = FE.
    EXPECT_EQ(ykdp::requestFrame(0xB0, kH), hx("AA B0 00 05 80 00 00 00 00 FE"));

    // decodeFrame is given the start byte to expect, here the answer start 55, and fills in code
    // and data. When it fails, why receives the reason.
    ykdp::Frame f;
    std::string why;
    EXPECT_TRUE(ykdp::decodeFrame(hx("55 86 00 01 07 CE"), ykdp::kAnswerStart, f, &why)) << why;
    EXPECT_EQ(f.code, 0x86);
    EXPECT_EQ(f.data, hx("07"));
    // Each bad frame changes one thing from the good one: the check byte CE becomes CF; the length
    // field claims two data bytes where one follows; the start byte is AA instead of 55; or the
    // frame stops inside its length field.
    const Bytes bad[] = {hx("55 86 00 01 07 CF"), hx("55 86 00 02 07 CE"), hx("AA 86 00 01 07 CE"), hx("55 86 00")};
    for (const Bytes& b : bad) EXPECT_FALSE(ykdp::decodeFrame(b, ykdp::kAnswerStart, f)) << ykvr::hex(b);
}

TEST(YkdpWire, LongFramesAreCutIntoPacketsOf254Bytes) {
    Bytes frame(600);
    // Filling with i*7+3 makes neighbouring bytes differ, so a slice taken from the wrong offset
    // fails the comparisons below. Because 7 is odd, the values repeat only every 256 bytes.
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const auto p = ykdp::packets(frame);
    ASSERT_EQ(p.size(), 3u);
    for (const Bytes& packet : p) EXPECT_EQ(packet.size(), 254u);
    EXPECT_EQ(p[0], Bytes(frame.begin(), frame.begin() + 254));
    EXPECT_EQ(p[1], cat(hx("BB"), Bytes(frame.begin() + 254, frame.begin() + 507)));
    // The first packet carries 254 frame bytes as they are. Each later packet carries the marker
    // BB and up to 253 more, and the last one is zero-filled to 254. Here 600 = 254 + 253 + 93, so
    // the third packet is BB, 93 bytes and 160 zeros.
    EXPECT_EQ(p[2], cat(cat(hx("BB"), Bytes(frame.begin() + 507, frame.end())), Bytes(160, 0x00)));

    // At the edge: 254 bytes are one packet, 255 two.
    EXPECT_EQ(ykdp::packets(Bytes(254, 0x11)).size(), 1u);
    const auto two = ykdp::packets(Bytes(255, 0x11));
    ASSERT_EQ(two.size(), 2u);
    // 255 bytes leave one byte over after the first packet, so the second packet is BB, that byte
    // and 252 zeros.
    EXPECT_EQ(two[1], cat(hx("BB 11"), Bytes(252, 0x00)));
    // A frame shorter than a packet is padded with zeros as well: 5 + 249 = 254.
    EXPECT_EQ(ykdp::packets(hx("AA 42 00 00 5D"))[0], cat(hx("AA 42 00 00 5D"), Bytes(249, 0x00)));
}

TEST(YkdpWire, PacketAssemblerDropsWhatIsNotAFrame) {
    // 4 header bytes, 305 data bytes and the check byte make 310 bytes, which needs the first
    // packet and one continuation.
    const Bytes frame = ykdp::requestFrame(0xB6, cat(hx("80 00 00 00 10"), Bytes(300, 0x5A)));
    const auto p = ykdp::packets(frame);
    ASSERT_EQ(p.size(), 2u);
    // The stray packet starts with 12, which is neither the request start AA nor the continuation
    // marker BB.
    const Bytes stray = cat(hx("12"), Bytes(253, 0x00));

    struct Case {
        const char* name;
        std::vector<Bytes> packets;
        int frames;  // complete frames expected
        // How many notes the assembler records about input it threw away.
        std::size_t notes;
    } cases[] = {
        {"whole frame", {p[0], p[1]}, 1, 0},
        {"stray packet first", {stray, p[0], p[1]}, 1, 1},
        {"first packet repeated: partial frame dropped, new one", {p[0], p[0], p[1]}, 1, 1},
        {"continuation without a first packet", {p[1]}, 0, 1},
        {"stray packet where the continuation was due", {p[0], stray, p[1]}, 0, 2},
    };
    for (const Case& c : cases) {
        // A fresh assembler for every case, so a partial frame left by one case cannot complete in
        // the next.
        ykdp::PacketAssembler a;
        std::vector<std::string> notes;
        int frames = 0;
        for (const Bytes& packet : c.packets) {
            Bytes out;
            // push returns true only when a packet completes a frame. out then holds the whole
            // reassembled frame, with the packet padding gone.
            if (a.push(packet.data(), packet.size(), out, notes)) {
                ++frames;
                EXPECT_EQ(out, frame) << c.name;
            }
        }
        EXPECT_EQ(frames, c.frames) << c.name;
        EXPECT_EQ(notes.size(), c.notes) << c.name;
    }
}

// --- device commands ----------------------------------------------------------

// One command sent and the answer expected, in the order of the table:
// later rows see what earlier rows did.
struct Step {
    // Request code sent; the answer's code byte is compared against status.
    std::uint8_t code;
    Bytes data;
    std::uint8_t status;
    Bytes answer;
};

// Builds each request frame, feeds it, and compares the whole answer frame, check byte included.
// The failure message names the step index, code and data, so a broken row in a long table can be
// found.
void run(YkdpReader& r, const std::vector<Step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        const Bytes got = feed(r, ykdp::requestFrame(s.code, s.data));
        EXPECT_EQ(got, ykdp::answerFrame(s.status, s.answer))
            << "step " << i << ": " << ykvr::hex(&s.code, 1) << " [" << ykvr::hex(s.data) << "]";
    }
}

TEST(YkdpDevice, DeviceCommandsAnswerWithTheirLayouts) {
    YkdpReader r;
    r.setVersion("DP-TEST 2.1");
    r.setRemark(text("hello"));
    // Later rows read back what earlier 0x05 rows left. A write of "abc" is read back, an empty
    // write leaves an empty remark, and the 256-byte write answered 0x82 leaves it empty.
    run(r, {
               {0xB0, kH, 0x00, text("DP-TEST 2.1")},
               {0xB0, cat(kH, hx("01")), 0x50, {}},
               {0xB0, hx("80 00 00 00"), 0x50, {}},
               {0x05, cat(kH, hx("00")), 0x00, text("hello")},
               {0x05, cat(cat(kH, hx("01")), text("abc")), 0x00, {}},
               {0x05, cat(kH, hx("00")), 0x00, text("abc")},
               {0x05, cat(kH, hx("01")), 0x00, {}},
               {0x05, cat(kH, hx("00")), 0x00, {}},
               {0x05, cat(kH, hx("00 00")), 0x50, {}},
               {0x05, cat(kH, hx("02")), 0x50, {}},
               {0x05, cat(cat(kH, hx("01")), Bytes(256, 'x')), 0x82, {}},
               {0x05, cat(kH, hx("00")), 0x00, {}},
               {0xB4, cat(kH, hx("00 FA")), 0x00, {}},
               {0xB4, cat(kH, hx("FA")), 0x50, {}},
               {0xB4, cat(kH, hx("01 FA")), 0x50, {}},
               {0xDD, cat(kH, hx("03")), 0x00, {}},
               {0xDD, kH, 0x50, {}},
               {0xDF, kH, 0x00, {}},
               {0xB8, kH, 0x00, {}},
               {0xB8, hx("81 00 00 00 00"), 0x50, {}},
               {0x50, cat(kH, hx("00")), 0x83, {}},  // no card in the field
               {0x50, kH, 0x50, {}},
               {0xF0, hx("80 00 00 00"), 0x50, {}},
               {0x42, {}, 0xE0, {}},
           });
    // All three 0xB0 requests are counted, including the two answered 0x50, so count tallies
    // requests received, not commands carried out.
    EXPECT_EQ(r.count(0xB0), 3u);
    // The logged data is the request data as sent, header included.
    EXPECT_EQ(r.commands(0xDD).at(0).data, cat(kH, hx("03")));
}

TEST(YkdpDevice, ConfigurationMemoryHonoursItsRange) {
    YkdpReader r;
    r.setSerialNumber("SN-DP-0000000042");
    // For 0xB7 the bytes after 80 00 00 are a two-byte address and a two-byte length; for 0xB6
    // they are a two-byte address and the bytes to write. Reads may end exactly at 2048 (2000 +
    // 48, or 2048 with length 0) but not one byte past it, and a write ending past 2047 is refused
    // whole.
    run(r, {
               {0xB7, hx("80 00 00 01 90 00 10"), 0x00, text("SN-DP-0000000042")},
               {0xB7, hx("80 00 00 07 D0 00 30"), 0x00, Bytes(48, 0xFF)},  // 2000 + 48 = 2048
               {0xB7, hx("80 00 00 07 D0 00 31"), 0x82, {}},
               {0xB7, hx("80 00 00 08 00 00 00"), 0x00, {}},
               {0xB7, hx("80 00 00 08 01 00 00"), 0x82, {}},
               {0xB7, hx("80 00 00 07 D0 00"), 0x50, {}},
               {0xB7, hx("80 00 00 07 D0 00 30 00"), 0x50, {}},
               {0xB7, hx("80 01 00 07 D0 00 30"), 0x50, {}},
               {0xB6, hx("80 00 00 07 FE AB CD"), 0x00, {}},
               {0xB7, hx("80 00 00 07 FD 00 03"), 0x00, hx("FF AB CD")},
               {0xB6, hx("80 00 00 07 FF AB CD"), 0x82, {}},
               {0xB7, hx("80 00 00 07 FF 00 01"), 0x00, hx("CD")},  // the refused write changed nothing
               {0xB6, hx("80 00 00 01 90"), 0x00, {}},
               {0xB6, cat(hx("80 00 00 01 9E"), text("XY")), 0x00, {}},
               {0xB7, hx("80 00 00 01 90 00 10"), 0x00, text("SN-DP-00000000XY")},
               {0xB6, hx("80 00 00 01"), 0x50, {}},
           });
    // Writing XY at 0x019E, 14 bytes past 0x0190 where the serial number reads back, replaced the
    // last two characters of the serial number.
    EXPECT_EQ(r.serialNumber(), "SN-DP-00000000XY");
    // The memory still holds 2048 bytes after all the writes, refused ones included.
    EXPECT_EQ(r.memory().size(), 2048u);
    // A short serial number is filled up with zero bytes.
    r.setSerialNumber("S1");
    // 2 characters plus 14 zero bytes fill the 16 bytes read from 0x0190.
    run(r, {{0xB7, hx("80 00 00 01 90 00 10"), 0x00, cat(text("S1"), Bytes(14, 0x00))}});
}

TEST(YkdpDevice, CardStatusByteFollowsSeatPower) {
    YkdpReader r;
    r.setCardStatus(0x03);  // cards in the contact seat and in the field
    // The status byte goes from 03 to 13 only after 0xB2 with first byte 20. It goes back after
    // 0xB3, whether the 0xB3 prefix starts with 80 or 20. A first byte of 21 leaves it alone, and
    // 26 or a last prefix byte of 01 is answered 0x50.
    run(r, {
               {0xB9, kH, 0x00, hx("03")},
               {0xB2, hx("21 00 00 00 00"), 0x00, {}},  // a module seat: seat 0 unchanged
               {0xB9, kH, 0x00, hx("03")},
               {0xB2, hx("20 00 00 00 00"), 0x00, {}},
               {0xB9, kH, 0x00, hx("13")},
               {0xB3, hx("80 00 00 00 00"), 0x00, {}},
               {0xB9, kH, 0x00, hx("03")},
               {0xB2, hx("20 00 00 00 00"), 0x00, {}},
               {0xB3, hx("20 00 00 00 00"), 0x00, {}},
               {0xB9, kH, 0x00, hx("03")},
               {0xB2, hx("26 00 00 00 00"), 0x50, {}},
               {0xB3, hx("20 00 00 00 01"), 0x50, {}},
               {0xB9, cat(kH, hx("00")), 0x50, {}},
           });
    r.setCardStatus(0x02);  // no contact card: power-on changes nothing
    // With status 02 the same power-on leaves the byte at 02, so here the 0x10 bit never appears
    // without the 0x01 bit.
    run(r, {{0xB2, hx("20 00 00 00 00"), 0x00, {}}, {0xB9, kH, 0x00, hx("02")}});
}

TEST(YkdpDevice, FaultsSpoilTheNextAnswers) {
    YkdpReader r;
    const Bytes version = ykdp::requestFrame(0xB0, kH);
    const Bytes good = feed(r, version);
    ASSERT_FALSE(good.empty());

    // After silence the request gets no answer, but it is still logged, with no status.
    r.silence();
    EXPECT_TRUE(feed(r, version).empty());
    ASSERT_TRUE(r.lastCommand().has_value());
    EXPECT_FALSE(r.lastCommand()->status.has_value());

    // The next two answers are replaced by status 86 with data 01, whatever the request; the third
    // answer is normal again.
    r.failNext(0x86, 2, hx("01"));
    EXPECT_EQ(feed(r, version), hx("55 86 00 01 01 98"));
    EXPECT_EQ(feed(r, version), hx("55 86 00 01 01 98"));
    EXPECT_EQ(feed(r, version), good);

    // garbleNext keeps the answer's length and every byte but the last, so only the check byte is
    // spoiled.
    r.garbleNext();
    const Bytes garbled = feed(r, version);
    ASSERT_EQ(garbled.size(), good.size());
    EXPECT_EQ(Bytes(garbled.begin(), garbled.end() - 1), Bytes(good.begin(), good.end() - 1));
    EXPECT_NE(garbled.back(), good.back());

    r.failCode(0xB9, 0x89, hx("00"));
    // failCode touches only code 0xB9. Two request frames in one buffer get the fault answer for
    // the first and the normal version answer for the second.
    EXPECT_EQ(feed(r, cat(ykdp::requestFrame(0xB9, kH), version)), cat(ykdp::answerFrame(0x89, hx("00")), good));
    r.clearFaults();
    // After clearFaults, 0xB9 gets status 00 and its data 00 again.
    EXPECT_EQ(feed(r, ykdp::requestFrame(0xB9, kH)), ykdp::answerFrame(0x00, hx("00")));
}

TEST(YkdpDevice, SerialStreamSkipsNoiseAndBadFrames) {
    YkdpReader r;
    Bytes badCheck = ykdp::requestFrame(0xB0, kH);
    // Flipping the low bit of the check byte keeps the frame complete but makes its check fail.
    badCheck.back() ^= 0x01;
    const Bytes good = ykdp::requestFrame(0xDF, kH);
    // Noise, a frame with a wrong check byte, then a good frame in two pieces.
    const Bytes all = cat(cat(hx("00 13 37"), badCheck), good);
    // The last four bytes arrive in a second call, so the device must keep the partial good frame
    // between receive calls.
    Bytes answer = feed(r, Bytes(all.begin(), all.end() - 4));
    answer = cat(answer, feed(r, Bytes(all.end() - 4, all.end())));
    EXPECT_EQ(answer, hx("55 00 00 00 34"));
    // Only the good frame reaches the command log.
    ASSERT_EQ(r.commands().size(), 1u);
    EXPECT_EQ(r.commands()[0].code, 0xDF);
    EXPECT_EQ(r.notes().size(), 2u);  // the noise and the dropped frame
}

// --- pseudo-terminal -------------------------------------------------------------

TEST(YkdpDevice, PseudoTerminalCarriesFramesBothWays) {
    ykvr::YkdpPtyReader pty;
    pty.reader().setVersion("PTY-DP");
    // Non-blocking, so the reads below never hang the test. O_NOCTTY keeps the pseudo-terminal
    // from becoming the process's controlling terminal.
    const int fd = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // Raw mode turns off echo and line processing, so frame bytes pass through unchanged in both
    // directions.
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);

    const Bytes request = ykdp::requestFrame(0xB0, kH);
    ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    const Bytes expected = ykdp::answerFrame(0x00, text("PTY-DP"));
    Bytes got;
    // Reads until the whole answer has arrived or three seconds pass, since the answer may arrive
    // in several pieces.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (got.size() < expected.size() && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        // A poll timeout or error just loops again, bounded by the deadline.
        if (::poll(&p, 1, 100) <= 0) continue;
        std::uint8_t buf[64];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) got.insert(got.end(), buf, buf + n);
    }
    ::close(fd);
    EXPECT_EQ(got, expected);
    // The device behind the pseudo-terminal received exactly one 0xB0.
    EXPECT_EQ(pty.reader().count(0xB0), 1u);
}

}  // namespace
