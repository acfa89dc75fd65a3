// LCD text, PIN pad, keyboard entry and magnetic stripe of ReaderDP against a
// scripted YKDP device: glyphs checked against Unifont itself, the bytes on
// the wire, the waits the port sees, the decoding of the answers and what
// is refused unsent.
#include <gtest/gtest.h>
#include <openssl/des.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "reader_dp/ReaderDP.h"
#include "support/ScriptedDpFixture.h"
#include "support/Unifont.h"

using yk::Bytes;
using yk::test::YkdpAnswer;
using yk::test::YkdpRequest;

namespace {

// Drives ReaderDP's display, PIN pad, keyboard entry and magnetic stripe methods through
// ScriptedDpFixture. It checks the bytes sent, how replies are decoded, the errors returned and
// the port timeouts used. Peripherals queues replies per command code and falls back to status 0
// without data; fresh() installs a new YkdpScript so codes() restarts for each case. Expected
// display bytes are built from the Unifont hex file through codePoints and unifontGlyphs, and
// expected ciphertext through OpenSSL's DES, rather than taken from the reader. kPortTimeout is
// the port's normal read timeout, which every stretched exchange must restore.
constexpr int kPortTimeout = 5500;
// kHeader begins the display and PIN pad requests and is the whole data of 0xAD, 0xCC and 0xEE.
// kKeypad begins the keyboard and stripe set-up requests.
const Bytes kHeader = {0x80, 0x00, 0x00, 0x00, 0x00};
const Bytes kKeypad = {0x88, 0x00, 0x00, 0x00, 0x00};

// Joins the parts in order; cat({kHeader, {7}}) is 80 00 00 00 00 07.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The code points of a UTF-8 text (1 to 3 byte sequences).
std::vector<unsigned> codePoints(const std::string& utf8) {
    std::vector<unsigned> out;
    // The lead byte alone sets the sequence length: below 0x80 one byte, below 0xE0 two, otherwise
    // three. Each continuation byte adds 6 bits, so E8 AF B7 gives 0x8000 | 0xBC0 | 0x37 = U+8BF7.
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : 3;
        unsigned cp = n == 1 ? b : n == 2 ? (b & 0x1F) : (b & 0x0F);
        for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out.push_back(cp);
        i += n;
    }
    return out;
}

// What the display receives for a text: each character's Unifont glyph in
// page order.
Bytes unifontGlyphs(const std::string& utf8) {
    static std::map<unsigned, Bytes> cache;  // each lookup reads the hex file
    Bytes out;
    for (unsigned cp : codePoints(utf8)) {
        // try_emplace adds an empty entry only on the first lookup, so each code point is read
        // from the file once per run. A missing glyph stays empty and fails the check below every
        // time it is used.
        auto [it, added] = cache.try_emplace(cp);
        if (added) it->second = yk::test::pageBytes(yk::test::unifontPixels(cp));
        const Bytes& g = it->second;
        EXPECT_FALSE(g.empty()) << "no glyph for U+" << std::hex << cp << " in " << yk::test::unifontPath();
        out.insert(out.end(), g.begin(), g.end());
    }
    return out;
}

// 0xDE data: 80, row byte, column byte, 00, length byte, glyphs.
Bytes lcdData(std::uint8_t rowByte, std::uint8_t column, const std::string& text) {
    // The length byte counts UTF-8 bytes, not characters: it is 12 for the four-character prompt.
    return cat({{0x80, rowByte, column, 0x00, static_cast<std::uint8_t>(text.size())}, unifontGlyphs(text)});
}

struct Peripherals : yk::test::ScriptedDpFixture {
    // Answers per command code, handed out in order; then status 0, no data.
    std::map<int, std::deque<YkdpAnswer>> replies;

    Peripherals() {
        answer = [this](const YkdpRequest& r) -> std::optional<YkdpAnswer> {
            auto it = replies.find(r.code);
            if (it == replies.end() || it->second.empty()) return YkdpAnswer{};
            YkdpAnswer a = it->second.front();
            it->second.pop_front();
            return a;
        };
    }
    // Status defaults to 0, so reply(code, {}, 0x86) scripts a bare reader status.
    void reply(int code, Bytes data, std::uint8_t status = 0) { replies[code].push_back({status, std::move(data)}); }
    std::vector<int> codes() const { return device->codes(); }
    // A new device record and no scripted replies.
    void fresh() {
        // The new script calls this->answer, so a later reassignment of answer reaches it too.
        device = std::make_unique<yk::test::YkdpScript>(*port, [this](const YkdpRequest& r) { return answer(r); });
        replies.clear();
    }
};

struct Call {
    const char* what;
    std::function<int()> call;
    int expected;
};

}  // namespace

TEST_F(Peripherals, LcdTextIsSentAsUnifontGlyphs) {
    const std::string ask = "请刷卡！";  // 12 bytes of UTF-8, four GB2312 characters
    const std::string longText(300, 'x');
    struct Case {
        const char* what;
        std::function<int()> call;
        Bytes data;
    };
    // LcdDispInfo and LcdDispFixedInfo send row byte (row − 1) × 2 and column byte column − 1, so
    // row 3 column 2 gives 4 and 1. DisplayString sends row × 2 and the column unchanged, so 127,
    // 255 gives 254, 255. Fixed message 13 sends message 0's text, and IcShowInfo 0 or 10 shows
    // message 1.
    const std::vector<Case> cases = {
        {"row 2, column 1: row byte 2, column byte 0", [&] { return reader.LcdDispInfo(2, 1, "A1"); },
         lcdData(2, 0, "A1")},
        {"GB2312 text", [&] { return reader.LcdDispInfo(1, 3, ask); }, lcdData(0, 2, ask)},
        {"length byte modulo 256", [&] { return reader.LcdDispInfo(1, 1, longText); },
         cat({{0x80, 0, 0, 0, 300 % 256}, unifontGlyphs(longText)})},
        {"fixed message 3", [&] { return reader.LcdDispFixedInfo(3, 2, 3); }, lcdData(4, 1, ask)},
        {"fixed message 12", [&] { return reader.LcdDispFixedInfo(1, 1, 12); }, lcdData(0, 0, "请输入新密码")},
        {"fixed message 13 is message 0", [&] { return reader.LcdDispFixedInfo(1, 1, 13); }, lcdData(0, 0, "V&Q")},
        {"lcd_display_string counts from 0", [&] { return reader.DisplayString(0, 0, "A"); }, lcdData(0, 0, "A")},
        {"lcd_display_string at the last row byte", [&] { return reader.DisplayString(127, 255, "1"); },
         lcdData(254, 255, "1")},
        {"yk_ic_ShowInfo 2", [&] { return reader.IcShowInfo(2); }, lcdData(0, 1, "请插下卡！")},
        {"yk_ic_ShowInfo 9", [&] { return reader.IcShowInfo(9); }, lcdData(0, 1, "操作超时！")},
        {"yk_ic_ShowInfo 10 is message 1", [&] { return reader.IcShowInfo(10); }, lcdData(0, 1, "请插上卡！")},
        {"yk_ic_ShowInfo 0 is message 1", [&] { return reader.IcShowInfo(0); }, lcdData(0, 1, "请插上卡！")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = sent().size();
        EXPECT_EQ(c.call(), 0);
        ASSERT_EQ(sent().size(), before + 1);
        EXPECT_EQ(sent().back().code, 0xDE);
        EXPECT_EQ(sent().back().data, c.data);
    }
    // The sizes the display expects: 16 bytes an ASCII glyph, 32 a GB2312 one.
    EXPECT_EQ(sent()[0].data.size(), 5u + 32u);
    EXPECT_EQ(sent()[1].data.size(), 5u + 128u);
    EXPECT_EQ(sent()[1].data[4], 12);

    // The same reader status 0x86 comes back as -28 from LcdDispInfo but as -134 from
    // DisplayString.
    reply(0xDE, {}, 0x86);
    EXPECT_EQ(reader.LcdDispInfo(1, 1, "A"), -28);        // translated
    reply(0xDE, {}, 0x86);
    EXPECT_EQ(reader.DisplayString(0, 0, "A"), -0x86);    // direct: as the reader said
}

TEST_F(Peripherals, ArgumentChecksSendNothing) {
    Bytes block;
    std::string text;
    // LcdDispInfo gives -8 for row or column 0 or a row byte over 255 (row 129 makes 256), and -46
    // for tabs or for empty or non-UTF-8 text. DisplayString uses -80 for its row limit. Hex keys
    // must be a non-empty, even-length run of hex digits. GetKeyboardInput refuses lengths -1 and
    // 255 and a 256 s wait with -80, and a 7-byte key with -143.
    const std::vector<Call> cases = {
        {"row 0", [&] { return reader.LcdDispInfo(0, 1, "A"); }, -8},
        {"column 0", [&] { return reader.LcdDispInfo(1, 0, "A"); }, -8},
        {"row byte beyond 255", [&] { return reader.LcdDispInfo(129, 1, "A"); }, -8},
        {"fixed message at row 0", [&] { return reader.LcdDispFixedInfo(0, 1, 3); }, -8},
        {"tab", [&] { return reader.LcdDispInfo(1, 1, "A\tB"); }, -46},
        {"empty text", [&] { return reader.LcdDispInfo(1, 1, ""); }, -46},
        {"not UTF-8", [&] { return reader.LcdDispInfo(1, 1, "\xFF\xFE"); }, -46},
        {"direct: row byte beyond 255", [&] { return reader.DisplayString(128, 0, "A"); }, -80},
        {"direct: tab", [&] { return reader.DisplayString(0, 0, "\t"); }, -46},
        {"empty hex key", [&] { return reader.KeyPadDownLoadMasterKey(1, ""); }, -8},
        {"odd hex key", [&] { return reader.KeyPadDownLoadMasterKey(1, "ABC"); }, -8},
        {"hex key with a non-digit", [&] { return reader.KeyPadDownLoadWorkKey(1, 2, "00GG"); }, -8},
        {"hex key with a space", [&] { return reader.KeyPadDownLoadWorkKey(1, 2, "00 11"); }, -8},
        {"empty master key", [&] { return reader.KeyPadDownLoadMasterKeyAsc(1, {}); }, -8},
        {"empty work key", [&] { return reader.KeyPadDownLoadWorkKeyAsc(1, 2, {}); }, -8},
        {"encrypted entry with a bad key text", [&] { return reader.PassIn(0, 1, 2, 0, "XYZ"); }, -8},
        {"entry kind 6", [&] { return reader.PassGetInput(0, 30, 6, 0, "", block); }, -8},
        {"keyboard length -1", [&] { return reader.GetKeyboardInput(-1, 10, false, {}, text); }, -80},
        {"keyboard length 255", [&] { return reader.GetKeyboardInput(255, 10, false, {}, text); }, -80},
        {"keyboard wait 256 s", [&] { return reader.GetKeyboardInput(6, 256, false, {}, text); }, -80},
        {"keyboard key of 7 bytes", [&] { return reader.GetKeyboardInput(6, 10, true, Bytes(7, 1), text); }, -143},
    };
    for (const Call& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.expected);
    }
    // Nothing reaches the port, and the refused encrypted PassIn leaves the PIN mode plain.
    EXPECT_TRUE(port->writes().empty());
    EXPECT_FALSE(reader.pinEncrypted());
}

TEST_F(Peripherals, PinPadCommandsOnTheWire) {
    struct Case {
        const char* what;
        std::function<int()> call;
        int code;
        Bytes data;
    };
    // Hex key text accepts either case: 0011aaBB sends 00 11 AA BB after the key index. Encrypted
    // PassIn sends 0xAE with the key index, 0x06 and eight key bytes. Plain PassIn sends 0xAB with
    // the key index only and ignores the key text.
    const std::vector<Case> cases = {
        {"master key, hex", [&] { return reader.KeyPadDownLoadMasterKey(3, "0011aaBB"); }, 0x42,
         cat({kHeader, {3, 0x00, 0x11, 0xAA, 0xBB}})},
        {"master key, bytes", [&] { return reader.KeyPadDownLoadMasterKeyAsc(3, {1, 2, 3}); }, 0x42,
         cat({kHeader, {3, 1, 2, 3}})},
        {"work key, hex", [&] { return reader.KeyPadDownLoadWorkKey(1, 2, "A1B2"); }, 0x43,
         cat({kHeader, {1, 2, 0xA1, 0xB2}})},
        {"work key, bytes", [&] { return reader.KeyPadDownLoadWorkKeyAsc(1, 2, {9}); }, 0x43, cat({kHeader, {1, 2, 9}})},
        {"activate", [&] { return reader.KeyPadActiveKey(4, 5); }, 0x44, cat({kHeader, {4, 5}})},
        // As ykPassIn calls it: mode 0, then 1 = encrypted, key index, unused.
        {"PassIn encrypted", [&] { return reader.PassIn(0, 1, 7, 9, "0102030405060708"); }, 0xAE,
         cat({kHeader, {7, 0x06, 1, 2, 3, 4, 5, 6, 7, 8}})},
        {"PassIn plain", [&] { return reader.PassIn(0, 0, 7, 9, "not a key"); }, 0xAB, cat({kHeader, {7}})},
        {"cancel", [&] { return reader.PassCancel(5); }, 0xAD, kHeader},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = sent().size();
        EXPECT_EQ(c.call(), 0);
        ASSERT_EQ(sent().size(), before + 1);
        EXPECT_EQ(sent().back().code, c.code);
        EXPECT_EQ(sent().back().data, c.data);
    }
    // KeyPadActiveKey translates reader status 0x86 to -28.
    reply(0x44, {}, 0x86);
    EXPECT_EQ(reader.KeyPadActiveKey(1, 1), -28);
}

TEST_F(Peripherals, PassGetDecodesTheStatusByte) {
    struct Case {
        const char* what;
        YkdpAnswer reply;
        int expected;
        std::string pin;
    };
    // The first reply byte is a status. 0x00 turns the bytes after it into hex digits (12 34 gives
    // 1234). 0xA4 with a count gives that many asterisks and -52. 0xA1, 0xA2 and 0xA3 give -49,
    // -50 and -51 and leave the PIN alone. Any other status byte is returned as a positive number.
    const std::vector<Case> cases = {
        {"PIN as hex", {0, {0x00, 0x12, 0x34}}, 0, "1234"},
        {"empty PIN", {0, {0x00}}, 0, ""},
        {"three keys so far", {0, {0xA4, 0x03}}, -52, "***"},
        {"no key so far", {0, {0xA4, 0x00}}, -52, ""},
        {"count missing", {0, {0xA4}}, -55, "old"},
        {"cancelled", {0, {0xA1}}, -49, "old"},
        {"timed out", {0, {0xA2}}, -50, "old"},
        {"no entry", {0, {0xA3}}, -51, "old"},
        {"other status, positive", {0, {0x07, 0x01}}, 7, "old"},
        {"empty answer", {0, {}}, -55, "old"},
        {"reader status", {0x86, {}}, -28, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        replies[0xAC].push_back(c.reply);
        std::string pin = "old";
        EXPECT_EQ(reader.PassGet(0, pin), c.expected);
        EXPECT_EQ(pin, c.pin);
        EXPECT_EQ(sent().back().code, 0xAC);
    }
    // The fetch follows the mode of the entry started last.
    std::string pin;
    // An encrypted PassIn sets pinEncrypted, after which PassGet fetches with 0xAF; a plain PassIn
    // switches it back to 0xAC.
    ASSERT_EQ(reader.PassIn(0, 1, 0, 0, "0011223344556677"), 0);
    EXPECT_TRUE(reader.pinEncrypted());
    reply(0xAF, {0x00, 0xAB, 0xCD});
    EXPECT_EQ(reader.PassGet(0, pin), 0);
    EXPECT_EQ(pin, "ABCD");
    EXPECT_EQ(sent().back().code, 0xAF);
    ASSERT_EQ(reader.PassIn(0, 0, 0, 0, ""), 0);
    EXPECT_FALSE(reader.pinEncrypted());
    reader.PassGet(0, pin);
    EXPECT_EQ(sent().back().code, 0xAC);
}

TEST_F(Peripherals, PromptedEntryByKind) {
    // The idle screen is restored by a clear followed by two LCD lines.
    const std::vector<int> idle = {0xDF, 0xDE, 0xDE};
    struct Case {
        int kind;
        const char* prompt;
        std::uint8_t voice;
    };
    // Kinds 1 to 4 send voice bytes 0, 1, 2 and 4 with 0xDD.
    const std::vector<Case> cases = {
        {1, "请输入密码", 0}, {2, "请再输入一次", 1}, {3, "请输入原密码", 2}, {4, "请输入新密码", 4},
    };
    // Entry data: flag 0x01, mode byte 0x05, the 30 s wait, then the prompt text.
    const Bytes entryData = cat({kHeader, {0x01, 0x05, 30, 'P', 'I', 'N'}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // A fresh device per case makes codes() list only this call's requests.
        fresh();
        reply(0x45, {0x06, 0x11, 0x22});
        // The reply replaces the output whole, status byte included.
        Bytes block{0xEE};
        EXPECT_EQ(reader.PassGetInput(0, 30, static_cast<std::uint8_t>(c.kind), 0x05, "PIN", block), 0);
        EXPECT_EQ(block, (Bytes{0x06, 0x11, 0x22}));
        ASSERT_EQ(codes(), (std::vector<int>{0xDF, 0xDD, 0xDE, 0x45, 0xDF, 0xDE, 0xDE}));
        EXPECT_EQ(sent()[1].data, cat({kHeader, {c.voice}}));
        EXPECT_EQ(sent()[2].data, lcdData(2, 1, c.prompt));
        EXPECT_EQ(sent()[3].data, entryData);
        EXPECT_EQ(sent()[5].data, lcdData(0, 1, "欢迎使用"));
        EXPECT_EQ(sent()[6].data, lcdData(2, 1, "远拓恒川"));
    }

    // Kind 0: the entry alone.
    fresh();
    reply(0x45, {0x06, 0x11});
    Bytes block;
    EXPECT_EQ(reader.PassGetInput(0, 30, 0, 0x05, "PIN", block), 0);
    EXPECT_EQ(codes(), std::vector<int>{0x45});
    EXPECT_EQ(block, (Bytes{0x06, 0x11}));

    // Kind 5 announces the change and takes no entry.
    fresh();
    block = {0xEE};
    // Kind 5 shows its message before the voice (0xDE, then 0xDD with voice 3), takes no entry and
    // leaves the output as it was.
    EXPECT_EQ(reader.PassGetInput(0, 30, 5, 0, "PIN", block), 0);
    EXPECT_EQ(codes(), (std::vector<int>{0xDF, 0xDE, 0xDD, 0xDF, 0xDE, 0xDE}));
    EXPECT_EQ(sent()[1].data, lcdData(2, 1, "密码修改成功"));
    EXPECT_EQ(sent()[2].data, cat({kHeader, {3}}));
    EXPECT_EQ(block, Bytes{0xEE});

    // A status byte alone: cancelled, the output emptied; the idle screen
    // comes back all the same.
    fresh();
    // A reply of the status byte alone returns -49 and empties the output.
    reply(0x45, {0x06});
    block = {0xEE};
    EXPECT_EQ(reader.PassGetInput(0, 30, 1, 0, "", block), -49);
    EXPECT_TRUE(block.empty());
    EXPECT_EQ(codes(), (std::vector<int>{0xDF, 0xDD, 0xDE, 0x45, 0xDF, 0xDE, 0xDE}));

    // A failing clear or voice ends the operation before the entry.
    for (const int failing : {0xDF, 0xDD}) {
        fresh();
        reply(failing, {}, 0x86);
        EXPECT_EQ(reader.PassGetInput(0, 30, 1, 0, "", block), -28);
        EXPECT_EQ(codes().back(), failing);
    }
}

TEST_F(Peripherals, PassGetInputExtChoosesByModel) {
    struct Case {
        const char* what;
        std::string version;
        int kind;
        std::vector<std::pair<int, YkdpAnswer>> script;
        std::vector<int> codes;
        int expected;
        std::string pin;
    };
    // The 0xB0 version text picks the path. Versions starting R5 in either case, KP or R7 use the
    // 0x45 entry, whose answer is the PIN; a lone 01 returns -49 with the PIN emptied. Others,
    // such as X9 or R6, use 0x40, whose answer is cut at CR. Status 0x82 on 0x40 falls back to
    // 0xB4, whose answer is kept whole. Other 0x40 statuses: 9 gives -49, 8 gives -55, 4 gives
    // -50, the rest -28.
    const std::vector<Case> cases = {
        {"R5 prompts, without data", "R5-2.1", 1, {{0x45, {0, bytesOf("12345")}}},
         {0xB0, 0xDF, 0xDD, 0xDE, 0x45, 0xDF, 0xDE, 0xDE}, 0, "12345"},
        {"KP, kind 0", "KP01", 0, {{0x45, {0, bytesOf("99")}}}, {0xB0, 0x45}, 0, "99"},
        {"r5 cancelled", "r5", 0, {{0x45, {0, {0x01}}}}, {0xB0, 0x45}, -49, ""},
        {"other: digits up to CR", "X9", 1, {{0x40, {0, bytesOf("1234\r56")}}}, {0xB0, 0x40}, 0, "1234"},
        {"other: no CR", "R6", 1, {{0x40, {0, bytesOf("12")}}}, {0xB0, 0x40}, 0, "12"},
        {"unknown 0x40: 0xB4, whole answer", "X9", 1, {{0x40, {0x82, {}}}, {0xB4, {0, bytesOf("77\r")}}},
         {0xB0, 0x40, 0xB4}, 0, "77\r"},
        {"0x40 status 9: cancelled", "X9", 1, {{0x40, {0x09, {}}}}, {0xB0, 0x40}, -49, "old"},
        {"0x40 status 8: garbled", "X9", 1, {{0x40, {0x08, {}}}}, {0xB0, 0x40}, -55, "old"},
        {"0x40 status 4: timed out", "X9", 1, {{0x40, {0x04, {}}}}, {0xB0, 0x40}, -50, "old"},
        {"0x40 other status", "X9", 1, {{0x40, {0x86, {}}}}, {0xB0, 0x40}, -28, "old"},
        {"version fails", "", 1, {{0xB0, {0x86, {}}}}, {0xB0}, -28, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        reply(0xB0, bytesOf(c.version));
        // When a case scripts its own 0xB0 reply, the version queued above is dropped so the
        // scripted reply answers first.
        if (!c.script.empty() && c.script.front().first == 0xB0) replies[0xB0].clear();
        for (const auto& [code, a] : c.script) replies[code].push_back(a);
        std::string pin = "old";
        EXPECT_EQ(reader.PassGetInputExt(0, 10, static_cast<std::uint8_t>(c.kind), 0x07, pin), c.expected);
        EXPECT_EQ(pin, c.pin);
        EXPECT_EQ(codes(), c.codes);
    }
    // Only the reader's own statuses tell how the entry ended: a port
    // failure of the same number stays what it is.
    fresh();
    reply(0xB0, bytesOf("X9"));
    const auto scripted = answer;
    // The device stays silent on 0x40 and the port's next read fails with -9. The call returns
    // that -9, not the -49 that reader status 9 would give.
    answer = [&](const YkdpRequest& r) {
        if (r.code == 0x40) port->failNextReads(1, -9);
        return r.code == 0x40 ? std::optional<YkdpAnswer>() : scripted(r);
    };
    std::string pin = "old";
    EXPECT_EQ(reader.PassGetInputExt(0, 10, 1, 0, pin), -9);
    EXPECT_EQ(pin, "old");
    // The scripted answer is restored because fresh() reaches answer through the fixture.
    answer = scripted;

    // The prompted entry carries data flag 0 and no data.
    fresh();
    reply(0xB0, bytesOf("R7"));
    reader.PassGetInputExt(0, 10, 0, 0x07, pin);
    ASSERT_EQ(codes(), (std::vector<int>{0xB0, 0x45}));
    EXPECT_EQ(sent()[1].data, cat({kHeader, {0x00, 0x07, 10}}));

    // Mode bytes of 0x40 and of the 0xB4 fallback, by kind.
    struct Modes {
        int kind;
        std::uint8_t entry;
        std::uint8_t old;
    };
    // Kinds 1 to 5 send the same mode byte to 0x40 and 0xB4 (0x82, 0x81, 0x84, 0x85, 0x83). Any
    // other kind sends 0x81 to 0x40 and 0x83 to 0xB4. 0x40 carries the wait and 0x00; 0xB4 carries
    // a fixed 30.
    for (const Modes m : {Modes{1, 0x82, 0x82}, Modes{2, 0x81, 0x81}, Modes{3, 0x84, 0x84}, Modes{4, 0x85, 0x85},
                          Modes{5, 0x83, 0x83}, Modes{0, 0x81, 0x83}, Modes{6, 0x81, 0x83}}) {
        SCOPED_TRACE(m.kind);
        fresh();
        reply(0xB0, bytesOf("X9"));
        // Status 0x82 on 0x40 forces the 0xB4 fallback, so both requests can be checked.
        reply(0x40, {}, 0x82);
        reader.PassGetInputExt(0, 12, static_cast<std::uint8_t>(m.kind), 0, pin);
        ASSERT_EQ(codes(), (std::vector<int>{0xB0, 0x40, 0xB4}));
        EXPECT_EQ(sent()[1].data, cat({kHeader, {m.entry, 12, 0x00}}));
        EXPECT_EQ(sent()[2].data, cat({kHeader, {m.old, 30}}));
    }
}

TEST_F(Peripherals, KeyboardEntryPlainAndEnciphered) {
    const Bytes key = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    // "123456" and two fill bytes, enciphered with OpenSSL's DES.
    Bytes cipher(8);
    {
        DES_cblock kb, in, out;
        DES_key_schedule ks;
        std::copy(key.begin(), key.end(), kb);
        DES_set_key_unchecked(&kb, &ks);
        // The six digits are padded with two zero bytes to one 8-byte block and enciphered in ECB
        // mode, as an enciphered reply carries them.
        const Bytes clear = {'1', '2', '3', '4', '5', '6', 0x00, 0x00};
        std::copy(clear.begin(), clear.end(), in);
        DES_ecb_encrypt(&in, &out, &ks, DES_ENCRYPT);
        std::copy(out, out + 8, cipher.begin());
    }
    struct Case {
        const char* what;
        bool encrypted;
        Bytes reply;
        int expected;
        std::string digits;
    };
    // A reply holds 0x00 for plain or 0xFF for enciphered, then a count of digits plus one (7 for
    // six), then the digits; a plain reply ends in 0x0D. A mismatched count or too few digits
    // gives -165, an enciphered reply to a plain entry -143, and cipher text not a multiple of 8
    // bytes -12. The output keeps "old" on every failure.
    const std::vector<Case> cases = {
        {"plain", false, {0x00, 0x07, '1', '2', '3', '4', '5', '6', 0x0D}, 0, "123456"},
        {"enciphered", true, cat({{0xFF, 0x07}, cipher}), 0, "123456"},
        {"count byte not length + 1", false, {0x00, 0x06, '1', '2', '3', '4', '5', '6'}, -165, "old"},
        {"fewer digits than asked", false, {0x00, 0x07, '1', '2'}, -165, "old"},
        {"no count byte", false, {0x00}, -165, "old"},
        {"enciphered answer to a plain entry", false, cat({{0xFF, 0x07}, cipher}), -143, "old"},
        {"cipher text not in whole blocks", true, {0xFF, 0x07, 1, 2, 3}, -12, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        reply(0xCC, c.reply);
        std::string digits = "old";
        EXPECT_EQ(reader.GetKeyboardInput(6, 20, c.encrypted, key, digits), c.expected);
        EXPECT_EQ(digits, c.digits);
        // Enciphered entry sends 0x04 with 0xFF, then 0x03 carrying the key and 0x00. Plain entry
        // sends 0x04 with 0x00 and no key.
        if (c.encrypted) {
            ASSERT_EQ(codes(), (std::vector<int>{0x01, 0x04, 0x03, 0xCC}));
            EXPECT_EQ(sent()[1].data, cat({kKeypad, {0xFF}}));
            EXPECT_EQ(sent()[2].data, cat({kKeypad, key, {0x00}}));
        } else {
            ASSERT_EQ(codes(), (std::vector<int>{0x01, 0x04, 0xCC}));
            EXPECT_EQ(sent()[1].data, cat({kKeypad, {0x00}}));
        }
        // 0x01 carries the length and the wait (6, 20), and 0xCC carries a bare header.
        EXPECT_EQ(sent()[0].data, cat({kKeypad, {6, 20}}));
        EXPECT_EQ(sent().back().data, kHeader);
    }
    // A failing step ends the entry, its status as the reader gave it.
    fresh();
    // Status 0x86 on 0x04 returns -134 and stops before 0xCC.
    reply(0x04, {}, 0x86);
    std::string digits;
    EXPECT_EQ(reader.GetKeyboardInput(6, 20, false, {}, digits), -0x86);
    EXPECT_EQ(codes(), (std::vector<int>{0x01, 0x04}));
}

TEST_F(Peripherals, MagneticStripeAnswerLayout) {
    // Byte p of an answer is p; the lengths come first.
    const auto answerOf = [](int l1, int l2, int l3, std::size_t size = 228) {
        Bytes a(size);
        for (std::size_t p = 0; p < size; ++p) a[p] = static_cast<std::uint8_t>(p);
        a[0] = static_cast<std::uint8_t>(l1);
        a[1] = static_cast<std::uint8_t>(l2);
        a[2] = static_cast<std::uint8_t>(l3);
        return a;
    };
    const auto span = [](int first, int n) {
        Bytes b;
        for (int p = first; p < first + n; ++p) b.push_back(static_cast<std::uint8_t>(p));
        return b;
    };
    const Bytes untouched = {0xEE};
    struct Case {
        const char* what;
        Bytes reply;
        int expected;
        Bytes t1, t2, t3;
    };
    // A valid answer is exactly 228 bytes: three length bytes, track 1 at offset 3 with room for
    // 79, track 2 at 83 with room for 40, and track 3 from 122 to the end. Track 2 of 40 reaches
    // offset 122, so it is accepted only when track 3 is empty. A wrong size or a broken track
    // limit gives -59. Track 3 of 107 passes its limit but runs past byte 227 and gives -12. On
    // any error the outputs keep their old contents.
    const std::vector<Case> cases = {
        {"tracks 1 and 2 full, track 3 to the last byte", answerOf(79, 39, 106), 0, span(3, 79), span(83, 39),
         span(122, 106)},
        {"track 2 of 40 with track 3 empty", answerOf(5, 40, 0), 0, span(3, 5), span(83, 40), {}},
        {"no tracks", answerOf(0, 0, 0), 0, {}, {}, {}},
        {"227 bytes", answerOf(1, 1, 1, 227), -59, untouched, untouched, untouched},
        {"229 bytes", answerOf(1, 1, 1, 229), -59, untouched, untouched, untouched},
        {"track 1 of 80", answerOf(80, 0, 0), -59, untouched, untouched, untouched},
        {"track 2 of 41", answerOf(0, 41, 0), -59, untouched, untouched, untouched},
        {"track 3 of 108", answerOf(0, 0, 108), -59, untouched, untouched, untouched},
        {"track 3 of 107 runs past the end", answerOf(0, 0, 107), -12, untouched, untouched, untouched},
        {"track 2 of 40 overlaps track 3", answerOf(0, 40, 1), -59, untouched, untouched, untouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        reply(0xEE, c.reply);
        Bytes t1 = untouched, t2 = untouched, t3 = untouched;
        EXPECT_EQ(reader.ReadMagCard(10, t1, t2, t3), c.expected);
        EXPECT_EQ(t1, c.t1);
        EXPECT_EQ(t2, c.t2);
        EXPECT_EQ(t3, c.t3);
        // Arming sends 0x02 with kKeypad and the wait; 0xEE then fetches the tracks with a bare
        // header.
        ASSERT_EQ(codes(), (std::vector<int>{0x02, 0xEE}));
        EXPECT_EQ(sent()[0].data, cat({kKeypad, {10}}));
        EXPECT_EQ(sent()[1].data, kHeader);
    }
    // A head that cannot be armed is not asked for tracks.
    fresh();
    // Status 0x86 on arming returns -28, and no 0xEE follows.
    reply(0x02, {}, 0x86);
    Bytes t1, t2, t3;
    EXPECT_EQ(reader.ReadMagCard(10, t1, t2, t3), -28);
    EXPECT_EQ(codes(), std::vector<int>{0x02});
}

TEST_F(Peripherals, WaitsStretchOnlyTheWaitingExchanges) {
    Bytes t1, t2, t3, block;
    std::string text;
    struct Case {
        const char* what;
        std::function<int()> call;
        std::vector<int> waits;  // port timeout at each exchange, in order
    };
    // A stretched timeout is the wait in seconds × 1000 + 500 (10 s gives 10500); a wait of 0
    // keeps kPortTimeout. ReadMagCard stretches both exchanges, GetKeyboardInput only 0xCC, and
    // prompted PassGetInput only the 0x45 entry. PassGetInputExt stretches 0x40 by its wait and
    // 0xB4 by 30 s.
    const std::vector<Case> cases = {
        {"ReadMagCard(10)", [&] { return reader.ReadMagCard(10, t1, t2, t3); }, {10500, 10500}},
        {"ReadMagCard(0): the port timeout", [&] { return reader.ReadMagCard(0, t1, t2, t3); },
         {kPortTimeout, kPortTimeout}},
        {"PassGetInput(30)", [&] { return reader.PassGetInput(0, 30, 0, 0, "", block); }, {30500}},
        {"PassGetInput(0)", [&] { return reader.PassGetInput(0, 0, 0, 0, "", block); }, {kPortTimeout}},
        {"PassGetInput(30), prompted", [&] { return reader.PassGetInput(0, 30, 1, 0, "", block); },
         {kPortTimeout, kPortTimeout, kPortTimeout, 30500, kPortTimeout, kPortTimeout, kPortTimeout}},
        {"PassGetInputExt(15), 0x40 then 0xB4", [&] {
             // The empty version reply sends this call down the 0x40 path, and status 0x82 then
             // brings in 0xB4.
             reply(0x40, {}, 0x82);
             return reader.PassGetInputExt(0, 15, 1, 0, text);
         }, {kPortTimeout, 15500, 30500}},
        {"keyboard entry(20)", [&] { return reader.GetKeyboardInput(4, 20, false, {}, text); },
         {kPortTimeout, kPortTimeout, 20500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        port->clearRecords();
        c.call();
        EXPECT_EQ(port->readTimeouts(), c.waits);
        EXPECT_EQ(port->timeout(), kPortTimeout) << "timeout not restored";
    }
    // Restored also when the device stays silent.
    answer = [](const YkdpRequest&) { return std::optional<YkdpAnswer>(); };
    port->clearRecords();
    EXPECT_LT(reader.ReadMagCard(10, t1, t2, t3), 0);
    EXPECT_EQ(port->readTimeouts(), std::vector<int>{10500});
    EXPECT_EQ(port->timeout(), kPortTimeout);
}

TEST_F(Peripherals, ClosedPortSendsNothing) {
    Bytes t1, t2, t3, block;
    std::string text;
    const std::vector<Call> cases = {
        {"ReadMagCard", [&] { return reader.ReadMagCard(10, t1, t2, t3); }, -3},
        {"PassGetInput, no prompt", [&] { return reader.PassGetInput(0, 10, 0, 0, "", block); }, -3},
        {"PassGetInput, prompted", [&] { return reader.PassGetInput(0, 10, 1, 0, "", block); }, -3},
        {"PassGetInputExt", [&] { return reader.PassGetInputExt(0, 10, 1, 0, text); }, -3},
        {"keyboard entry", [&] { return reader.GetKeyboardInput(4, 10, false, {}, text); }, -3},
    };
    // All five calls give -3 with the port closed, and the port is neither written nor asked to
    // open.
    port->setOpen(false);
    for (const Call& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.expected);
    }
    EXPECT_TRUE(port->writes().empty());
    EXPECT_EQ(port->count("open"), 0);
}
