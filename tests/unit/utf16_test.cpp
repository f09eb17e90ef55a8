/*
 * Checks the UTF-8 and UTF-16 conversions in text: a lossless round trip through one-, two-,
 * three- and four-byte characters, the last needing a surrogate pair, and U+FFFD in place of
 * ill-formed input in either direction.
 */
#include <gtest/gtest.h>

#include "platform/utf16.h"

TEST(Utf16, RoundTripsEveryPlane) {
    const std::string utf8 = "a\xC3\xA9\xE2\x80\xA6\xF0\x9F\x8F\x81z";  // a é … 🏁 z
    const std::u16string utf16 = u"a\u00E9\u2026\U0001F3C1z";
    EXPECT_EQ(text::utf8_to_utf16(utf8), utf16);
    EXPECT_EQ(text::utf16_to_utf8(utf16), utf8);
}

// Each unpaired surrogate becomes one U+FFFD (EF BF BD). Only a high surrogate followed by a low
// one forms a character, here U+1F3C1 (F0 9F 8F 81).
TEST(Utf16, UnpairedSurrogatesBecomeReplacementCharacters) {
    struct Case {
        std::u16string in;
        std::string out;
    };
    const Case cases[] = {
        {std::u16string{u'a', char16_t(0xD800), u'b'}, "a\xEF\xBF\xBD" "b"},
        {std::u16string{char16_t(0xDC00), char16_t(0xD83C)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        // A low surrogate before its high one pairs with nothing.
        {std::u16string{char16_t(0xDFC1), char16_t(0xD83C), char16_t(0xDFC1)}, "\xEF\xBF\xBD\xF0\x9F\x8F\x81"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::utf16_to_utf8(c.in), c.out);
}

TEST(Utf16, IllFormedUtf8BecomesReplacementCharacters) {
    // The stray 0xFF and the cut-off three-byte sequence E2 80 at the end each give a single
    // U+FFFD.
    EXPECT_EQ(text::utf8_to_utf16("a\xFF" "b\xE2\x80"), (std::u16string{u'a', 0xFFFD, u'b', 0xFFFD}));
}
