// Writes the page "Result codes" of the API reference: every result code the
// library has a message for, with its English text, as a Markdown table.
// It asks the built library through getErrDescription only, so the page
// always says what the library says.
//
//   ykresultcodes OUTPUT.md
#include <ykReader.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

// ykReader.h: a 56-byte buffer holds every message.
constexpr int kMessageSize = 56;
constexpr int kEnglish = 1;
// Codes are looked at from 0 down to here; the table ends at the lowest code
// that has a message of its own.
constexpr int kLowestLookedAt = -1000;

std::string message(int code) {
    char text[kMessageSize] = {};
    getErrDescription(code, kEnglish, text);
    std::string s(text, std::find(text, text + kMessageSize, '\0'));
    while (!s.empty() && s.back() == ' ') {
        s.pop_back();
    }
    return s;
}

// Characters that Markdown or Doxygen would take as markup, escaped.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': case '@': case '&': case '$': case '#': case '<': case '>':
        case '%': case '|': case '*': case '_': case '`': case '"':
            out += '\\';
            break;
        default:
            break;
        }
        out += c;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.md\n", argv[0]);
        return 2;
    }
    // A code far outside every table gets the text that codes without a
    // message of their own share.
    const std::string fallback = message(INT_MIN);
    int lowest = 0;
    for (int code = 0; code >= kLowestLookedAt; --code) {
        if (message(code) != fallback) {
            lowest = code;
        }
    }
    if (lowest == 0 || message(0) == fallback) {
        std::fprintf(stderr, "%s: the library gave no messages for negative codes\n", argv[0]);
        return 1;
    }

    std::ofstream out(argv[1]);
    out << "# Result codes {#result_codes}\n\n"
        << "Every function returns a signed 32-bit result: 0 or a positive count on\n"
        << "success, one of the negative codes below on failure. getErrDescription()\n"
        << "gives the message of a code: English for any language but 0, Chinese\n"
        << "(UTF-8) for language 0. This table is made at build time from the\n"
        << "library's own English messages, codes 0 to " << lowest << ".\n\n"
        << "| Code | Message |\n"
        << "|-----:|:--------|\n";
    for (int code = 0; code >= lowest; --code) {
        const std::string text = message(code);
        out << "| " << code << " | "
            << (text == fallback ? "(no message of its own: \"" + escaped(text) + "\")" : escaped(text))
            << " |\n";
    }
    out << "\nAny other code gets the text \"" << escaped(fallback) << "\".\n";
    out.close();
    if (!out) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
