// ykreader: the library's readers from the command line. Built on the
// exported C functions of libykReader only (ykReader.h).
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "Text.h"
#include "ykReader.h"

namespace {

using nlohmann::json;
using ykreader::toHex;

// Exit statuses (listed in --help and the README).
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;   // the reader or the card refused or failed
constexpr int kExitUsage = 2;     // bad arguments
constexpr int kExitNoReader = 3;  // the reader could not be opened
constexpr int kExitNoCard = 4;    // no card where one was needed

// Library codes that mean "no card there".
constexpr int kCardNotDetected = -26;
// check maps both codes to kExitNoCard. runDetect compares against them to tell an empty seat from
// a failing one.
constexpr int kNoCard = -28;

// Global options shared by every subcommand, bound to the parser in main. `reader` is the port
// name; `baud` and `family` matter only for a port whose name does not start with USB or usb.
struct Options {
    std::string reader = "USB";
    int baud = 115200;
    std::string family = "ykrp";
    bool json = false;
    std::string lang = "en";
    // Only "zh" selects Chinese; every other value selects English.
    bool chinese() const { return lang == "zh"; }
};

// A failed step: the library's code, or a usage problem without one.
struct Failure {
    // The status main returns when this Failure ends the command.
    int exitStatus;
    // Names the failed step at the start of the message report prints.
    std::string context;
    int code;  // library code; 0 for none
};

// Every call of it comes before its subcommand opens the reader, so bad arguments exit with status
// 2 without touching the device.
[[noreturn]] void failUsage(const std::string& what) { throw Failure{kExitUsage, what, 0}; }

// Turns a negative library result into a Failure.
int check(int rc, const std::string& context) {
    // A non-negative result is returned unchanged. Callers use it as a count, such as UID, ATR or
    // answer length, so check can wrap a call whose result is needed.
    if (rc >= 0) return rc;
    // Both no-card codes give status 4, any other negative code status 1; for example, -26 ends
    // the program with 4.
    const int status = (rc == kCardNotDetected || rc == kNoCard) ? kExitNoCard : kExitFailure;
    throw Failure{status, context, rc};
}

// Written only by onSignal, which only runId with --wait installs. The loop in runId polls it
// between reads.
volatile sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

// A progress bar on standard error for the dumps, drawn only when standard
// error is a terminal (never into pipes or logs); the line is cleared at
// the end, so what remains on the screen is the dump itself.
class Progress {
public:
    // shown_ needs a positive total as well as a terminal. A zero total, which runMem passes for
    // plain reads, never draws, and update never divides by zero.
    Progress(std::string what, int total)
        : what_(std::move(what)), total_(total), shown_(total > 0 && isatty(STDERR_FILENO) == 1) {}
    ~Progress() { finish(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void update(int done) {
        if (!shown_) return;
        constexpr int kWidth = 32;
        // Clamped so that an out-of-range count draws an empty or full bar. For done 5 of 16,
        // 5*32/16 = 10 cells are filled and 5*100/16 = 31% is shown.
        done = std::clamp(done, 0, total_);
        const int filled = done * kWidth / total_;
        std::fprintf(stderr, "\r%s [%s%s] %3d%%", what_.c_str(), std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(kWidth - filled), ' ').c_str(), done * 100 / total_);
        std::fflush(stderr);
        drawn_ = true;
    }
    // Clears the bar's line (before the dump is printed to the same screen).
    void finish() {
        // Carriage return, then the terminal's erase-to-end-of-line sequence, so the next output
        // starts on a clean line.
        if (drawn_) std::fputs("\r\033[K", stderr);
        drawn_ = false;
        // Clearing shown_ turns later update calls into no-ops, so the destructor's second finish
        // does nothing.
        shown_ = false;
    }

private:
    std::string what_;
    int total_;
    bool shown_;
    bool drawn_ = false;
};

// The reader opened for a subcommand, closed at the end.
class Reader {
public:
    // A port starting with USB or usb gets empty parameters. Any other port gets the baud rate,
    // followed by ",ykdp" for that family, e.g. "115200,ykdp".
    explicit Reader(const Options& o) {
        const bool usb = o.reader.rfind("USB", 0) == 0 || o.reader.rfind("usb", 0) == 0;
        std::string parameters = usb ? "" : std::to_string(o.baud);
        if (!usb && o.family == "ykdp") parameters += ",ykdp";
        uint64_t h = 0;
        const int rc = ykDevOpen(o.reader.c_str(), parameters.c_str(), &h);
        // Any open failure gives status 3, whatever the library's code, so no-card codes do not
        // apply here.
        if (rc < 0) throw Failure{kExitNoReader, "cannot open " + o.reader, rc};
        // The library writes an unsigned 64-bit handle; it is kept as the signed value the other
        // calls take.
        handle_ = static_cast<int64_t>(h);
    }
    // Closing in the destructor means a Failure thrown by any later step still closes the reader
    // while the stack unwinds.
    ~Reader() { ykDevClose(handle_); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    int64_t h() const { return handle_; }

private:
    int64_t handle_ = 0;
};

// Two-space indentation; endl flushes so output appears before the program ends.
void printJson(const json& j) { std::cout << j.dump(2) << std::endl; }

// An empty text is refused too, so every parsed APDU, data argument or security code has at least
// one byte.
std::vector<unsigned char> parseHex(const std::string& text, const std::string& what) {
    std::vector<unsigned char> bytes;
    if (!ykreader::fromHex(text, bytes) || bytes.empty()) failUsage(what + ": not hex: " + text);
    return bytes;
}

// --- info -------------------------------------------------------------------

void runInfo(const Options& o, int configLength) {
    // Opens the reader, reads the three identification strings, then the configuration bytes; the
    // first failing call ends the command.
    Reader r(o);
    char version[256] = {};
    char serial[17] = {};
    char remark[256] = {};
    check(ykDevGetHardwareVer(r.h(), version), "hardware version");
    check(ykDevGetSerialNumber(r.h(), serial), "serial number");
    check(ykDevGetRemark(r.h(), remark), "remark");
    std::vector<unsigned char> config(static_cast<std::size_t>(configLength));
    int got = 0;
    // With --config-bytes 0 nothing is read. Otherwise the count the library returns trims the
    // buffer, so a shorter answer shows only what came.
    if (configLength > 0) got = check(ykDevReadConfig(r.h(), 0, configLength, config.data()), "configuration memory");
    config.resize(static_cast<std::size_t>(got));
    if (o.json) {
        printJson({{"port", o.reader}, {"hardwareVersion", version}, {"serialNumber", serial},
                   {"remark", remark}, {"config", toHex(config)}});
        return;
    }
    std::cout << "port:             " << o.reader << "\n"
              << "hardware version: " << version << "\n"
              << "serial number:    " << serial << "\n"
              << "remark:           " << remark << "\n";
    for (std::size_t i = 0; i < config.size(); i += 16) {
        const std::size_t n = std::min<std::size_t>(16, config.size() - i);
        char offset[24];
        // Text output prints 16 bytes per row, each row prefixed by its offset in four hex digits;
        // only the first row carries the label.
        std::snprintf(offset, sizeof offset, "%04zX", i);
        std::cout << (i == 0 ? "config memory:    " : "                  ") << offset << "  "
                  << toHex(config.data() + i, n) << "\n";
    }
}

// --- id ---------------------------------------------------------------------

// The last card read, decoded into UTF-8.
json decodeIdCard(bool chinese) {
    // Reads the fields of the last successful ykIDCardRead, so this must follow a read. The type
    // letter decides which fields apply: "I" is a foreigner (nationality as given, no address),
    // "J" a permit (no nation, plus pass number and issue count), anything else a resident.
    const std::string type = ykIDCardQueryCertType();
    const std::string sex = ykIDCardQuerySex();
    const std::string nation = ykIDCardQueryNation();
    const std::string department = ykIDCardQueryDepartment();
    const std::string validity = ykIDCardQueryExpireDay();
    json card;
    card["type"] = type == "I" ? "foreigner" : type == "J" ? "permit" : "resident";
    card["name"] = ykreader::utf16HexToUtf8(ykIDCardQueryName());
    card["sex"] = ykreader::sexWord(sex, chinese);
    card["sexCode"] = sex;
    if (type == "I") {
        card["nationality"] = nation;
    } else if (type != "J") {
        card["nation"] = ykreader::nationName(nation, chinese);
        card["nationCode"] = nation;
    }
    card["birth"] = ykreader::isoDate(ykIDCardQueryBirth());
    if (type != "I") card["address"] = ykreader::utf16HexToUtf8(ykIDCardQueryAddress());
    card["number"] = ykIDCardQueryNumber();
    // The authority text may arrive either as UTF-16 hex or as GBK bytes; the hex test picks the
    // decoder.
    card["authority"] = ykreader::looksLikeUtf16Hex(department) ? ykreader::utf16HexToUtf8(department)
                                                                : ykreader::gbkToUtf8(department);
    // The first eight characters are the start date and the rest the end. A field of eight or
    // fewer characters gives an empty end, and an end that is not eight digits passes through
    // isoDate unchanged.
    card["validFrom"] = ykreader::isoDate(validity.substr(0, 8));
    card["validUntil"] = validity.size() > 8 ? ykreader::isoDate(validity.substr(8)) : "";
    if (type == "J") {
        card["passNumber"] = ykreader::utf16HexToUtf8(ykIDCardQueryPassNumber());
        card["issueCount"] = ykreader::utf16HexToUtf8(ykIDCardQueryPoliceNumber());
    }
    return card;
}

// JSON prints one compact line per card. Text prints the table's rows in order, with labels in the
// chosen language, skipping fields this card type does not have.
void printIdCard(const json& card, const Options& o) {
    if (o.json) {
        // One object per card and line, so that --wait gives JSON lines.
        std::cout << card.dump() << std::endl;
        return;
    }
    const bool zh = o.chinese();
    struct Row {
        const char* key;
        const char* en;
        const char* zh;
    };
    // The table also fixes the print order. "validity" and "type" have no stored value of that key
    // and are built in the loop.
    static const Row rows[] = {
        {"type", "Type", "类型"},           {"name", "Name", "姓名"},
        {"sex", "Sex", "性别"},             {"nation", "Nation", "民族"},
        {"nationality", "Nationality", "国籍"}, {"birth", "Birth", "出生"},
        {"address", "Address", "住址"},     {"number", "Number", "证件号码"},
        {"authority", "Authority", "签发机关"}, {"validity", "Valid", "有效期限"},
        {"passNumber", "Pass number", "通行证号码"}, {"issueCount", "Issue count", "签发次数"},
    };
    for (const Row& row : rows) {
        std::string value;
        if (std::string(row.key) == "validity") {
            value = card["validFrom"].get<std::string>() + " - " + card["validUntil"].get<std::string>();
        } else if (std::string(row.key) == "type") {
            // The stored type is always the English word, so the label is translated here.
            const std::string type = card["type"];
            if (type == "foreigner") value = zh ? "外国人永久居留身份证" : "foreigner";
            else if (type == "permit") value = zh ? "港澳台居民居住证" : "permit";
            else value = zh ? "居民身份证" : "resident";
        } else if (card.contains(row.key)) {
            value = card[row.key].get<std::string>();
        } else {
            // Keys the card type lacks are skipped, e.g. nation and address for a foreigner.
            continue;
        }
        std::cout << (zh ? row.zh : row.en) << ": " << value << "\n";
    }
    std::cout.flush();
}

void runId(const Options& o, bool wait) {
    if (wait) {
        // Interrupting the loop ends the program normally (status 0); every
        // other command keeps the default action, so Ctrl-C stops a wait for
        // a PIN, a swipe or a scan at once.
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
    }
    Reader r(o);
    // The identity module is opened once after the reader; ykIDCardClose follows the loop.
    check(ykIDCardOpen(), "identity module");
    std::string lastNumber;
    // gap is true until a card has been read, and becomes true again after any failed read. A card
    // lifted off and put back is therefore printed again, while a card left lying is printed once.
    bool gap = true;
    do {
        // Fields of the previous card are cleared, so decodeIdCard only ever sees data from this
        // attempt's read.
        ykIDCardClearData();
        int rc = ykIDCardRequest();
        if (rc >= 0) {
            // ykIDCardSelect's result is not checked; only the request and the read decide rc.
            ykIDCardSelect();
            rc = ykIDCardRead();
        }
        // Without --wait a single attempt is made. Failure exits through check (status 4 for no
        // card) and success prints once.
        if (!wait) {
            check(rc, "identity card");
            printIdCard(decodeIdCard(o.chinese()), o);
            break;
        }
        if (rc < 0) {
            gap = true;
        } else {
            const json card = decodeIdCard(o.chinese());
            // The card number identifies "the same card" across polls.
            const std::string number = card["number"];
            if (gap || number != lastNumber) {
                // A blank line separates text records after the first; JSON lines need none.
                if (!o.json && !lastNumber.empty()) std::cout << "\n";
                printIdCard(card, o);
                lastNumber = number;
            }
            gap = false;
        }
        // Waits 0.5 s in 100 ms steps, checking gStop at each step, so a signal ends the program
        // within about 100 ms.
        for (int i = 0; i < 5 && !gStop; ++i) usleep(100000);
    } while (!gStop);
    ykIDCardClose();
}

// --- apdu -------------------------------------------------------------------

void runApdu(const Options& o, int slot, std::vector<std::string> apdus, bool fromStdin) {
    if (fromStdin) {
        for (std::string line; std::getline(std::cin, line);) {
            // Whitespace-only lines are skipped. A trailing carriage return is removed so CRLF
            // input parses.
            if (line.find_first_not_of(" \t\r") != std::string::npos) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                apdus.push_back(line);
            }
        }
    }
    std::vector<std::vector<unsigned char>> commands;
    // Every APDU is parsed before the reader opens, so one bad line ends the command with status 2
    // before the card is reset.
    for (const std::string& a : apdus) commands.push_back(parseHex(a, "APDU"));
    if (commands.empty()) failUsage("no APDU given");

    Reader r(o);
    unsigned char atr[33] = {};
    // The reset returns the ATR length; a negative result exits, with status 4 when no card is
    // there.
    const int atrLength = check(ykSmartCardReset(r.h(), slot, atr, 0), "reset of slot " + std::to_string(slot));
    json out{{"slot", slot}, {"atr", toHex(atr, static_cast<std::size_t>(atrLength))}, {"exchanges", json::array()}};
    if (!o.json) std::cout << "ATR: " << toHex(atr, static_cast<std::size_t>(atrLength)) << std::endl;
    // Room for 65536 data bytes plus the two status bytes.
    std::vector<unsigned char> response(65538);
    for (const auto& c : commands) {
        const int n = check(ykSmartCardCommand_EXT(r.h(), slot, c.data(), static_cast<int>(c.size()), response.data()),
                            "APDU " + toHex(c));
        // Each answer ends in SW1 SW2: for an answer 6F 00 90 00, n = 4 gives data "6F00" and sw
        // "9000". A status-word-only answer has empty data.
        if (n < 2) throw Failure{kExitFailure, "APDU " + toHex(c) + ": answer without a status word", 0};
        const unsigned sw1 = response[static_cast<std::size_t>(n - 2)];
        const unsigned sw2 = response[static_cast<std::size_t>(n - 1)];
        const std::string data = toHex(response.data(), static_cast<std::size_t>(n - 2));
        const std::string sw = toHex(response.data() + n - 2, 2);
        const std::string meaning = ykreader::explainStatusWord(sw1, sw2);
        if (o.json) {
            // JSON collects every exchange and prints once at the end; text prints each exchange
            // as it happens.
            out["exchanges"].push_back({{"command", toHex(c)}, {"data", data}, {"sw", sw}, {"meaning", meaning}});
        } else {
            std::cout << "> " << toHex(c) << "\n< " << (data.empty() ? "" : data + " ") << sw << " (" << meaning
                      << ")" << std::endl;
        }
    }
    // The card is powered down only after all commands succeed.
    ykSmartCardPowerDown(r.h(), slot);
    if (o.json) printJson(out);
}

// --- mifare -----------------------------------------------------------------

struct MifareOptions {
    std::string key = "FFFFFFFFFFFF";
    std::string keyType = "A";
    int block = 0;
    std::string data;
    int sectors = 16;
    bool force = false;
};

// Blocks 0-127 form sectors of four (sectors 0-31), blocks from 128 on sectors of sixteen (from 32
// on). Block 200 is in sector 32 + 72/16 = 36.
int sectorOfBlock(int block) { return block < 128 ? block / 4 : 32 + (block - 128) / 16; }
// A trailer is the last block of its sector: 3, 7 and so on below 128, then 143, 159 and so on.
bool isTrailer(int block) { return block < 128 ? block % 4 == 3 : (block - 128) % 16 == 15; }

void runMifare(const Options& o, const std::string& action, const MifareOptions& m) {
    std::vector<unsigned char> key;
    // The key must parse to exactly six bytes.
    if (!ykreader::fromHex(m.key, key) || key.size() != 6) failUsage("key: 12 hex digits expected: " + m.key);
    // Any key type but B or b selects key A (0).
    const int keyType = m.keyType == "B" || m.keyType == "b" ? 1 : 0;
    std::vector<unsigned char> data;
    if (action == "write") {
        if (!ykreader::fromHex(m.data, data) || data.size() != 16) failUsage("block data: 32 hex digits expected");
        // Block 0 and every sector trailer are refused unless --force is given.
        if ((m.block == 0 || isTrailer(m.block)) && !m.force)
            failUsage("block " + std::to_string(m.block) + " is the maker block or a sector trailer; --force writes it");
    }
    if (m.block < 0 || m.block > 255) failUsage("block out of range: " + std::to_string(m.block));

    Reader r(o);
    unsigned char serial[10] = {};
    // Returns the UID length, which cuts the UID out of the serial buffer.
    const int uidLength = check(ykOpenCard(r.h(), 0x52, serial), "contactless card");
    const std::string uid = toHex(serial, static_cast<std::size_t>(uidLength));
    json out{{"uid", uid}};
    // The sector the last authentication covered, -1 for none. readBlock authenticates again only
    // when a block lies in another sector, so a dump authenticates once per sector.
    int authenticated = -1;
    auto readBlock = [&](int block) {
        const int sector = sectorOfBlock(block);
        if (sector != authenticated) {
            check(ykMifareAuth(r.h(), keyType, sector, key.data()), "authentication of sector " + std::to_string(sector));
            authenticated = sector;
        }
        unsigned char b[16] = {};
        check(ykMifareRead(r.h(), block, b), "read of block " + std::to_string(block));
        // Each block comes back as 32 upper-case hex digits.
        return toHex(b, 16);
    };
    if (action == "read") {
        out["block"] = m.block;
        out["data"] = readBlock(m.block);
        if (!o.json) std::cout << out["data"].get<std::string>() << "\n";
    } else if (action == "dump") {
        out["blocks"] = json::array();
        if (!o.json) std::cout << "UID " << uid << "\n";
        Progress progress("sectors", m.sectors);
        for (int s = 0; s < m.sectors; ++s) {
            // The bar advances once per sector, before that sector's blocks are read. It is
            // cleared before the text dump is printed.
            progress.update(s);
            // The library gives each sector's first absolute block. The count follows
            // sectorOfBlock's layout: 4 blocks below sector 32, 16 from it.
            const int first = ykMifareBlockAbs(s);
            check(first, "sector " + std::to_string(s));
            const int count = s < 32 ? 4 : 16;
            for (int b = first; b < first + count; ++b) {
                const std::string hex = readBlock(b);
                out["blocks"].push_back({{"block", b}, {"sector", s}, {"data", hex}});
            }
        }
        progress.update(m.sectors);
        progress.finish();
        if (!o.json) {
            // Text output follows the whole dump, so a failure part-way prints no blocks.
            for (const json& block : out["blocks"]) {
                std::printf("%3d  %s\n", block["block"].get<int>(), block["data"].get<std::string>().c_str());
            }
        }
    } else {
        // A write authenticates its block's sector directly, since only one block is written.
        const int sector = sectorOfBlock(m.block);
        check(ykMifareAuth(r.h(), keyType, sector, key.data()), "authentication of sector " + std::to_string(sector));
        check(ykMifareWrite(r.h(), m.block, data.data()), "write of block " + std::to_string(m.block));
        out["block"] = m.block;
        out["written"] = toHex(data);
        if (!o.json) std::cout << "block " << m.block << " written\n";
    }
    // The card is closed only on success; JSON output follows.
    ykCloseCard(r.h());
    if (o.json) printJson(out);
}

// --- mem --------------------------------------------------------------------

struct MemType {
    // Card size in bytes.
    int size;
    int chipType;  // ykRead24CXX's chip type; 0 for the SLE cards
    // Bytes of security code; 0 means the card takes none.
    int codeLength;
};

// A function-local static, built once on first use. main also lists its keys as the --type
// choices.
const std::map<std::string, MemType>& memTypes() {
    static const std::map<std::string, MemType> types{
        {"4442", {256, 0, 3}},  {"4428", {1024, 0, 2}}, {"24c01a", {256, 1, 0}}, {"24c02", {512, 2, 0}},
        {"24c04", {1024, 3, 0}}, {"24c08", {2048, 4, 0}}, {"24c16", {4096, 5, 0}},
    };
    return types;
}

struct MemOptions {
    std::string type;
    int offset = 0;
    int length = 0;
    std::string data;
    std::string code;
};

void runMem(const Options& o, const std::string& action, const MemOptions& m) {
    // at() finds every name the parser accepted, since --type is checked against this map's keys.
    const MemType t = memTypes().at(m.type);
    int offset = m.offset;
    // A dump covers the whole card from offset 0; a write's length is the data's length.
    int length = action == "dump" ? t.size : m.length;
    std::vector<unsigned char> data;
    if (action == "write") {
        data = parseHex(m.data, "data");
        length = static_cast<int>(data.size());
    }
    if (action == "dump") offset = 0;
    // Bounds rule: a 4442 (256 bytes) with offset 250 and length 10 would end at 260 and is
    // refused.
    if (offset < 0 || length <= 0 || offset + length > t.size)
        failUsage("offset and length must lie within the card's " + std::to_string(t.size) + " bytes");
    std::vector<unsigned char> code;
    if (!m.code.empty()) {
        // Only the SLE types take a code, and it must have the type's length: 3 bytes for 4442, 2
        // for 4428.
        if (t.codeLength == 0) failUsage("--code: a " + m.type + " card has no security code");
        code = parseHex(m.code, "code");
        if (static_cast<int>(code.size()) != t.codeLength)
            failUsage("--code: " + std::to_string(t.codeLength) + " bytes expected");
    }

    Reader r(o);
    if (!code.empty()) {
        // The code is presented before any read or write. Only 4442 and 4428 reach this call,
        // since the other types have codeLength 0.
        check(m.type == "4442" ? ykVerifyPassword4442(r.h(), code.data()) : ykVerifyPassword4428(r.h(), code.data()),
              "security code");
    }
    json out{{"type", m.type}, {"offset", offset}};
    if (action == "write") {
        int rc = 0;
        if (m.type == "4442") rc = ykWrite4442(r.h(), offset, length, data.data());
        else if (m.type == "4428") rc = ykWrite4428(r.h(), offset, length, data.data());
        else rc = ykWrite24CXX(r.h(), t.chipType, offset, length, data.data());
        check(rc, "write");
        // check lets a positive result through; here it is taken as a partial write and fails with
        // status 1.
        if (rc > 0) throw Failure{kExitFailure, "write stopped after " + std::to_string(rc) + " bytes", 0};
        out["written"] = toHex(data);
        if (!o.json) std::cout << length << " bytes written at " << offset << "\n";
    } else {
        // Read in pieces, so that a dump can show its progress.
        constexpr int kPiece = 128;
        std::vector<unsigned char> buf(static_cast<std::size_t>(length));
        // The total is 0 except for a dump, which keeps the bar hidden for plain reads.
        Progress progress("bytes", action == "dump" ? length : 0);
        int got = 0;
        while (got < length) {
            progress.update(got);
            // Pieces of up to 128 bytes, so a 4428 dump of 1024 bytes takes eight reads.
            const int want = std::min(kPiece, length - got);
            unsigned char* at = buf.data() + got;
            int n = 0;
            if (m.type == "4442") n = ykRead4442(r.h(), offset + got, want, at);
            else if (m.type == "4428") n = ykRead4428(r.h(), offset + got, want, at);
            else n = ykRead24CXX(r.h(), t.chipType, offset + got, want, at);
            got += check(n, "read");
            if (n < want) break;  // the card gave less: what came is shown
        }
        progress.update(got);
        progress.finish();
        // The buffer is cut to what was read, so a short read shows only the bytes that came.
        buf.resize(static_cast<std::size_t>(got));
        out["data"] = toHex(buf);
        if (!o.json) {
            for (std::size_t i = 0; i < buf.size(); i += 16) {
                // Rows are labelled with card offsets (offset + i), not buffer offsets.
                std::printf("%04zX  %s\n", offset + i, toHex(buf.data() + i, std::min<std::size_t>(16, buf.size() - i)).c_str());
            }
        }
    }
    if (o.json) printJson(out);
}

// --- list -------------------------------------------------------------------

void runList(const Options& o, const std::vector<std::string>& probe) {
    json out{{"usb", json::array()}, {"serial", json::array()}};
    std::vector<char> list(272 * 128 + 1);
    const int count = ykDevGetUsbList(list.data());
    // A result of -4 is not treated as an error and, like zero, lists no USB reader; any other
    // negative result fails.
    if (count < 0 && count != -4) check(count, "USB readers");
    const std::string text(list.data());
    std::size_t pos = 0;
    // Each <READER>...</READER> element becomes one entry, numbered USB1, USB2 and so on in list
    // order, its text taken as the serial number. 8 and 9 are the two tags' lengths. Parsing stops
    // at the first missing tag.
    for (int i = 1; count > 0; ++i) {
        const std::size_t open = text.find("<READER>", pos);
        if (open == std::string::npos) break;
        const std::size_t close = text.find("</READER>", open);
        if (close == std::string::npos) break;
        const std::string serial = text.substr(open + 8, close - open - 8);
        out["usb"].push_back({{"port", "USB" + std::to_string(i)}, {"serialNumber", serial}});
        pos = close + 9;
    }
    for (const std::string& path : probe) {
        // Each probed path is opened as a serial port with the global --baud and --family.
        Options one = o;
        one.reader = path;
        json entry{{"port", path}};
        try {
            Reader r(one);
            char version[256] = {};
            char serial[17] = {};
            check(ykDevGetHardwareVer(r.h(), version), "hardware version");
            check(ykDevGetSerialNumber(r.h(), serial), "serial number");
            entry["answers"] = true;
            entry["hardwareVersion"] = version;
            entry["serialNumber"] = serial;
        } catch (const Failure&) {
            entry["answers"] = false;
        }
        out["serial"].push_back(entry);
    }
    if (o.json) {
        printJson(out);
    } else {
        // Text output: one line per USB reader, then one per probed port.
        if (out["usb"].empty()) std::cout << "no USB reader\n";
        for (const auto& u : out["usb"])
            std::cout << u["port"].get<std::string>() << "  " << u["serialNumber"].get<std::string>() << "\n";
        for (const auto& s : out["serial"]) {
            std::cout << s["port"].get<std::string>() << "  ";
            if (s["answers"].get<bool>())
                std::cout << s["serialNumber"].get<std::string>() << "  " << s["hardwareVersion"].get<std::string>() << "\n";
            else
                std::cout << "(no reader answers)\n";
        }
    }
    // Status 3 only when no USB reader was found and nothing was probed. The list is printed
    // before this check, and probes succeed even when no port answers.
    if (out["usb"].empty() && probe.empty()) throw Failure{kExitNoReader, "no USB reader attached", 0};
}

// --- detect -----------------------------------------------------------------

// What a type A card is, from its select answer (SAK).
std::string typeAKind(unsigned sak) {
    // Four SAK values are named exactly. Otherwise bit 0x20 marks ISO 14443-4 support, so 0x20 or
    // 0x28 report a processor card.
    switch (sak) {
    case 0x00: return "Mifare Ultralight";
    case 0x08: return "Mifare Classic 1K";
    case 0x09: return "Mifare Mini";
    case 0x18: return "Mifare Classic 4K";
    default: return (sak & 0x20) != 0 ? "processor card (ISO 14443-4)" : "type A card";
    }
}

std::string libraryMessage(int code, const Options& o) {
    char text[56] = {};
    // Language 0 asks for the Chinese text, 1 for English, written into the 56-byte buffer.
    getErrDescription(code, o.chinese() ? 0 : 1, text);
    return text;
}

// Each seat is asked for its card: the contact seats by a reset (a processor
// card answers with its ATR; an empty user seat is then probed for the
// SLE4442 and SLE4428 memory cards, which read-only probes recognise), the
// field by activating a type A card, the identity module by a search.
void runDetect(const Options& o) {
    Reader r(o);
    json out{{"contact", json::array()}};
    // Slot 1 is not reset: --slot's help names it the contactless seat, which is probed below by
    // activation.
    for (int slot : {0, 2, 3, 4, 5}) {
        json s{{"slot", slot}, {"present", false}};
        unsigned char atr[33] = {};
        const int n = ykSmartCardReset(r.h(), slot, atr, 0);
        if (n >= 0) {
            s["present"] = true;
            s["type"] = "processor";
            s["atr"] = toHex(atr, static_cast<std::size_t>(n));
            // A card that answered is powered down once its ATR is taken.
            ykSmartCardPowerDown(r.h(), slot);
        } else if (n == kCardNotDetected || n == kNoCard) {
            // The memory-card probes run only for slot 0; a result of 0 means the type was
            // recognised.
            if (slot == 0 && chk_4442(r.h()) == 0) s["type"] = "SLE4442";
            else if (slot == 0 && chk_4428(r.h()) == 0) s["type"] = "SLE4428";
            // An empty seat counts as present only when a probe named a type.
            s["present"] = s.contains("type");
        } else {
            // Any other error is recorded with its message; text output shows the seat as unknown.
            s["error"] = n;
            s["message"] = libraryMessage(n, o);
        }
        out["contact"].push_back(s);
    }
    unsigned char serial[10] = {};
    uint16_t atqa = 0;
    uint8_t sak = 0;
    const int uid = ykOpenCard_EXT(r.h(), 0x52, serial, &atqa, &sak);
    if (uid > 0) {
        char answers[16];
        // Formats "AAAA SS" and splits it: atqa 0x0004 and sak 0x08 give "0004 08", then "0004"
        // and "08".
        std::snprintf(answers, sizeof answers, "%04X %02X", atqa, sak);
        out["contactless"] = {{"present", true},
                              {"type", typeAKind(sak)},
                              {"uid", toHex(serial, static_cast<std::size_t>(uid))},
                              {"atqa", std::string(answers, 4)},
                              {"sak", std::string(answers + 5, 2)}};
        // The activated card is closed again after the probe.
        ykCloseCard(r.h());
    } else {
        out["contactless"] = {{"present", false}};
    }
    // Earlier identity data is cleared, so presence rests on this request alone.
    ykIDCardClearData();
    out["idcard"] = {{"present", ykIDCardRequest() >= 0}};
    if (o.json) {
        printJson(out);
        return;
    }
    for (const auto& s : out["contact"]) {
        std::cout << "slot " << s["slot"].get<int>() << ": ";
        if (s.contains("error")) {
            std::cout << "unknown (" << s["message"].get<std::string>() << ", " << s["error"].get<int>() << ")\n";
        } else if (!s["present"].get<bool>()) {
            std::cout << "no card\n";
        } else if (s["type"] == "processor") {
            std::cout << "processor card, ATR " << s["atr"].get<std::string>() << "\n";
        } else {
            std::cout << s["type"].get<std::string>() << " memory card\n";
        }
    }
    const json& field = out["contactless"];
    std::cout << "contactless: "
              << (field["present"].get<bool>()
                      ? field["type"].get<std::string>() + ", UID " + field["uid"].get<std::string>()
                      : std::string("no card"))
              << "\n"
              << "identity card: " << (out["idcard"]["present"].get<bool>() ? "present" : "no card") << "\n";
}

// --- peripherals ------------------------------------------------------------

// One command without an answer; what was done is printed: `done` as JSON,
// `text` otherwise.
void runSimple(const Options& o, const std::string& what, const std::function<int(int64_t)>& call,
               const json& done, const std::string& text) {
    // The call receives the open reader's handle. A negative result exits through check with
    // `what` as context; `done` and `text` are printed only after success.
    Reader r(o);
    check(call(r.h()), what);
    if (o.json) printJson(done);
    else std::cout << text << "\n";
}

void runPin(const Options& o, int seconds, int length) {
    Reader r(o);
    char pin[256] = {};
    // Waits up to `seconds` for at most `length` digits; the PIN is printed in the clear.
    check(ykPassGetInputExt(r.h(), seconds, 1, length, pin), "PIN entry");
    if (o.json) printJson({{"pin", pin}});
    else std::cout << pin << "\n";
}

void runMag(const Options& o, int seconds) {
    Reader r(o);
    char tracks[278] = {};
    check(ykReadMagCard(r.h(), seconds, tracks), "magnetic stripe");
    const std::string t(tracks);
    json out;
    for (int i = 1; i <= 3; ++i) {
        // Track text comes wrapped in <TRACKn>...</TRACKn> tags.
        const std::string open = "<TRACK" + std::to_string(i) + ">";
        const std::string close = "</TRACK" + std::to_string(i) + ">";
        const std::size_t a = t.find(open);
        const std::size_t b = t.find(close);
        // A track whose tags are missing or out of order is empty rather than an error.
        const std::string track = a != std::string::npos && b != std::string::npos && b >= a + open.size()
                                      ? t.substr(a + open.size(), b - a - open.size())
                                      : std::string();
        out["track" + std::to_string(i)] = track;
        if (!o.json) std::cout << "track " << i << ": " << track << "\n";
    }
    if (o.json) printJson(out);
}

// Valid UTF-8 without control characters other than tab and line breaks:
// a code that can be printed as it is.
bool printableText(const std::string& s) {
    // Walks one UTF-8 sequence at a time, taking its length from the lead byte. 0xE4 (1110xxxx)
    // means three bytes, and each following byte must be 10xxxxxx. A stray continuation byte, or a
    // sequence cut off by the end, fails.
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // C0 controls other than tab, LF and CR, and DEL, mark the code as binary.
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return false;
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

void runQr(const Options& o, int seconds) {
    // The reader stays open during the scan, although ykQRCodeOprate takes no handle.
    Reader r(o);
    std::vector<unsigned char> code(7089);
    // The result is the code's byte count. The text is built from exactly that many bytes, so an
    // embedded NUL stays in and makes the code binary.
    const int n = check(ykQRCodeOprate(seconds, code.data()), "QR code");
    const std::string text(reinterpret_cast<const char*>(code.data()), static_cast<std::size_t>(n));
    const bool isText = printableText(text);
    if (o.json) {
        json out{{"hex", toHex(code.data(), static_cast<std::size_t>(n))}};
        // JSON always carries the hex form, and the text form too when it is printable.
        if (isText) out["text"] = text;
        printJson(out);
    } else {
        std::cout << (isText ? text : toHex(code.data(), static_cast<std::size_t>(n))) << "\n";
    }
}

// Prints a failure as the library's message with its code.
int report(const Failure& f, const Options& o) {
    std::string message;
    // A library code adds its message and number, e.g. "ykreader: identity card: <message> (-26)".
    // Usage failures print only their context.
    if (f.code != 0) message = ": " + libraryMessage(f.code, o) + " (" + std::to_string(f.code) + ")";
    std::cerr << "ykreader: " << f.context << message << std::endl;
    return f.exitStatus;
}

const char* kExitCodes =
    "Exit status: 0 success, 1 the reader or the card failed, 2 bad arguments,\n"
    "3 the reader could not be opened (none attached or none answers), 4 no card.";

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"ykreader: smart-card readers from the command line (libykReader)", "ykreader"};
    app.footer(kExitCodes);
    // At most one command; a missing one is reported after parsing, so that
    // an unknown word is named as such rather than as a missing command.
    app.require_subcommand(0, 1);
    Options o;
    app.add_option("-r,--reader", o.reader, "Port: USB, USBn, COMn or a device path")->capture_default_str();
    app.add_option("-b,--baud", o.baud, "Baud rate of a serial port")
        ->check(CLI::IsMember({1200, 2400, 4800, 9600, 38400, 57600, 115200}))
        ->capture_default_str();
    app.add_option("--family", o.family, "Reader family of a serial port")
        ->check(CLI::IsMember({"ykrp", "ykdp"}))
        ->capture_default_str();
    app.add_flag("--json", o.json, "Print JSON");
    app.add_option("--lang", o.lang, "Language of error messages and words")
        ->check(CLI::IsMember({"en", "zh"}))
        ->capture_default_str();

    // Each subcommand's callback stores its work here and it runs after parsing. The lambdas
    // capture the option variables by reference, so they read the final parsed values.
    std::function<void()> action;

    int configLength = 16;
    auto* info = app.add_subcommand("info", "Hardware version, serial number, remark, configuration memory");
    info->add_option("--config-bytes", configLength, "Bytes of configuration memory shown")
        ->check(CLI::Range(0, 1024))
        ->capture_default_str();
    info->callback([&] { action = [&] { runInfo(o, configLength); }; });

    bool wait = false;
    auto* id = app.add_subcommand("id", "Read an identity card, every field in UTF-8");
    id->add_flag("-w,--wait", wait, "Read each new card until interrupted");
    id->callback([&] { action = [&] { runId(o, wait); }; });

    int slot = 0;
    bool fromStdin = false;
    std::vector<std::string> apdus;
    auto* apdu = app.add_subcommand("apdu", "Reset a processor card and send APDUs");
    apdu->add_option("-s,--slot", slot, "0 contact card, 1 contactless, 2-5 security modules")
        ->check(CLI::Range(0, 5))
        ->capture_default_str();
    apdu->add_flag("-i,--stdin", fromStdin, "Read APDUs from standard input, one per line");
    apdu->add_option("apdus", apdus, "APDUs in hex");
    apdu->callback([&] { action = [&] { runApdu(o, slot, apdus, fromStdin); }; });

    MifareOptions mo;
    std::string mifareAction;
    auto* mifare = app.add_subcommand("mifare", "Mifare Classic blocks");
    // Each of read, dump and write is required, so mifareAction is always set when the mifare
    // action runs.
    mifare->require_subcommand(1);
    auto addKey = [&](CLI::App* sub) {
        sub->add_option("-k,--key", mo.key, "Key, 12 hex digits")->capture_default_str();
        sub->add_option("-t,--key-type", mo.keyType, "Key A or B")->check(CLI::IsMember({"A", "B", "a", "b"}))->capture_default_str();
    };
    auto* mRead = mifare->add_subcommand("read", "Read one block");
    addKey(mRead);
    mRead->add_option("block", mo.block, "Block number")->required();
    mRead->callback([&] { mifareAction = "read"; });
    auto* mDump = mifare->add_subcommand("dump", "Read every block of the first sectors");
    addKey(mDump);
    mDump->add_option("--sectors", mo.sectors, "Sectors read")->check(CLI::Range(1, 40))->capture_default_str();
    mDump->callback([&] { mifareAction = "dump"; });
    auto* mWrite = mifare->add_subcommand("write", "Write one block");
    addKey(mWrite);
    mWrite->add_option("block", mo.block, "Block number")->required();
    mWrite->add_option("data", mo.data, "16 bytes in hex")->required();
    mWrite->add_flag("--force", mo.force, "Allow block 0 and sector trailers");
    mWrite->callback([&] { mifareAction = "write"; });
    // mifareAction is set by the nested command and read only when the action runs.
    mifare->callback([&] { action = [&] { runMifare(o, mifareAction, mo); }; });

    MemOptions mm;
    std::string memAction;
    std::vector<std::string> typeNames;
    // --type choices come from memTypes' keys, so the parser and runMem use the same table.
    for (const auto& t : memTypes()) typeNames.push_back(t.first);
    auto* mem = app.add_subcommand("mem", "Memory cards (SLE4442, SLE4428, AT24C01A..24C16)");
    mem->require_subcommand(1);
    auto addType = [&](CLI::App* sub) {
        sub->add_option("--type", mm.type, "Card type")->required()->check(CLI::IsMember(typeNames));
        sub->add_option("--code", mm.code, "Security code in hex, presented first (4442: 3 bytes, 4428: 2)");
    };
    auto* memRead = mem->add_subcommand("read", "Read bytes");
    addType(memRead);
    memRead->add_option("offset", mm.offset, "Offset")->required();
    memRead->add_option("length", mm.length, "Length")->required();
    memRead->callback([&] { memAction = "read"; });
    auto* memDump = mem->add_subcommand("dump", "Read the whole card");
    addType(memDump);
    memDump->callback([&] { memAction = "dump"; });
    auto* memWrite = mem->add_subcommand("write", "Write bytes");
    addType(memWrite);
    memWrite->add_option("offset", mm.offset, "Offset")->required();
    memWrite->add_option("data", mm.data, "Bytes in hex")->required();
    memWrite->callback([&] { memAction = "write"; });
    mem->callback([&] { action = [&] { runMem(o, memAction, mm); }; });

    std::vector<std::string> probe;
    auto* list = app.add_subcommand("list", "USB readers and the port names that open them");
    list->add_option("--probe", probe, "Serial devices to try (at --baud)");
    list->callback([&] { action = [&] { runList(o, probe); }; });

    auto* detect = app.add_subcommand("detect", "Which seats hold a card");
    detect->callback([&] { action = [&] { runDetect(o); }; });

    int beep[3] = {1, 1, 1};
    std::vector<int> beepArgs;
    auto* beepCmd = app.add_subcommand("beep", "Sound the beeper");
    beepCmd->add_option("values", beepArgs, "The reader's three beep values (default 1 1 1)")
        ->expected(0, 3)
        ->check(CLI::Range(0, 255));
    beepCmd->callback([&] {
        // Given values replace the defaults from the front: "beep 3" gives 3 1 1.
        for (std::size_t i = 0; i < beepArgs.size(); ++i) beep[i] = beepArgs[i];
        action = [&] {
            runSimple(o, "beep", [&](int64_t h) { return ykDevBeep(h, beep[0], beep[1], beep[2]); },
                      {{"beep", {beep[0], beep[1], beep[2]}}},
                      "beep " + std::to_string(beep[0]) + " " + std::to_string(beep[1]) + " " + std::to_string(beep[2]));
        };
    });

    std::vector<int> leds;
    auto* led = app.add_subcommand("led", "Switch the LEDs (0 off, 1 on)");
    led->add_option("states", leds, "Up to four states")->required()->expected(1, 4)->check(CLI::Range(0, 1));
    led->callback([&] {
        // Missing states are filled with 0, so "led 1" switches the first LED on and the other
        // three off.
        leds.resize(4, 0);
        action = [&] {
            std::string text = "LEDs";
            for (int state : leds) text += state != 0 ? " on" : " off";
            runSimple(o, "LED", [&](int64_t h) { return ykDevLed(h, leds[0], leds[1], leds[2], leds[3]); },
                      {{"leds", leds}}, text);
        };
    });

    std::string lcdText;
    int row = 0, column = 0;
    bool clear = false;
    auto* lcd = app.add_subcommand("lcd", "Show a text on the display");
    lcd->add_option("text", lcdText, "UTF-8 text (ASCII and GB2312 characters)")->required();
    lcd->add_option("--row", row, "Text line 0-3")->check(CLI::Range(0, 3))->capture_default_str();
    lcd->add_option("--column", column, "Cell 0-15")->check(CLI::Range(0, 15))->capture_default_str();
    lcd->add_flag("--clear", clear, "Clear the display first");
    lcd->callback([&] {
        action = [&] {
            const auto show = [&](int64_t h) {
                if (clear) {
                    // A failed clear returns its code, so check reports it under "display" and the
                    // text is not shown.
                    const int rc = ykLcdClear(h, 0);
                    if (rc < 0) return rc;
                }
                return ykLcdDispInfo(h, row, column, lcdText.c_str());
            };
            runSimple(o, "display", show, {{"row", row}, {"column", column}, {"text", lcdText}, {"cleared", clear}},
                      "shown at line " + std::to_string(row) + ", cell " + std::to_string(column) + ": " + lcdText);
        };
    });

    // seconds is shared by pin, mag and qr. At most one command runs, so each sees its own
    // --timeout or the default 20.
    int seconds = 20, pinLength = 6;
    auto* pin = app.add_subcommand("pin", "Read a PIN typed on the PIN pad (in the clear)");
    pin->add_option("--timeout", seconds, "Seconds to wait")->check(CLI::Range(1, 255))->capture_default_str();
    pin->add_option("--length", pinLength, "Maximum digits")->check(CLI::Range(1, 32))->capture_default_str();
    pin->callback([&] { action = [&] { runPin(o, seconds, pinLength); }; });

    auto* mag = app.add_subcommand("mag", "Wait for a magnetic-stripe swipe");
    mag->add_option("--timeout", seconds, "Seconds to wait")->check(CLI::Range(1, 255))->capture_default_str();
    mag->callback([&] { action = [&] { runMag(o, seconds); }; });

    auto* qr = app.add_subcommand("qr", "Wait for a QR-code scan");
    qr->add_option("--timeout", seconds, "Seconds to wait")->check(CLI::Range(1, 255))->capture_default_str();
    qr->callback([&] { action = [&] { runQr(o, seconds); }; });

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help or the parse error. --help returns 0 and ends with status 0;
        // every other parse error gives 2.
        const int rc = app.exit(e);
        return rc == 0 ? kExitOk : kExitUsage;
    }
    if (app.get_subcommands().empty()) {
        std::cerr << "ykreader: a command is required (see --help)" << std::endl;
        return kExitUsage;
    }

    try {
        // Only Failure becomes an exit status and message here; the action is empty only when no
        // command was parsed, which is refused above.
        if (action) action();
    } catch (const Failure& f) {
        return report(f, o);
    }
    return kExitOk;
}
