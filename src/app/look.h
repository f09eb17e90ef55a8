// The window's palette and the few drawing helpers that the panel and the rows share.
// GUI thread only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include <imgui.h>

#include "app/cut.h"
#include "startup/window_shell.h"

namespace look {

inline ImVec4 rgb(std::uint32_t hex) {
    return ImVec4(static_cast<float>((hex >> 16) & 0xFF) / 255.0f, static_cast<float>((hex >> 8) & 0xFF) / 255.0f,
                  static_cast<float>(hex & 0xFF) / 255.0f, 1.0f);
}

inline const ImVec4 ORANGE = rgb(0xFF8A1F);
inline const ImVec4 MUTED = rgb(0xA39CB4);
inline const ImVec4 RED = rgb(0xFF6B6B);
inline const ImVec4 GREEN = rgb(0x63D58A);
inline const ImVec4 GREY = rgb(0x464646);
inline const ImVec4 BLACK = rgb(0x000000);

// Points to pixels: the fonts were made at the display's scale, the body at 16 points.
inline float scale_of(const Fonts& fonts) {
    return fonts.body ? fonts.body->FontSize / 16.0f : 1.0f;
}

// A blank gap of `points` between the previous item and the next, on top of the usual
// item spacing.
inline void space(float points, float scale) {
    ImGui::Dummy(ImVec2(0.0f, points * scale - ImGui::GetStyle().ItemSpacing.y));
}

// A label of the launcher's own text in a font and colour, wrapped where the caller's wrap
// position says: the panel wraps at the window's edge, a row at its frame. Texts from
// outside go through cut_label.
inline void label(std::string_view text, ImFont* font, const ImVec4& colour) {
    if (font) ImGui::PushFont(font);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    if (font) ImGui::PopFont();
}

// A text cut to at most `max_lines` lines of `width` pixels as the font draws them.
inline std::string cut_text(std::string_view text, float width, int max_lines, ImFont* font) {
    const ImFont* measure = font ? font : ImGui::GetFont();
    return cut_to_lines(text, width, max_lines, [measure](char32_t c) {
        // ImGui draws characters beyond its 16-bit range as U+FFFD.
        return measure->GetCharAdvance(c <= IM_UNICODE_CODEPOINT_MAX ? static_cast<ImWchar>(c)
                                                                     : static_cast<ImWchar>(IM_UNICODE_CODEPOINT_INVALID));
    });
}

// How many lines of `width` the text takes, at most `max_lines`.
inline int lines_needed(std::string_view text, float width, int max_lines, ImFont* font) {
    const std::string lines = cut_text(text, width, max_lines, font);
    return 1 + static_cast<int>(std::count(lines.begin(), lines.end(), '\n'));
}

// A text from outside the launcher (a status, an error, a path), cut as cut_text does.
// However long the text, the label stays a few lines high and a few hundred glyphs big.
inline void cut_label(std::string_view text, float width, int max_lines, ImFont* font, const ImVec4& colour) {
    const std::string lines = cut_text(text, width, max_lines, font);
    ImGui::PushTextWrapPos(-1.0f);  // already cut into lines that fit
    label(lines, font, colour);
    ImGui::PopTextWrapPos();
}

// The dark theme's own colours where the palette leaves them open.
inline ImVec4 text_colour() { return ImGui::GetStyleColorVec4(ImGuiCol_Text); }
inline ImVec4 strong_colour() { return ImVec4(1.0f, 1.0f, 1.0f, 1.0f); }
inline ImVec4 link_colour() { return ImGui::GetStyleColorVec4(ImGuiCol_CheckMark); }

}  // namespace look
