/*
 * Checks the text converters between UTF-8, GBK/GB2312, UTF-16 and UTF-32 against fixed byte
 * sequences and through round trips. It also checks two rules that every converter shares. Input
 * that cannot be decoded or encoded gives an empty result, never a partial one. Each result stops
 * at the first NUL of its input.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/TextEncoding.h"

using namespace yk::util;

namespace {

const std::string kZhongWenUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";  // two CJK characters
// The GBK bytes of the same two characters as kZhongWenUtf8, taking two bytes per character where
// UTF-8 takes three.
const std::string kZhongWenGbk = "\xD6\xD0\xCE\xC4";

TEST(TextEncoding, Utf8ToGbkKnownBytes) {
    EXPECT_EQ(utf8ToGbk(kZhongWenUtf8), kZhongWenGbk);
    // ASCII bytes on either side of the converted characters pass through unchanged.
    EXPECT_EQ(utf8ToGbk("A" + kZhongWenUtf8 + "1"), "A" + kZhongWenGbk + "1");
    EXPECT_EQ(utf8ToGbk(""), "");
}

TEST(TextEncoding, WideConversionsKnownValuesAndRoundTrips) {
    const std::u32string wide = utf8ToUtf32("a" + kZhongWenUtf8);
    EXPECT_EQ(wide, (std::u32string{U'a', char32_t{0x4E2D}, char32_t{0x6587}}));
    EXPECT_EQ(utf32ToUtf8(wide), "a" + kZhongWenUtf8);

    // A character outside the basic plane needs four UTF-8 bytes.
    const std::string emoji = "\xF0\x9F\x98\x80";
    EXPECT_EQ(utf8ToUtf32(emoji), std::u32string(1, char32_t{0x1F600}));
    EXPECT_EQ(utf32ToUtf8(std::u32string(1, char32_t{0x1F600})), emoji);

    const std::u16string utf16 = gb2312ToUtf16("x" + kZhongWenGbk);
    EXPECT_EQ(utf16, (std::u16string{u'x', char16_t{0x4E2D}, char16_t{0x6587}}));
    EXPECT_EQ(utf16ToUtf8(utf16), "x" + kZhongWenUtf8);
    // Surrogate pair to UTF-8.
    EXPECT_EQ(utf16ToUtf8(std::u16string{char16_t{0xD83D}, char16_t{0xDE00}}), emoji);
}

// A valid prefix such as "ok" before the bad bytes still gives an empty result, not the prefix.
TEST(TextEncoding, RejectedInputGivesEmptyResult) {
    EXPECT_EQ(utf8ToGbk("ok\xFF\xFE"), "");             // not UTF-8
    EXPECT_EQ(utf8ToGbk("ok\xE4\xB8"), "");             // sequence cut short
    EXPECT_EQ(utf8ToGbk("\xF0\x9F\x98\x80"), "");       // no GBK form
    EXPECT_EQ(utf8ToUtf32("ok\xC0"), U"");
    EXPECT_EQ(utf32ToUtf8(std::u32string{U'o', char32_t{0x110000}}), "");
    EXPECT_EQ(gb2312ToUtf16("ok\xD6"), u"");            // half a character
    EXPECT_EQ(utf16ToUtf8(std::u16string{u'o', char16_t{0xD800}}), "");  // lone surrogate
}

// The length constructor keeps all five bytes, including the NUL and the "cd" after it, so each
// converter is shown to stop at the NUL rather than at the string's size.
TEST(TextEncoding, ResultEndsAtFirstNul) {
    const std::string withNul("ab\0" "cd", 5);
    EXPECT_EQ(utf8ToGbk(withNul), "ab");
    EXPECT_EQ(utf8ToUtf32(withNul), U"ab");
    EXPECT_EQ(utf32ToUtf8(std::u32string(U"ab\0cd", 5)), "ab");
    EXPECT_EQ(gb2312ToUtf16(withNul), u"ab");
    EXPECT_EQ(utf16ToUtf8(std::u16string(u"ab\0cd", 5)), "ab");
}

}  // namespace
