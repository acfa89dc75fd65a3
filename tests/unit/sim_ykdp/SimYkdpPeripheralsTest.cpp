// The virtual YKDP reader's display, keypad and magnetic head against
// hand-written command data: glyphs on the screen, polled and blocking PIN
// entries, the keyboard entry, and the 228-byte swipe answer. Nothing here
// comes from the library under src/.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Cipher.h"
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

const Bytes kH = hx("80 00 00 00 00");
// Prefix used with the keyboard commands 0x01, 0x03 and 0x04 and with the swipe arming 0x02. The
// last swipe row shows 0x02 answered 0xE0 when it carries kH instead.
const Bytes kK = hx("88 00 00 00 00");

// status starts at FF; ask overwrites both fields from the decoded answer frame.
struct Got {
    std::uint8_t status = 0xFF;
    Bytes data;
};

// Joins all replies into one buffer and decodes it as a single answer frame. The answer's code
// byte is returned as the status, and a decode failure is reported with its reason.
Got ask(YkdpReader& r, std::uint8_t code, const Bytes& data) {
    Bytes raw;
    for (const auto& reply : r.receive(ykdp::requestFrame(code, data))) raw = cat(raw, reply.bytes);
    ykdp::Frame f;
    std::string why;
    EXPECT_TRUE(ykdp::decodeFrame(raw, ykdp::kAnswerStart, f, &why)) << why;
    return Got{f.code, f.data};
}

struct Step {
    std::uint8_t code;
    Bytes data;
    std::uint8_t status;
    Bytes answer;
};

// Status and data are checked separately, so a failure shows which of the two differs.
void run(YkdpReader& r, const std::vector<Step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        const Got g = ask(r, s.code, s.data);
        EXPECT_EQ(g.status, s.status) << "step " << i;
        EXPECT_EQ(g.data, s.answer) << "step " << i;
    }
}

// Deciphers with DES in ECB mode under the given key. A failed decrypt fails the test, and out is
// returned as it stands.
Bytes decipher(const Bytes& key, const Bytes& in) {
    Bytes out;
    EXPECT_TRUE(ykvr::desEcbDecrypt(key, in, out));
    return out;
}

// The same cell as the YKRP display tests: every mix-up of bit, column or
// page order draws something else.
const Bytes kBlock = hx("01 02 04 08 10 20 40 80  FF 00 00 00 00 00 00 81");
const std::string kBlockArt =
    "#.......\n.#......\n..#.....\n...#....\n....#...\n.....#..\n......#.\n.......#\n"
    "#......#\n#.......\n#.......\n#.......\n#.......\n#.......\n#.......\n#......#\n";
// Counts the # signs in kBlockArt: one in each of the first eight rows, two, one in each of the
// next six, two again. That gives 8 + 2 + 6 + 2 = 18.
constexpr std::size_t kBlockLit = 18;

// n copies of kBlock back to back, one 16-byte cell each.
Bytes blocks(std::size_t n) {
    Bytes b;
    for (std::size_t i = 0; i < n; ++i) b = cat(b, kBlock);
    return b;
}

// Number of lit pixels in a textArt drawing.
std::size_t lit(const std::string& art) { return static_cast<std::size_t>(std::count(art.begin(), art.end(), '#')); }

const Bytes kKey8 = hx("01 23 45 67 89 AB CD EF");
// An 8-byte and a 16-byte key, used as start keys for 0xAE, as master and work keys, and for the
// deciphering checks.
const Bytes kKey16 = hx("11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 00");

}  // namespace

// The 0xDE data is 80, page, column, 00 and a length byte, followed by 16-byte cells. Each case
// draws as many cells as were sent and fit on screen, whatever the length byte says.
TEST(YkdpPeripherals, GlyphStreamIsDrawnAtPageAndCellWhateverTheLengthByte) {
    struct Case {
        const char* name;
        std::uint8_t page, column, lengthByte;
        // blocks is how many cells are sent and drawn how many land on screen. From column 14 only
        // cells 14 and 15 fit, so 3 sent give 2 drawn.
        std::size_t blocks, drawn;
    } cases[] = {
        {"one ASCII glyph, text row 0", 0, 0, 1, 1, 1},
        {"four GB2312 glyphs, length byte 12 (the UTF-8 bytes)", 2, 1, 12, 8, 8},
        {"text row 3, past the right edge", 6, 14, 3, 3, 2},
        {"length byte 0 (256 text bytes)", 4, 0, 0, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        YkdpReader r;
        const Got g = ask(r, 0xDE, cat(hx("80"), cat(Bytes{c.page, c.column, 0x00, c.lengthByte}, blocks(c.blocks))));
        EXPECT_EQ(g.status, 0x00);
        for (std::size_t k = 0; k < c.drawn; ++k)
            EXPECT_EQ(r.lcd().textArt(int(c.column + k) * 8, c.page * 8, 8, 16), kBlockArt) << "cell " << k;
        // The whole screen must hold exactly drawn * 18 lit pixels, which proves nothing was drawn
        // outside the checked cells; two cells give 36.
        EXPECT_EQ(lit(r.lcd().textArt()), c.drawn * kBlockLit);
    }

    YkdpReader r;
    // Each refused row differs from a good draw in one place, and none of them may draw anything.
    run(r, {
               {0xDE, cat(hx("80 00 00 00 01"), Bytes(15, 0xFF)), 0x50, {}},  // not whole blocks
               {0xDE, hx("80 00 00 00 01"), 0x50, {}},                         // no glyphs
               {0xDE, cat(hx("80 00 00 01 01"), kBlock), 0x50, {}},           // byte 3 not 00
               {0xDE, cat(hx("80 07 00 00 01"), kBlock), 0x82, {}},           // page 7: no room for 16 rows
               {0xDE, cat(hx("80 00 10 00 01"), kBlock), 0x82, {}},           // cell 16
               {0xDE, cat(hx("81 00 00 00 01"), kBlock), 0xE0, {}},           // not the display command
           });
    EXPECT_EQ(lit(r.lcd().textArt()), 0u);

    // Both clears darken the screen; voice prompts are logged.
    run(r, {
               {0xDE, cat(hx("80 02 03 00 01"), kBlock), 0x00, {}},
               {0x53, cat(kH, hx("01")), 0x00, {}},
               {0xDE, cat(hx("80 02 03 00 01"), kBlock), 0x00, {}},
               {0xDF, kH, 0x00, {}},
               {0xDD, cat(kH, hx("04")), 0x00, {}},
           });
    // Both 0x53 and 0xDF left the screen dark, each after a cell had been drawn.
    EXPECT_EQ(lit(r.lcd().textArt()), 0u);
    // Clear requests are recorded in order with their parameter: 01 from 0x53, then 00 from 0xDF,
    // whose data is only the prefix.
    EXPECT_EQ(r.lcd().clearRequests(), (std::vector<std::uint8_t>{0x01, 0x00}));
    EXPECT_EQ(r.peripherals().voicePrompts(), std::vector<std::uint8_t>{0x04});
}

TEST(YkdpPeripherals, PolledEntryReportsKeysPressedThenThePin) {
    YkdpReader r;
    r.pinPad().type("4321", 2);
    r.pinPad().type("12345");
    r.pinPad().cancelNext();
    r.pinPad().timeOutNext();
    // type queues entries in order. Its second argument is how many polls answer A4 04 before the
    // PIN. The PIN follows 00, packed two digits to a byte, with an odd count padded by F (12345 →
    // 12 34 5F). cancelNext and timeOutNext make the next entries answer A1 and A2, and A3 means
    // no entry is running.
    run(r, {
               {0xAC, kH, 0x00, hx("A3")},  // nothing started
               {0xAB, cat(kH, hx("01")), 0x00, {}},
               {0xAC, kH, 0x00, hx("A4 04")},
               {0xAC, kH, 0x00, hx("A4 04")},
               {0xAC, kH, 0x00, hx("00 43 21")},
               {0xAC, kH, 0x00, hx("A3")},  // over
               {0xAB, cat(kH, hx("01")), 0x00, {}},
               {0xAC, kH, 0x00, hx("00 12 34 5F")},
               {0xAB, cat(kH, hx("01")), 0x00, {}},
               {0xAC, kH, 0x00, hx("A1")},
               {0xAB, cat(kH, hx("01")), 0x00, {}},
               {0xAC, kH, 0x00, hx("A2")},
               {0xAB, kH, 0x50, {}},
           });

    // Cancelling ends a running entry.
    r.pinPad().type("99", 5);
    // 0xAB with 00 also starts an entry. 0xAD ends it, so the poll that follows finds none.
    run(r, {
               {0xAB, cat(kH, hx("00")), 0x00, {}},
               {0xAD, kH, 0x00, {}},
               {0xAC, kH, 0x00, hx("A3")},
           });
    // The cancelled entry was taken off the queue, not left for the next start.
    EXPECT_EQ(r.pinPad().pendingEntries(), 0u);
}

TEST(YkdpPeripherals, EncipheredEntryAnswersThePinBlockUnderTheStartKey) {
    YkdpReader r;
    r.pinPad().type("4321", 1);
    // 0xAE starts an enciphered entry under the key that follows its two parameter bytes. Its
    // progress shows only on 0xAF; 0xAC still answers A3.
    run(r, {
               {0xAE, cat(kH, cat(hx("02 06"), kKey16)), 0x00, {}},
               {0xAC, kH, 0x00, hx("A3")},  // the other fetch: the entry keeps running
               {0xAF, kH, 0x00, hx("A4 04")},
           });
    Got g = ask(r, 0xAF, kH);
    ASSERT_EQ(g.data.size(), 9u);
    EXPECT_EQ(g.data[0], 0x00);
    // The answer is 00 followed by one 8-byte block. Deciphered, the block's first byte is 24 here
    // for 4 digits and 26 below for 6, then come the digits packed, then FF filling the rest.
    EXPECT_EQ(decipher(kKey16, Bytes(g.data.begin() + 1, g.data.end())), hx("24 43 21 FF FF FF FF FF"));

    // No key bytes: the work key activated with 0x42 / 0x43 / 0x44.
    run(r, {
               {0xAE, cat(kH, hx("00 06")), 0x82, {}},  // none active yet
               {0xAE, cat(kH, cat(hx("00 06"), hx("01 02 03"))), 0x50, {}},
               {0xAE, cat(kH, cat(hx("00 05"), kKey8)), 0x50, {}},
               {0x43, cat(kH, cat(hx("01 02"), kKey8)), 0x82, {}},  // master key 1 missing
               {0x42, cat(kH, cat(hx("01"), hx("01 02 03"))), 0x50, {}},
               {0x42, cat(kH, cat(hx("01"), kKey16)), 0x00, {}},
               {0x43, cat(kH, cat(hx("01 02"), kKey8)), 0x00, {}},
               {0x44, cat(kH, hx("01 03")), 0x82, {}},
               {0x44, cat(kH, hx("01 02")), 0x00, {}},
               {0x42, {}, 0xE0, {}},  // without the header it is no key command
           });
    // 0x44 activated the 01 02 pair loaded by 0x43, while 01 03, never loaded, was answered 0x82.
    // workKey(1, 2) holds the very eight bytes the 0x43 row carried.
    EXPECT_EQ(r.pinPad().workKey(1, 2), kKey8);
    r.pinPad().type("987654");
    // Without key bytes, 0xAE now enciphers under the active work key.
    ASSERT_EQ(ask(r, 0xAE, cat(kH, hx("00 06"))).status, 0x00);
    g = ask(r, 0xAF, kH);
    ASSERT_EQ(g.data.size(), 9u);
    EXPECT_EQ(decipher(kKey8, Bytes(g.data.begin() + 1, g.data.end())), hx("26 98 76 54 FF FF FF FF"));
}

TEST(YkdpPeripherals, KeyboardEntryAnswersCountAndDigitsEncipheredOrNot) {
    const Bytes key = hx("13 57 9B DF 02 46 8A CE");
    YkdpReader r;
    // 0x01 with 06 asks for six digits, and 0x04 selects FF or 00 for the answer's first byte; 01
    // is answered 0x50. With FF, 0xCC needs a key from 0x03: the key plus one more byte, and
    // without that byte 0x03 is answered 0x50.
    run(r, {
               {0x01, cat(kK, hx("06 1E")), 0x00, {}},
               {0x04, cat(kK, hx("FF")), 0x00, {}},
               {0xCC, kH, 0x82, {}},  // enciphered, but no key yet
               {0x03, cat(kK, cat(key, hx("00"))), 0x00, {}},
               {0x04, cat(kK, hx("01")), 0x50, {}},
               {0x03, cat(kK, key), 0x50, {}},
           });
    r.pinPad().type("123456");
    r.pinPad().type("12345678");  // the pad stops at the six asked for
    // Both fetches answer the same: the second entry had eight digits typed, but only the first
    // six were taken.
    for (int i = 0; i < 2; ++i) {
        const Got g = ask(r, 0xCC, kH);
        ASSERT_EQ(g.status, 0x00);
        ASSERT_EQ(g.data.size(), 10u);
        // FF matches the mode set with 0x04; 07 counts the six digits plus the 0D that ends them.
        EXPECT_EQ(Bytes(g.data.begin(), g.data.begin() + 2), hx("FF 07"));
        // Deciphered, the block holds the ASCII digits, 0D and a 00 filling the 8 bytes.
        EXPECT_EQ(decipher(key, Bytes(g.data.begin() + 2, g.data.end())), cat(text("123456"), hx("0D 00")));
    }

    r.pinPad().type("0042");
    r.pinPad().cancelNext();
    r.pinPad().timeOutNext();
    // With mode 00 the answer is in clear: 00, then 05 for four digits plus 0D, then the digits
    // and 0D. The next two entries answer A1 and A2 with no data.
    run(r, {
               {0x01, cat(kK, hx("04 1E")), 0x00, {}},
               {0x04, cat(kK, hx("00")), 0x00, {}},
               {0xCC, kH, 0x00, cat(hx("00 05"), cat(text("0042"), hx("0D")))},
               {0xCC, kH, 0xA1, {}},
               {0xCC, kH, 0xA2, {}},
           });
}

TEST(YkdpPeripherals, BlockingEntriesAnswerThePinTextAnd0x40FallsBackTo0xB4) {
    YkdpReader r;
    r.pinPad().type("1234");
    r.pinPad().type("5678");
    r.pinPad().cancelNext();
    r.pinPad().type("2468");
    // 0x40 answers the PIN text followed by 0D, while 0x45 answers it without. A cancelled 0x45
    // entry answers status 00 with no data, and 0x45 with first parameter 02 is answered 0x50.
    // 0xB4 with 83 1E also takes an entry, answering its text without 0D.
    run(r, {
               {0x40, cat(kH, hx("82 0A 00")), 0x00, cat(text("1234"), hx("0D"))},
               {0x45, cat(kH, hx("01 00 0A 31 32")), 0x00, text("5678")},
               {0x45, cat(kH, hx("00 00 0A")), 0x00, {}},  // cancelled: no data
               {0x45, cat(kH, hx("02 00 0A")), 0x50, {}},
               {0xB4, cat(kH, hx("83 1E")), 0x00, text("2468")},
               {0x40, cat(kH, hx("82 0A 00")), 0xA2, {}},  // nothing queued
               {0xB4, cat(kH, hx("00 FA")), 0x00, {}},     // the beeper
           });
    // Every typed and cancelled entry was consumed by the rows above.
    EXPECT_EQ(r.pinPad().pendingEntries(), 0u);

    r.peripherals().refuseEntry40();
    r.pinPad().cancelNext();
    // refuseEntry40 makes 0x40 answer 0x82. The following 0xB4 then takes the queued cancellation
    // and answers A1.
    run(r, {
               {0x40, cat(kH, hx("81 1E 00")), 0x82, {}},
               {0xB4, cat(kH, hx("81 1E")), 0xA1, {}},
           });

    // With a work key active the PIN text is the enciphered block in hex.
    run(r, {
               {0x42, cat(kH, cat(hx("00"), kKey16)), 0x00, {}},
               {0x43, cat(kH, cat(hx("00 00"), kKey16)), 0x00, {}},
               {0x44, cat(kH, hx("00 00")), 0x00, {}},
           });
    r.pinPad().type("1234");
    const Got g = ask(r, 0x45, cat(kH, hx("01 00 0A")));
    ASSERT_EQ(g.status, 0x00);
    ASSERT_EQ(g.data.size(), 16u);
    // The 16 data bytes are the 8-byte enciphered block written as hex text. hx turns them back
    // into bytes before deciphering with the key that 0x43 loaded and 0x44 activated as 00 00.
    EXPECT_EQ(decipher(kKey16, hx(std::string(g.data.begin(), g.data.end()))), hx("24 12 34 FF FF FF FF FF"));
}

TEST(YkdpPeripherals, SwipeComesBackIn228BytesWithTrack2AtByte83) {
    const std::string t1 = "%B6222020200112233^TEST/CARD^4912?";
    const std::string t2 = "6222020200112233=4912";
    const std::string t3(107, '7');  // one more than the 106 bytes of room
    YkdpReader r;
    r.magStripe().queueSwipe(t1, t2, t3);
    // 0xEE returns a swipe only after 0x02 with the keypad prefix has armed the head; before that
    // it answers A3.
    run(r, {
               {0xEE, kH, 0xA3, {}},  // nothing armed
               {0x02, cat(kK, hx("0A")), 0x00, {}},
           });
    const Got g = ask(r, 0xEE, kH);
    ASSERT_EQ(g.status, 0x00);
    ASSERT_EQ(g.data.size(), 228u);
    // The answer holds three length bytes, then track 1 from byte 3, track 2 from byte 83 and
    // track 3 from byte 122: 3 + 80 + 39 + 106 = 228. Track 3 is cut to 106 bytes, its length byte
    // says 106, and unused room stays zero.
    Bytes want(228, 0x00);
    want[0] = static_cast<std::uint8_t>(t1.size());
    want[1] = static_cast<std::uint8_t>(t2.size());
    want[2] = 106;
    std::copy(t1.begin(), t1.end(), want.begin() + 3);
    std::copy(t2.begin(), t2.end(), want.begin() + 83);
    std::copy(t3.begin(), t3.begin() + 106, want.begin() + 122);
    EXPECT_EQ(g.data, want);

    r.magStripe().queueBadSwipe();
    r.magStripe().queueRawAnswer(Bytes(227, 0x01));
    // A swipe that was fetched is gone, so 0xEE answers A3. Each 0x02 takes the next queued item:
    // the bad swipe answers A8 when armed, and the raw answer arms with 00 and comes back from
    // 0xEE unchanged as 227 bytes instead of 228. An empty queue answers A2.
    run(r, {
               {0xEE, kH, 0xA3, {}},  // fetched once only
               {0x02, cat(kK, hx("0A")), 0xA8, {}},
               {0x02, cat(kK, hx("0A")), 0x00, {}},
               {0xEE, kH, 0x00, Bytes(227, 0x01)},
               {0x02, cat(kK, hx("0A")), 0xA2, {}},  // nothing queued
               {0x02, cat(kH, hx("0A")), 0xE0, {}},  // the keypad header belongs to it
           });
}
