// The virtual reader's input peripherals against hand-written command data:
// PIN pad (keys, PIN blocks, blocking and polled entries), magnetic-stripe
// head, QR-code module and the voice, plus the DES helper the PIN pad uses.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "unit/sim/SimTestUtil.h"

using namespace simtest;
using ykvr::VirtualReader;

namespace {

// Runs ECB encryption or decryption through EXPECT_TRUE, so a rejected call records a failure but
// still returns whatever `out` holds, and the comparison that follows then fails visibly instead
// of aborting the test.
Bytes des(const Bytes& key, const Bytes& in, bool encrypt = true) {
    Bytes out;
    EXPECT_TRUE(encrypt ? ykvr::desEcbEncrypt(key, in, out) : ykvr::desEcbDecrypt(key, in, out));
    return out;
}

// The 8-, 16- and 24-byte lengths select single DES, two-key and three-key triple DES, as the
// composition test below checks.
const Bytes kKey8 = hx("0123456789ABCDEF");
const Bytes kKey16 = hx("0123456789ABCDEF FEDCBA9876543210");
const Bytes kKey24 = hx("0123456789ABCDEF 23456789ABCDEF01 456789ABCDEF0123");

// Appends one count byte, truncated to 8 bits, then the tail. For example, withCount(hx("01"), an
// 8-byte key) gives 01 08 followed by the key.
Bytes withCount(Bytes head, const Bytes& tail) {
    head.push_back(static_cast<std::uint8_t>(tail.size()));
    return cat(head, tail);
}

// Master key 1 and work keys (1, 2) = `work` and (1, 3) = a decoy; (1, 2) active.
void loadKeys(VirtualReader& vr, const Bytes& work) {
    // The order matters: a work key needs its master key first (0x100A otherwise), and activating
    // (1, 2) needs that work key. An ASSERT failure here returns only from this helper, and the
    // calling test goes on.
    ASSERT_EQ(ask(vr, 0x0095, 1, withCount(hx("01"), hx("1111111111111111"))).status, 0x0000);
    ASSERT_EQ(ask(vr, 0x0096, 2, withCount(hx("01 02"), work)).status, 0x0000);
    ASSERT_EQ(ask(vr, 0x0096, 3, withCount(hx("01 03"), hx("2222222222222222"))).status, 0x0000);
    ASSERT_EQ(ask(vr, 0x0094, 4, hx("01 02")).status, 0x0000);
}

}  // namespace

TEST(SimCipher, DesEcbKnownAnswersAndTripleDesComposition) {
    // The classic single-DES example: "Now is t" under 0123456789ABCDEF.
    EXPECT_EQ(des(kKey8, hx("4E6F772069732074")), hx("3FA40E8A984D4815"));
    // Two blocks, so ECB must handle more than one 8-byte block independently.
    const Bytes plain = hx("4E6F772069732074 0011223344556677");
    // Splits the 24-byte key into its three 8-byte single-DES keys.
    const Bytes k1(kKey24.begin(), kKey24.begin() + 8), k2(kKey24.begin() + 8, kKey24.begin() + 16),
        k3(kKey24.begin() + 16, kKey24.end());
    // Three-key EDE is E(k3, D(k2, E(k1, x))); two-key EDE is the same with k3 = k1.
    EXPECT_EQ(des(kKey24, plain), des(k3, des(k2, des(k1, plain), false)));
    // A 16-byte key cat(k1, k2) must behave as three-key EDE with k3 = k1.
    EXPECT_EQ(des(cat(k1, k2), plain), des(k1, des(k2, des(k1, plain), false)));
    // Deciphering must undo enciphering for every supported key length.
    for (const Bytes& key : {kKey8, kKey16, kKey24}) EXPECT_EQ(des(key, des(key, plain), false), plain);

    // `out` starts non-empty, so the EXPECT_TRUE(out.empty()) below proves a rejected 12-byte key
    // clears the output.
    Bytes out{0x55};
    EXPECT_FALSE(ykvr::desEcbEncrypt(Bytes(12, 0x01), plain, out));
    EXPECT_TRUE(out.empty());
    // Seven bytes are not a whole 8-byte block, so the call is rejected.
    EXPECT_FALSE(ykvr::desEcbDecrypt(kKey8, Bytes(7, 0x00), out));
}

TEST(SimPinPad, PinBlockEntriesAnswerThePinBlockEncipheredWithTheActiveWorkKey) {
    // The expected plain blocks show the layout. "12345" gives 0x25 (high nibble 2, low nibble the
    // digit count 5), then the digits two per byte, with an F after the odd last digit and FF
    // padding. Fourteen digits give 0x2E and fill all seven bytes, and no digits give 0x20
    // followed by FF.
    struct Case {
        const char* name;
        std::uint16_t code;
        Bytes workKey;
        std::string digits;
        Bytes block;  // before enciphering
    } cases[] = {
        {"DES key, 0x0015", 0x0015, kKey8, "1234", hx("24 12 34 FF FF FF FF FF")},
        {"two-key 3DES, 0x0016, odd digit count", 0x0016, kKey16, "12345", hx("25 12 34 5F FF FF FF FF")},
        {"three-key 3DES, 0x001C, 14 digits", 0x001C, kKey24, "98765432109876", hx("2E 98 76 54 32 10 98 76")},
        {"no digits", 0x0015, kKey16, "", hx("20 FF FF FF FF FF FF FF")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualReader vr;
        loadKeys(vr, c.workKey);
        EXPECT_EQ(vr.pinPad().masterKey(1), hx("1111111111111111"));
        EXPECT_EQ(vr.pinPad().workKey(1, 2), c.workKey);
        EXPECT_EQ(vr.pinPad().activeKeys(), std::make_pair(std::uint8_t{1}, std::uint8_t{2}));

        // Queues the keystrokes before the command, so the blocking entry consumes them at once.
        vr.pinPad().type(c.digits);
        auto a = ask(vr, c.code, 0x40, hx("07 1E 09 03 50 49 4E"));  // p3 7, 30 s, p2 9, "PIN"
        ASSERT_TRUE(a.wellFormed);
        ASSERT_EQ(a.status, 0x0000);
        // The answer is one length byte 0x08 followed by a single enciphered 8-byte block.
        ASSERT_EQ(a.data.size(), 9u);
        EXPECT_EQ(a.data[0], 0x08);
        // Deciphering with the work key, not master key 1, shows that the active pair (1, 2) is
        // used and the key is stored as downloaded. The decoy (1, 3) would give a different block.
        EXPECT_EQ(des(c.workKey, Bytes(a.data.begin() + 1, a.data.end()), false), c.block);

        auto log = vr.pinPad().entryRequests();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].code, c.code);
        EXPECT_EQ(log[0].p3, 7);
        EXPECT_EQ(log[0].seconds, 30);
        EXPECT_EQ(log[0].p2, 9);
        EXPECT_EQ(log[0].prompt, text("PIN"));
    }
}

// Each case starts from a fresh reader, optionally with keys and a script,
// and sends one command.
TEST(SimPinPad, KeyDownloadsAndBlockingEntriesTable) {
    enum Setup { None, Keys };
    struct Case {
        const char* name;
        Setup setup;
        // The scripts are capture-less lambdas, so they convert to this plain function pointer.
        void (*script)(ykvr::PinPadModule&);
        std::uint16_t code;
        Bytes data;
        std::uint16_t status;
        Bytes answer;
        std::size_t entriesLeft;
    };
    auto nothing = [](ykvr::PinPadModule&) {};
    auto types987 = [](ykvr::PinPadModule& p) { p.type("987"); };
    auto cancels = [](ykvr::PinPadModule& p) { p.cancelNext(); };
    auto timesOut = [](ykvr::PinPadModule& p) { p.timeOutNext(); };
    // Read with the layout noted on the blocking entry above: p3 0, 10 seconds, p2 0 and a prompt
    // count of 0 with no prompt bytes.
    const Bytes prompt = hx("00 0A 00 00");
    // entriesLeft shows whether the scripted entry was consumed. Commands rejected before reading
    // (no active key, a bad prompt count, a 4-byte plain entry) leave the typed "987" queued,
    // while a cancel or timeout uses up its entry. A plain entry answers its digit count and then
    // the digits as characters.
    const Case cases[] = {
        {"master key of 12 bytes", None, nothing, 0x0095, withCount(hx("01"), Bytes(12, 1)), 0x1002, {}, 0},
        {"master key count not the rest", None, nothing, 0x0095, cat(hx("01 08"), Bytes(9, 1)), 0x1002, {}, 0},
        {"work key under a missing master", None, nothing, 0x0096, withCount(hx("05 01"), kKey8), 0x100A, {}, 0},
        {"work key of 7 bytes", Keys, nothing, 0x0096, withCount(hx("01 04"), Bytes(7, 1)), 0x1002, {}, 0},
        {"activate a pair without work key", Keys, nothing, 0x0094, hx("01 04"), 0x100A, {}, 0},
        {"activate with 3 bytes", Keys, nothing, 0x0094, hx("01 02 00"), 0x1002, {}, 0},
        {"PIN block without an active key", None, types987, 0x0015, prompt, 0x100A, {}, 1},
        {"PIN block prompt count wrong", Keys, types987, 0x0015, hx("00 0A 00 02 41"), 0x1002, {}, 1},
        {"PIN block, user cancels", Keys, cancels, 0x0016, prompt, 0x1006, {}, 0},
        {"PIN block, entry times out", Keys, timesOut, 0x001C, prompt, 0x1007, {}, 0},
        {"PIN block, nothing scripted", Keys, nothing, 0x0015, prompt, 0x1007, {}, 0},
        {"plain entry 0x000B", None, types987, 0x000B, hx("00 0A 00"), 0x0000, hx("03 39 38 37"), 0},
        {"plain entry 0x0017, cancelled", None, cancels, 0x0017, hx("00 0A 00"), 0x1006, {}, 0},
        {"plain entry with 4 bytes", None, types987, 0x000B, hx("00 0A 00 00"), 0x1002, {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualReader vr;
        // Only the Keys cases load kKey16 and activate (1, 2); None starts with an empty key
        // store.
        if (c.setup == Keys) loadKeys(vr, kKey16);
        c.script(vr.pinPad());
        auto a = ask(vr, c.code, 0x50, c.data);
        ASSERT_TRUE(a.wellFormed);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.data, c.answer);
        EXPECT_EQ(vr.pinPad().pendingEntries(), c.entriesLeft);
    }
    // type() accepts only decimal digits and at most 14 of them. The 14-digit PIN block case is
    // the longest that is accepted.
    EXPECT_THROW(VirtualReader().pinPad().type("12a4"), std::invalid_argument);
    EXPECT_THROW(VirtualReader().pinPad().type("123456789012345"), std::invalid_argument);
}

TEST(SimPinPad, PolledEntryReportsKeyCountUntilItEnds) {
    struct Step {
        std::uint16_t code;
        std::uint16_t status;
        Bytes answer;  // for an enciphered end: the plain PIN block, checked after deciphering
    };
    struct Case {
        const char* name;
        std::uint16_t startCode;
        std::uint8_t p1;
        void (*script)(ykvr::PinPadModule&);
        // In these cases the second argument to type() matches the number of polls answered 0x1009
        // before the entry ends, each answering one byte that equals the digit count.
        std::vector<Step> steps;  // after the start
    } cases[] = {
        {"plain, two polls running", 0x000C, 0, [](ykvr::PinPadModule& p) { p.type("4321", 2); },
         {{0x000D, 0x1009, hx("04")}, {0x000D, 0x1009, hx("04")}, {0x000D, 0x0000, cat(hx("04"), text("4321"))},
          {0x000D, 0x1008, {}}}},
        {"enciphered", 0x0018, 1, [](ykvr::PinPadModule& p) { p.type("12", 1); },
         {{0x0019, 0x1009, hx("02")}, {0x0019, 0x0000, hx("22 12 FF FF FF FF FF FF")}, {0x0019, 0x1008, {}}}},
        {"cancelled by the user", 0x000C, 0,
         [](ykvr::PinPadModule& p) { p.queueEntry({"12", ykvr::PinEnd::Cancel, 1}); },
         {{0x000D, 0x1009, hx("02")}, {0x000D, 0x1006, {}}, {0x000D, 0x1008, {}}}},
        {"nothing scripted: times out", 0x000C, 0, [](ykvr::PinPadModule&) {},
         {{0x000D, 0x1007, {}}, {0x000D, 0x1008, {}}}},
        {"cancelled by the host", 0x0018, 0, [](ykvr::PinPadModule& p) { p.type("55", 3); },
         {{0x0019, 0x1009, hx("02")}, {0x001A, 0x0000, {}}, {0x0019, 0x1008, {}}, {0x000E, 0x0000, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualReader vr;
        loadKeys(vr, kKey24);
        // 0x1008 is the poll answer with no entry running, both before the start and after any
        // end.
        EXPECT_EQ(ask(vr, 0x000D, 0x60).status, 0x1008);  // nothing started yet
        c.script(vr.pinPad());
        // The start data is p1, p2 = 5, p3 = 6, a count and the prompt, and it is logged field by
        // field below.
        auto start = ask(vr, c.startCode, 0x61, withCount(Bytes{c.p1, 0x05, 0x06}, text("OK")));
        ASSERT_EQ(start.status, 0x0000);
        EXPECT_TRUE(vr.pinPad().entryRunning());
        // Each command gets its own sequence byte starting after the 0x61 start, and the trace
        // names it on failure.
        std::uint8_t seq = 0x62;
        for (const auto& s : c.steps) {
            SCOPED_TRACE(seq);
            auto a = ask(vr, s.code, seq++);
            ASSERT_TRUE(a.wellFormed);
            EXPECT_EQ(a.status, s.status);
            // Only an enciphered entry (p1 not 0) that ends successfully on 0x0019 answers 0x88
            // and one block under the active three-key work key. Every other step compares the raw
            // data, for example 04 and "4321" for the plain end.
            if (c.p1 != 0 && s.status == 0x0000 && s.code == 0x0019) {
                ASSERT_EQ(a.data.size(), 9u);
                EXPECT_EQ(a.data[0], 0x88);
                EXPECT_EQ(des(kKey24, Bytes(a.data.begin() + 1, a.data.end()), false), s.answer);
            } else {
                EXPECT_EQ(a.data, s.answer);
            }
        }
        // Every case ends the entry, by digits, user or host cancel, or timeout.
        EXPECT_FALSE(vr.pinPad().entryRunning());
        // Polls and cancels add no entry requests, so only the start is logged.
        auto log = vr.pinPad().entryRequests();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].code, c.startCode);
        EXPECT_EQ(log[0].p1, c.p1);
        EXPECT_EQ(log[0].p2, 5);
        EXPECT_EQ(log[0].p3, 6);
        EXPECT_EQ(log[0].prompt, text("OK"));
    }
}

TEST(SimPinPad, EncipheredStartNeedsAnActiveKeyAndCancelIsLogged) {
    VirtualReader vr;
    vr.pinPad().type("1");
    // An enciphered start (p1 = 1) without an active key is refused before it reads the keypad, so
    // the typed "1" stays queued.
    EXPECT_EQ(ask(vr, 0x0018, 1, hx("01 00 00 00")).status, 0x100A);
    EXPECT_FALSE(vr.pinPad().entryRunning());
    EXPECT_EQ(vr.pinPad().pendingEntries(), 1u);
    EXPECT_EQ(ask(vr, 0x000C, 2, hx("00 00 00 01")).status, 0x1002);  // text count without text
    EXPECT_EQ(ask(vr, 0x000E, 3).status, 0x0000);                     // nothing running: still OK
    EXPECT_EQ(ask(vr, 0x001A, 4).status, 0x0000);
    // Both cancel codes are logged in order, even though no entry was running.
    EXPECT_EQ(vr.pinPad().cancelRequests(), (std::vector<std::uint16_t>{0x000E, 0x001A}));
}

TEST(SimMagStripe, SwipesAnswer229BytesWithTracksAtFixedOffsets) {
    VirtualReader vr;
    auto& head = vr.magStripe();
    // Tracks of 37, 21 and 107 characters. The rejections below cap them at 79, 40 and 107.
    const std::string t1 = "%B6222020200112233^YKVR/TEST^4912101?";
    const std::string t2 = "6222020200112233=4912";
    const std::string t3(107, '7');
    head.queueSwipe(t1, t2, t3);
    head.queueSwipe("", "6222=49", "");
    head.queueBadSwipe();
    head.queueRawAnswer(Bytes(228, 0x11));
    // The rejected swipes add nothing to the queue: one good swipe, another, a bad swipe and a raw
    // answer make four.
    EXPECT_THROW(head.queueSwipe(std::string(80, '1'), "", ""), std::invalid_argument);
    EXPECT_THROW(head.queueSwipe("", std::string(41, '2'), ""), std::invalid_argument);
    EXPECT_THROW(head.queueSwipe("", "", std::string(108, '3')), std::invalid_argument);
    EXPECT_EQ(head.pendingSwipes(), 4u);

    // A second data byte is rejected, and the first swipe stays queued for the next command.
    EXPECT_EQ(ask(vr, 0x000F, 1, hx("0A 00")).status, 0x1002);  // not consumed
    auto a = ask(vr, 0x000F, 2, hx("0A"));
    ASSERT_EQ(a.status, 0x0000);
    ASSERT_EQ(a.data.size(), 229u);
    EXPECT_EQ(Bytes(a.data.begin(), a.data.begin() + 3), (Bytes{37, 21, 107}));
    // The layout is three length bytes, then track 1 at offset 3 (3 + 79 = 82), track 2 at 82 (82
    // + 40 = 122) and track 3 at 122 (122 + 107 = 229), all zero-padded.
    Bytes want(229, 0);
    want[0] = 37;
    want[1] = 21;
    want[2] = 107;
    std::copy(t1.begin(), t1.end(), want.begin() + 3);
    std::copy(t2.begin(), t2.end(), want.begin() + 82);
    std::copy(t3.begin(), t3.end(), want.begin() + 122);
    EXPECT_EQ(a.data, want);

    a = ask(vr, 0x000F, 3, hx("05"));
    ASSERT_EQ(a.data.size(), 229u);
    EXPECT_EQ(Bytes(a.data.begin(), a.data.begin() + 3), (Bytes{0, 7, 0}));
    EXPECT_EQ(Bytes(a.data.begin() + 82, a.data.begin() + 89), text("6222=49"));
    // Only length byte 1 (value 7) and the seven track-2 characters are non-zero, so 229 - 1 - 7
    // bytes are zero.
    EXPECT_EQ(std::count(a.data.begin(), a.data.end(), 0), 229 - 1 - 7);

    // The queued bad swipe answers 0x100B.
    EXPECT_EQ(ask(vr, 0x000F, 4, hx("05")).status, 0x100B);
    a = ask(vr, 0x000F, 5, hx("05"));
    EXPECT_EQ(a.status, 0x0000);
    // A raw answer passes through unchanged at 228 bytes, without padding to 229.
    EXPECT_EQ(a.data, Bytes(228, 0x11));
    // An empty swipe queue answers 0x1005.
    EXPECT_EQ(ask(vr, 0x000F, 6, hx("05")).status, 0x1005);
}

TEST(SimQr, ScansInOrderThenTimeOut) {
    VirtualReader vr;
    vr.qr().queueScan("https://example.invalid/pay?id=42");
    vr.qr().queueScanError();
    vr.qr().queueScan(Bytes{0x00, 0xFF});
    // A scan with no data byte is rejected and does not consume the queue.
    EXPECT_EQ(ask(vr, 0xC170, 1).status, 0x1002);
    auto a = ask(vr, 0xC170, 2, hx("1E"));
    EXPECT_EQ(a.status, 0x0000);
    EXPECT_EQ(a.data, text("https://example.invalid/pay?id=42"));
    EXPECT_EQ(ask(vr, 0xC170, 3, hx("1E")).status, 0x0305);
    // Binary scan data is returned byte for byte, with a data byte of FF.
    EXPECT_EQ(ask(vr, 0xC170, 4, hx("FF")).data, (Bytes{0x00, 0xFF}));
    a = ask(vr, 0xC170, 5, hx("1E"));
    // An empty scan queue answers 0x1005 with no data, like the empty swipe queue.
    EXPECT_EQ(a.status, 0x1005);
    EXPECT_TRUE(a.data.empty());
}

TEST(SimQr, CommandLayoutsTable) {
    // 300 bytes is 0x012C: the show command carries it as 01 2C, and send transfer carries only
    // the low byte 2C.
    const Bytes many(300, 0x5A);
    struct Case {
        const char* name;
        std::uint16_t code;
        Bytes data;
        std::uint16_t status;
        // For C17A and C17E the logged p1 is the leading count byte, and C17C logs its single byte
        // as p1 with no bytes.
        std::uint8_t loggedP1;  // when accepted and logged
        Bytes loggedBytes;
    } cases[] = {
        {"show", 0xC171, hx("02 00 03 41 42 43"), 0x0000, 2, text("ABC")},
        {"show, 16-bit length", 0xC171, cat(hx("01 01 2C"), many), 0x0000, 1, many},
        {"show, length too long", 0xC171, hx("02 00 04 41 42 43"), 0x1002, 0, {}},
        {"show, no length", 0xC171, hx("02 00"), 0x1002, 0, {}},
        {"end transfer", 0xC172, {}, 0x0000, 0, {}},
        {"end transfer with data", 0xC172, hx("00"), 0x1002, 0, {}},
        {"send transfer", 0xC173, hx("07 02 AA BB"), 0x0000, 7, hx("AA BB")},
        {"send transfer, low 8 bits of 300", 0xC173, cat(hx("07 2C"), many), 0x0000, 7, many},
        {"send transfer, wrong length", 0xC173, hx("07 03 AA BB"), 0x1002, 0, {}},
        {"C17A", 0xC17A, hx("02 01 02"), 0x0000, 2, hx("01 02")},
        {"C17A, count wrong", 0xC17A, hx("03 01 02"), 0x1002, 0, {}},
        {"C17C", 0xC17C, hx("09"), 0x0000, 9, {}},
        {"C17E", 0xC17E, hx("03 0A 0B 0C"), 0x0000, 3, hx("0A 0B 0C")},
        {"C180", 0xC180, {}, 0x0000, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualReader vr;
        auto a = ask(vr, c.code, 0x70, c.data);
        ASSERT_TRUE(a.wellFormed);
        EXPECT_EQ(a.status, c.status);
        auto log = vr.qr().commands();
        // A rejected command is not logged at all.
        if (c.status != 0x0000) {
            EXPECT_TRUE(log.empty());
            continue;
        }
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].code, c.code);
        EXPECT_EQ(log[0].p1, c.loggedP1);
        EXPECT_EQ(log[0].bytes, c.loggedBytes);
    }
}

TEST(SimQr, SettingsKeepTheirLastValueAndReadsAnswerWhatWasSet) {
    VirtualReader vr;
    // Each setting takes exactly one byte: first its low nibble, then its low byte, then a
    // rejected two-byte write.
    for (std::uint16_t code = 0xC174; code <= 0xC179; ++code) {
        EXPECT_FALSE(vr.qr().lastSetting(code).has_value());
        EXPECT_EQ(ask(vr, code, 1, Bytes{std::uint8_t(code & 0x0F)}).status, 0x0000);
        EXPECT_EQ(ask(vr, code, 2, Bytes{std::uint8_t(code & 0xFF)}).status, 0x0000);
        EXPECT_EQ(ask(vr, code, 3, hx("01 02")).status, 0x1002);
    }
    // The last value is the low byte. The second write replaced the first, and the rejected write
    // changed nothing.
    for (std::uint16_t code = 0xC174; code <= 0xC179; ++code) EXPECT_EQ(vr.qr().lastSetting(code), code & 0xFF);

    // A read answers empty data until a test sets its answer with setReadAnswer.
    EXPECT_TRUE(ask(vr, 0xC17B, 4).data.empty());
    vr.qr().setReadAnswer(0xC17B, hx("01 02 03"));
    vr.qr().setReadAnswer(0xC17D, hx("DD"));
    EXPECT_EQ(ask(vr, 0xC17B, 5).data, hx("01 02 03"));
    EXPECT_EQ(ask(vr, 0xC17D, 6).data, hx("DD"));
}

TEST(SimVoice, PromptsAndC03FAreLoggedOneByteEach) {
    VirtualReader vr;
    EXPECT_EQ(ask(vr, 0x0012, 1, hx("03")).status, 0x0000);
    EXPECT_EQ(ask(vr, 0x0012, 2, hx("11")).status, 0x0000);
    // Empty data is rejected and not logged.
    EXPECT_EQ(ask(vr, 0x0012, 3, {}).status, 0x1002);
    EXPECT_EQ(ask(vr, 0xC03F, 4, hx("7E")).status, 0x0000);
    // Two bytes are rejected, so only 0x7E is recorded for C03F.
    EXPECT_EQ(ask(vr, 0xC03F, 5, hx("7E 7F")).status, 0x1002);
    EXPECT_EQ(vr.device().voicePrompts(), (std::vector<std::uint8_t>{0x03, 0x11}));
    EXPECT_EQ(vr.device().commandC03FValues(), (std::vector<std::uint8_t>{0x7E}));
}
