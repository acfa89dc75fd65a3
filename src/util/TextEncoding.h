#pragma once
#include <string>

namespace yk::util {

// Conversions through the C library's iconv. Any failure (converter not
// available, invalid input) gives an empty result. Results end at their
// first NUL.
std::string utf8ToGbk(const std::string& utf8);
std::u32string utf8ToUtf32(const std::string& utf8);
std::string utf32ToUtf8(const std::u32string& text);
std::u16string gb2312ToUtf16(const std::string& gb2312);
std::string utf16ToUtf8(const std::u16string& text);

}  // namespace yk::util
