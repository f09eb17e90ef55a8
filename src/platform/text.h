// UTF-8 helpers shared by the settings reader, the cue sheet reader, the manifest reader
// and the converter's error rule. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 with each ill-formed sequence replaced by U+FFFD, one replacement per
// maximal subpart (the Unicode Standard's recommended practice).
std::string utf8_lossy(std::string_view bytes);

// The code point that starts at bytes[i], moving i past it; an ill-formed sequence gives
// U+FFFD and moves i past its maximal subpart, as utf8_lossy replaces it. i < bytes.size().
char32_t next_code_point(std::string_view bytes, std::size_t& i);

// Unicode White_Space: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000. U+FEFF is not white space.
bool is_white_space(char32_t c);

// The text (valid UTF-8) without leading and trailing white space.
std::string_view trim(std::string_view utf8);

// The lines of a text: each ends at a line feed, which is not part of it, together with a
// carriage return just before it. A last piece without a line feed is a line too (and keeps
// a carriage return at its end); a line feed at the very end makes no extra empty line.
// The helper walks the text in place: texts from outside may hold millions of lines, and
// a list of them would cost many times the text's own size.

// Takes the first line off the front of `rest`; nothing once `rest` is empty.
std::optional<std::string_view> next_line(std::string_view& rest);

// Folds A-Z onto a-z; every other byte stays.
std::string ascii_lower(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace text
