#include "app/cut.h"

#include <optional>
#include <vector>

#include "platform/text.h"

namespace {

bool is_blank(char32_t c) { return c == U' ' || c == U'\t'; }

void append_utf8(std::string& out, char32_t c) {
    auto byte = [&](std::uint32_t b) { out += static_cast<char>(b); };
    const auto u = static_cast<std::uint32_t>(c);
    if (u < 0x80) {
        byte(u);
    } else if (u < 0x800) {
        byte(0xC0 | (u >> 6));
        byte(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        byte(0xE0 | (u >> 12));
        byte(0x80 | ((u >> 6) & 0x3F));
        byte(0x80 | (u & 0x3F));
    } else {
        byte(0xF0 | (u >> 18));
        byte(0x80 | ((u >> 12) & 0x3F));
        byte(0x80 | ((u >> 6) & 0x3F));
        byte(0x80 | (u & 0x3F));
    }
}

// One character placed on the line being made: where it ends in the output and in the
// text, and how far across the line it reaches.
struct Placed {
    std::size_t out_end;
    std::size_t text_end;
    float right;
    bool blank;
};

}  // namespace

std::string cut_to_lines(std::string_view text, float width, int max_lines, const CharWidth& char_width) {
    std::string out;
    std::vector<Placed> line;
    std::size_t line_start = 0;  // where the last line begins in `out`
    std::size_t i = 0;           // how far the text has been read
    for (int n = 0; n < max_lines && i < text.size(); ++n) {
        if (n > 0) out += '\n';
        line_start = out.size();
        line.clear();
        std::optional<std::size_t> last_blank;  // index into `line`
        while (i < text.size()) {
            std::size_t next = i;
            const char32_t c = text::next_code_point(text, next);
            if (c == U'\n' || c == U'\r') {
                i = next;
                if (c == U'\r' && i < text.size() && text[i] == '\n') ++i;
                break;
            }
            const float w = char_width(c);
            const float left = line.empty() ? 0.0f : line.back().right;
            if (!line.empty() && (left + w > width || line.size() == MAX_LINE_CHARS)) {
                if (is_blank(c)) {
                    i = next;  // the line wraps here; the blank is not drawn
                } else if (last_blank && *last_blank > 0) {
                    // Back to the last blank: the word that does not fit starts the next line.
                    i = line[*last_blank].text_end;
                    out.resize(line[*last_blank - 1].out_end);
                    line.resize(*last_blank);
                }
                break;
            }
            i = next;
            append_utf8(out, c);
            line.push_back(Placed{out.size(), i, left + w, is_blank(c)});
            if (is_blank(c)) last_blank = line.size() - 1;
        }
    }
    if (i < text.size()) {
        const float room = width - char_width(U'\u2026');
        while (!line.empty() && (line.back().right > room || line.size() >= MAX_LINE_CHARS || line.back().blank))
            line.pop_back();
        out.resize(line.empty() ? line_start : line.back().out_end);
        out += ELLIPSIS;
    }
    return out;
}
