/*
 * Decodes UTF-8 strictly. decode_one checks one sequence against the well-formed byte ranges and,
 * for a bad sequence, says how many bytes to replace. Validation, lossy repair, stepping by code
 * point and trimming all walk the bytes through it, and each maximal ill-formed subpart becomes
 * one U+FFFD. Line splitting, lowercasing and case-blind comparison work byte by byte, and case
 * changes touch only A–Z.
 */
#include "platform/text.h"

#include <cstdint>
#include <utility>

namespace text {

namespace {

// Length of the well-formed sequence starting at s[i], or 0 when ill-formed. On an
// ill-formed start, `bad` gets the length of the maximal subpart to replace (at least 1).
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& cp, std::size_t& bad) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    bad = 1;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t need = 0;
    // Only the second byte's range narrows, for E0, ED, F0 and F4. This keeps out overlong forms,
    // surrogates and code points above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0Fu;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07u;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // 80–C1 and F5–FF never start a sequence.
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return 0;
        const auto b = static_cast<unsigned char>(s[i + k]);
        const unsigned char l = (k == 1) ? lo : 0x80;
        const unsigned char h = (k == 1) ? hi : 0xBF;
        if (b < l || b > h) return 0;
        cp = (cp << 6) | (b & 0x3Fu);
        // For E2 82 41, the byte 41 fails at k = 2, so bad is 2: one U+FFFD replaces E2 82, and 41
        // is decoded next.
        bad = k + 1;
    }
    return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp;
        std::size_t bad;
        const auto n = decode_one(bytes, i, cp, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp;
        std::size_t bad;
        const auto n = decode_one(bytes, i, cp, bad);
        if (n == 0) {
            // bad is at least 1, so the loop always advances.
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

char32_t next_code_point(std::string_view bytes, std::size_t& i) {
    char32_t cp;
    std::size_t bad;
    const auto n = decode_one(bytes, i, cp, bad);
    if (n == 0) {
        i += bad;
        return U'\uFFFD';
    }
    i += n;
    return cp;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view s) {
    // Leading.
    std::size_t begin = 0;
    while (begin < s.size()) {
        char32_t cp;
        std::size_t bad;
        const auto n = decode_one(s, begin, cp, bad);
        if (n == 0 || !is_white_space(cp)) break;
        begin += n;
    }
    // Trailing: step back to the start of each code point.
    std::size_t end = s.size();
    while (end > begin) {
        // Steps back over continuation bytes, not past begin, to where the last code point could
        // start; a bad or short sequence there stops the trim.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        char32_t cp;
        std::size_t bad;
        const auto n = decode_one(s, start, cp, bad);
        if (n == 0 || start + n != end || !is_white_space(cp)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

std::optional<std::string_view> next_line(std::string_view& rest) {
    if (rest.empty()) return std::nullopt;
    const auto lf = rest.find('\n');
    // Without a newline the rest is the last line. A text ending in '\n' gives no empty last line,
    // since rest is then empty.
    if (lf == std::string_view::npos) return std::exchange(rest, std::string_view());
    std::string_view line = rest.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    rest.remove_prefix(lf + 1);
    return line;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Sizes are compared first, so lowercasing is skipped when the lengths differ.
bool ascii_iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

}  // namespace text
