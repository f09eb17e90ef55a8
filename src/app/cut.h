// Cutting a text from outside the launcher (a status, an error, a path) to the few lines
// that fit a width, so that however long it is it neither pushes PLAY out of the window
// nor overflows what one ImGui draw list can index. Pure; the GUI thread measures the
// characters with its fonts.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

inline constexpr std::string_view ELLIPSIS = "\u2026";

// No line holds more characters than this, whatever their widths, so that characters the
// font draws without width cannot make a line endless. A line of the narrowest glyphs
// across the window holds fewer.
inline constexpr std::size_t MAX_LINE_CHARS = 200;

// A cut label reads at most a few lines of MAX_LINE_CHARS characters of its text, and a
// text from outside may be hundreds of megabytes: the GUI thread copies no more of it than
// this for drawing. Whatever follows the head only shows as the "…" that the head's own
// length already brings.
inline constexpr std::size_t DRAWN_TEXT_BYTES = 64 * 1024;
static_assert(DRAWN_TEXT_BYTES > 16 * 4 * (MAX_LINE_CHARS + 2), "room for sixteen lines of four-byte characters");

// The start of a text that drawing it needs: all of it when it is short.
inline std::string drawn_head(std::string_view text) { return std::string(text.substr(0, DRAWN_TEXT_BYTES)); }

// The width of one character as drawn.
using CharWidth = std::function<float(char32_t)>;

// The text as at most `max_lines` lines no wider than `width`, joined by line feeds. A line
// ends at a line end of the text (LF, CR LF or CR) or wraps: at the last blank that fits,
// which is dropped, else after the last character that fits (every line holds at least
// one). When text is left after the last line, that line gives up characters from its end
// until "…" (U+2026) fits after it, loses its trailing blanks and ends in "…". Ill-formed
// UTF-8 becomes U+FFFD. The text is read only as far as it is shown, plus one character.
std::string cut_to_lines(std::string_view text, float width, int max_lines, const CharWidth& char_width);
