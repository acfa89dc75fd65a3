#include "util/TextEncoding.h"

#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace yk::util {

namespace {

// Owns one iconv conversion descriptor.
class IconvHandle {
public:
    IconvHandle(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~IconvHandle() {
        if (valid()) iconv_close(cd_);
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;

    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// Converts all of the input into an output area of outRoom bytes. Any
// failure (no converter, a rejected or incomplete sequence, no room left)
// gives nothing.
std::optional<std::vector<char>> convert(const char* to, const char* from, const char* in,
                                         std::size_t inBytes, std::size_t outRoom) {
    IconvHandle cd(to, from);
    if (!cd.valid()) return std::nullopt;

    std::vector<char> out(outRoom);
    char* inPtr = const_cast<char*>(in);  // iconv's interface is not const-correct
    std::size_t inLeft = inBytes;
    char* outPtr = out.data();
    std::size_t outLeft = out.size();

    if (iconv(cd.get(), inBytes ? &inPtr : nullptr, &inLeft, &outPtr, &outLeft) ==
        static_cast<std::size_t>(-1)) {
        return std::nullopt;
    }
    // Let a stateful target write its closing shift sequence.
    if (iconv(cd.get(), nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
        return std::nullopt;
    }
    out.resize(out.size() - outLeft);
    return out;
}

// Narrow result: bytes up to the first NUL.
std::string narrowUntilNul(const std::vector<char>& raw) {
    std::string text;
    for (char c : raw) {
        if (c == '\0') break;
        text.push_back(c);
    }
    return text;
}

// Little-endian code units of `unit` bytes each, up to the first zero unit.
template <typename CharT>
std::basic_string<CharT> unitsUntilNul(const std::vector<char>& raw) {
    constexpr std::size_t unit = sizeof(CharT);
    std::basic_string<CharT> text;
    for (std::size_t i = 0; i + unit <= raw.size(); i += unit) {
        std::uint32_t v = 0;
        for (std::size_t b = 0; b < unit; ++b) {
            v |= static_cast<std::uint32_t>(static_cast<unsigned char>(raw[i + b])) << (8 * b);
        }
        if (v == 0) break;
        text.push_back(static_cast<CharT>(v));
    }
    return text;
}

// Serialises wide code units as little-endian bytes for iconv.
template <typename CharT>
std::vector<char> unitsToBytes(const std::basic_string<CharT>& text) {
    constexpr std::size_t unit = sizeof(CharT);
    std::vector<char> raw;
    raw.reserve(text.size() * unit);
    for (CharT ch : text) {
        const auto v = static_cast<std::uint32_t>(ch);
        for (std::size_t b = 0; b < unit; ++b) {
            raw.push_back(static_cast<char>((v >> (8 * b)) & 0xFF));
        }
    }
    return raw;
}

}  // namespace

std::string utf8ToGbk(const std::string& utf8) {
    auto out = convert("GBK", "UTF-8", utf8.data(), utf8.size(), 2 * utf8.size() + 1);
    return out ? narrowUntilNul(*out) : std::string();
}

std::u32string utf8ToUtf32(const std::string& utf8) {
    auto out = convert("UTF-32LE", "UTF-8", utf8.data(), utf8.size(),
                       4 * utf8.size() * sizeof(char32_t));
    return out ? unitsUntilNul<char32_t>(*out) : std::u32string();
}

std::string utf32ToUtf8(const std::u32string& text) {
    const std::vector<char> raw = unitsToBytes(text);
    auto out = convert("UTF-8", "UTF-32LE", raw.data(), raw.size(), 6 * text.size() + 1);
    return out ? narrowUntilNul(*out) : std::string();
}

std::u16string gb2312ToUtf16(const std::string& gb2312) {
    auto out = convert("UTF-16LE", "GB2312", gb2312.data(), gb2312.size(), 4 * gb2312.size());
    return out ? unitsUntilNul<char16_t>(*out) : std::u16string();
}

std::string utf16ToUtf8(const std::u16string& text) {
    const std::vector<char> raw = unitsToBytes(text);
    auto out = convert("UTF-8", "UTF-16LE", raw.data(), raw.size(), 6 * text.size() + 1);
    return out ? narrowUntilNul(*out) : std::string();
}

}  // namespace yk::util
