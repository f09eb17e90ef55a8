// Cutting texts from outside to the lines that fit: wrapping, line ends, the ellipsis,
// UTF-8 and how much of a long text is read.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/cut.h"

namespace {

// Every character one unit wide, but W three and the zero-width joiner none.
float unit_width(char32_t c) {
    if (c == U'W') return 3.0f;
    if (c == U'\u200D') return 0.0f;
    return 1.0f;
}

}  // namespace

TEST(CutToLines, WrapsAndCuts) {
    struct Case {
        std::string text;
        float width;
        int lines;
        std::string want;
    };
    const Case cases[] = {
        {"", 10, 2, ""},
        {"short", 10, 2, "short"},
        {"one two three", 7, 3, "one two\nthree"},
        {"one two three four", 7, 2, "one two\nthree\u2026"},
        // A word longer than the line is cut inside; the ellipsis takes the last place.
        {"abcdefghijkl", 5, 2, "abcde\nfghi\u2026"},
        {"one abcdefghijkl", 5, 3, "one\nabcde\nfghi\u2026"},
        // Blanks before the ellipsis go; the blank a line wraps at is not drawn.
        {"abc   defghij", 6, 1, "abc\u2026"},
        {"abc def", 3, 2, "abc\ndef"},
        // Line ends of every kind, and text left after them.
        {"a\r\nb\rc\nd", 10, 4, "a\nb\nc\nd"},
        {"a\r\nb\rc\nd", 10, 2, "a\nb\u2026"},
        {"a\n", 10, 1, "a"},
        {"\n\n\n", 10, 2, "\n\u2026"},
        // Widths come from the measure: W is three units.
        {"WWWa", 7, 2, "WW\nWa"},
        {"WWWWWWW", 7, 1, "WW\u2026"},
        // Narrower than any character: one character per line.
        {"abc", 0.5f, 5, "a\nb\nc"},
        // UTF-8: never cut inside a character; ill-formed bytes become U+FFFD.
        {"\u00e9\u00e9\u00e9\u00e9\u00e9", 3, 1, "\u00e9\u00e9\u2026"},
        {"\U0001F600\U0001F600\U0001F600", 2, 1, "\U0001F600\u2026"},
        {"a\xFF" "b\xE2\x80", 10, 1, "a\uFFFDb\uFFFD"},
        {"ab\xE2\x80\xA6", 2, 1, "a\u2026"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cut_to_lines(c.text, c.width, c.lines, unit_width), c.want) << c.text;
}

TEST(CutToLines, TheHeadOfAHugeTextIsCutAsTheWholeText) {
    const std::string pieces[] = {"x", "one two ", "\n", "\r\n", " ", "\U0001F600", "\u200D", "\xFF"};
    for (const auto& piece : pieces) {
        std::string text;
        while (text.size() <= 2 * DRAWN_TEXT_BYTES) text += piece;
        const std::string head = drawn_head(text);
        EXPECT_EQ(head.size(), DRAWN_TEXT_BYTES);
        for (const int lines : {1, 2, 16})
            for (const float width : {5.0f, 100.0f, 1e9f})
                EXPECT_EQ(cut_to_lines(head, width, lines, unit_width), cut_to_lines(text, width, lines, unit_width))
                    << piece << " " << lines << " " << width;
    }
    EXPECT_EQ(drawn_head("short"), "short");
}

TEST(CutToLines, LongTextsStayShortAndAreReadOnlyAsFarAsShown) {
    // 20,000 characters without a blank, and as many that have no width at all.
    for (const std::string piece : {"x", "\u200D"}) {
        std::string text;
        for (int k = 0; k < 20'000; ++k) text += piece;
        std::size_t measured = 0;
        const std::string cut = cut_to_lines(text, 100, 3, [&](char32_t c) {
            ++measured;
            return unit_width(c);
        });
        const auto lines = std::count(cut.begin(), cut.end(), '\n') + 1;
        EXPECT_EQ(lines, 3);
        EXPECT_TRUE(cut.ends_with("\u2026"));
        EXPECT_LE(cut.size(), 3 * MAX_LINE_CHARS * piece.size() + 2);
        EXPECT_LE(measured, 3 * (MAX_LINE_CHARS + 1) + 1);
    }
}
