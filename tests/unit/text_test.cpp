/*
 * Pins down the byte-level text helpers: lossy UTF-8 repair and its validity check, stepping one
 * code point at a time, Unicode trimming, and line splitting that consumes its input view.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

#include "platform/text.h"

TEST(Utf8Lossy, ReplacesEachMaximalSubpartOnce) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"a\xC3\xA9z", "a\xC3\xA9z"},
        {"a\xFFz", "a\xEF\xBF\xBDz"},
        // A truncated three-byte sequence is one maximal subpart.
        {"a\xE2\x80z", "a\xEF\xBF\xBDz"},
        // Surrogates and overlongs are ill-formed byte by byte.
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::utf8_lossy(c.in), c.out) << c.in;
        // A string is valid exactly when repair leaves it unchanged, so each case checks the two
        // helpers against each other.
        EXPECT_EQ(text::is_valid_utf8(c.in), c.in == c.out) << c.in;
    }
}

// The bytes decode as a, é, one U+FFFD for the truncated E2 80, z, one U+FFFD for FF, then the
// four-byte U+1F600. That makes six code points, with one replacement wherever utf8_lossy would
// put one.
TEST(NextCodePoint, StepsOverWhatUtf8LossyReplaces) {
    const std::string bytes = "a\xC3\xA9\xE2\x80z\xFF\xF0\x9F\x98\x80";
    std::vector<char32_t> got;
    for (std::size_t i = 0; i < bytes.size();) got.push_back(text::next_code_point(bytes, i));
    EXPECT_EQ(got, (std::vector<char32_t>{U'a', U'\u00E9', U'\uFFFD', U'z', U'\uFFFD', U'\U0001F600'}));
}

TEST(Trim, RemovesUnicodeWhiteSpaceButNotByteOrderMark) {
    EXPECT_EQ(text::trim(" \t\xC2\xA0x y\xE3\x80\x80\r\n"), "x y");
    EXPECT_EQ(text::trim("\xEF\xBB\xBFkey "), "\xEF\xBB\xBFkey");
    EXPECT_EQ(text::trim("\xE2\x80\x8B"), "\xE2\x80\x8B");  // zero width space is not White_Space
    EXPECT_EQ(text::trim("   "), "");
}

namespace {

// next_line shortens s past each line it returns and yields nothing once s is used up, which is
// what ends this loop.
std::vector<std::string_view> all_lines(std::string_view s) {
    std::vector<std::string_view> lines;
    while (auto line = text::next_line(s)) lines.push_back(*line);
    return lines;
}

}  // namespace

// In "x\r\r\n\r" only the CR directly before the LF goes with it, which leaves "x\r". The lone
// "\r" after the LF becomes a last line.
TEST(Lines, EndAtLineFeedsWithTheirCarriageReturns) {
    using Lines = std::vector<std::string_view>;
    struct Case {
        std::string_view in;
        Lines out;
    };
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\rb\r", {"a\rb\r"}},  // carriage returns alone end no line; the last piece keeps its CR
        {"\n", {""}},
        {"\n\n\r\n", {"", "", ""}},
        {"x\r\r\n\r", {"x\r", "\r"}},
    };
    for (const auto& c : cases) EXPECT_EQ(all_lines(c.in), c.out) << c.in;
}
