/*
 * Converts bytes to hex and back, and turns the identity card's text fields into UTF-8: UTF-16
 * little-endian hex and GBK. It also renders card codes (dates, sex, nation) and ISO 7816 status
 * words as words. UTF-16 hex goes through hexDigit into 16-bit units, then surrogate pairing, then
 * appendUtf8. GBK goes through an iconv converter that is opened and closed within each call, so
 * no function keeps state between calls.
 */
#include "Text.h"

#include <iconv.h>

#include <cctype>
#include <cstdio>

namespace ykreader {

// Each byte gives two upper-case digits, high nibble first: {0x0A, 0xFF} becomes "0AFF".
std::string toHex(const unsigned char* data, std::size_t length) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0F]);
    }
    return out;
}

namespace {
// Gives the digit's value 0..15, or -1 for any other character. fromHex and looksLikeUtf16Hex
// treat -1 as failure; utf16HexToUtf8 treats it as the end of the input.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Picks the 1-, 2-, 3- or 4-byte form by the code point's range. U+4E2D takes the 3-byte branch:
// 0xE0|4, 0x80|0x38, 0x80|0x2D give E4 B8 AD.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}
}  // namespace

// Digits pair up across skipped spaces, colons and tabs, so "0A:1b" and "0A1B" both give {0x0A,
// 0x1B}. An empty or separator-only text succeeds with no bytes. `high` holds the first digit of a
// pair and is -1 when none is pending.
bool fromHex(const std::string& text, std::vector<unsigned char>& out) {
    out.clear();
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '\t') continue;
        const int d = hexDigit(c);
        if (d < 0) return false;
        if (high < 0) {
            high = d;
        } else {
            out.push_back(static_cast<unsigned char>(high << 4 | d));
            high = -1;
        }
    }
    // A digit still pending means an odd count of digits, which fails.
    return high < 0;
}

// Needs a multiple of four characters, each of them a hex digit; the empty text passes.
bool looksLikeUtf16Hex(const std::string& text) {
    if (text.size() % 4 != 0) return false;
    for (char c : text) {
        if (hexDigit(c) < 0) return false;
    }
    return true;
}

std::string utf16HexToUtf8(const std::string& hex) {
    std::vector<std::uint16_t> units;
    // Reads one unit per four digits. It stops at the first group holding a non-hex character, and
    // never reads a trailing group shorter than four.
    for (std::size_t i = 0; i + 4 <= hex.size(); i += 4) {
        const int d[4] = {hexDigit(hex[i]), hexDigit(hex[i + 1]), hexDigit(hex[i + 2]), hexDigit(hex[i + 3])};
        if (d[0] < 0 || d[1] < 0 || d[2] < 0 || d[3] < 0) break;
        // The low byte comes first: "2D4E" gives d = {2, D, 4, E} and the unit 0x4E2D.
        units.push_back(static_cast<std::uint16_t>((d[2] << 12) | (d[3] << 8) | (d[0] << 4) | d[1]));
    }
    while (!units.empty() && (units.back() == u' ' || units.back() == 0)) units.pop_back();
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::uint32_t cp = units[i];
        // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600. The low unit is then skipped.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        appendUtf8(out, cp);
    }
    return out;
}

std::string gbkToUtf8(const std::string& text) {
    iconv_t cd = iconv_open("UTF-8", "GBK");
    // When the converter cannot be opened, the text is returned unchanged.
    if (cd == reinterpret_cast<iconv_t>(-1)) return text;
    // Copied because iconv takes a non-const input pointer.
    std::string in = text;
    std::string out(text.size() * 3 + 4, '\0');
    char* inPtr = in.data();
    std::size_t inLeft = in.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    const std::size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    // Any conversion error, such as an invalid or incomplete trailing sequence, returns the
    // original text rather than a partial result.
    if (rc == static_cast<std::size_t>(-1)) return text;
    // Shrinks the buffer to the bytes iconv wrote.
    out.resize(out.size() - outLeft);
    return out;
}

std::string isoDate(const std::string& d) {
    // Only exactly eight digits are reformatted as YYYY-MM-DD; any other text passes through
    // unchanged.
    if (d.size() != 8) return d;
    for (char c : d) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return d;
    }
    return d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2);
}

std::string sexWord(const std::string& code, bool chinese) {
    // Codes "1", "2", "0" and "9" have words; any other code is returned as given.
    if (code == "1") return chinese ? "男" : "male";
    if (code == "2") return chinese ? "女" : "female";
    if (code == "0") return chinese ? "未知" : "unknown";
    if (code == "9") return chinese ? "未说明" : "unspecified";
    return code;
}

std::string nationName(const std::string& code, bool chinese) {
    struct Nation {
        const char* zh;
        const char* en;
    };
    // Ordered by nation code: entry n-1 belongs to code n, so inserting or reordering entries
    // shifts every later name.
    static const Nation nations[] = {
        {"汉", "Han"},         {"蒙古", "Mongol"},    {"回", "Hui"},          {"藏", "Tibetan"},
        {"维吾尔", "Uyghur"},  {"苗", "Miao"},        {"彝", "Yi"},           {"壮", "Zhuang"},
        {"布依", "Buyei"},     {"朝鲜", "Korean"},    {"满", "Manchu"},       {"侗", "Dong"},
        {"瑶", "Yao"},         {"白", "Bai"},         {"土家", "Tujia"},      {"哈尼", "Hani"},
        {"哈萨克", "Kazakh"},  {"傣", "Dai"},         {"黎", "Li"},           {"傈僳", "Lisu"},
        {"佤", "Va"},          {"畲", "She"},         {"高山", "Gaoshan"},    {"拉祜", "Lahu"},
        {"水", "Sui"},         {"东乡", "Dongxiang"}, {"纳西", "Nakhi"},      {"景颇", "Jingpo"},
        {"柯尔克孜", "Kyrgyz"}, {"土", "Monguor"},    {"达斡尔", "Daur"},     {"仫佬", "Mulao"},
        {"羌", "Qiang"},       {"布朗", "Blang"},     {"撒拉", "Salar"},      {"毛南", "Maonan"},
        {"仡佬", "Gelao"},     {"锡伯", "Xibe"},      {"阿昌", "Achang"},     {"普米", "Pumi"},
        {"塔吉克", "Tajik"},   {"怒", "Nu"},          {"乌孜别克", "Uzbek"},  {"俄罗斯", "Russian"},
        {"鄂温克", "Evenki"},  {"德昂", "De'ang"},    {"保安", "Bonan"},      {"裕固", "Yugur"},
        {"京", "Gin"},         {"塔塔尔", "Tatar"},   {"独龙", "Derung"},     {"鄂伦春", "Oroqen"},
        {"赫哲", "Nanai"},     {"门巴", "Monpa"},     {"珞巴", "Lhoba"},      {"基诺", "Jino"},
    };
    // Only two ASCII digits are accepted, so "1" or " 1" give the empty string; "01" is n = 1, the
    // first entry.
    if (code.size() != 2 || !std::isdigit(static_cast<unsigned char>(code[0])) ||
        !std::isdigit(static_cast<unsigned char>(code[1]))) {
        return "";
    }
    const int n = (code[0] - '0') * 10 + (code[1] - '0');
    if (n >= 1 && n <= 56) return chinese ? nations[n - 1].zh : nations[n - 1].en;
    // Codes 97 and 98 lie outside the table and are answered here; 00, 57..96 and 99 give the
    // empty string.
    if (n == 97) return chinese ? "其他" : "other";
    if (n == 98) return chinese ? "外国血统中国籍人士" : "naturalised citizen of foreign origin";
    return "";
}

// SW1 picks the family and SW2 refines some of them. For example, 63 C2 gives "verification
// failed, 2 tries left" from SW2's low nibble. 61 and 6C print SW2 as a decimal count, so 6C 10
// reads "exact length is 16". Any unlisted SW1 gives "unknown status".
std::string explainStatusWord(unsigned sw1, unsigned sw2) {
    char buf[96];
    switch (sw1) {
    case 0x90:
        return sw2 == 0 ? "success" : "success (SW2 not 00)";
    case 0x61:
        std::snprintf(buf, sizeof buf, "%u more bytes available (GET RESPONSE)", sw2);
        return buf;
    case 0x62: return sw2 == 0x83 ? "warning: selected file invalidated" : "warning: memory unchanged";
    case 0x63:
        if ((sw2 & 0xF0) == 0xC0) {
            std::snprintf(buf, sizeof buf, "verification failed, %u tries left", sw2 & 0x0F);
            return buf;
        }
        return "warning: memory changed";
    case 0x64: return "execution error, memory unchanged";
    case 0x65: return "execution error, memory changed";
    case 0x67: return "wrong length";
    case 0x68: return "function in CLA not supported";
    case 0x69:
        switch (sw2) {
        case 0x82: return "security status not satisfied";
        case 0x83: return "authentication method blocked";
        case 0x84: return "referenced data invalidated";
        case 0x85: return "conditions of use not satisfied";
        case 0x86: return "command not allowed (no current EF)";
        default: return "command not allowed";
        }
    case 0x6A:
        switch (sw2) {
        case 0x80: return "incorrect parameters in the data field";
        case 0x81: return "function not supported";
        case 0x82: return "file or application not found";
        case 0x83: return "record not found";
        case 0x84: return "not enough memory space in the file";
        case 0x86: return "incorrect parameters P1-P2";
        case 0x88: return "referenced data not found";
        default: return "wrong parameters";
        }
    case 0x6B: return "wrong parameters P1-P2";
    case 0x6C:
        std::snprintf(buf, sizeof buf, "wrong Le, exact length is %u", sw2);
        return buf;
    case 0x6D: return "instruction not supported";
    case 0x6E: return "class not supported";
    case 0x6F: return "no precise diagnosis";
    default: return "unknown status";
    }
}

}  // namespace ykreader
