#include "app/panel.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>
#include <imgui.h>

#include "app/app.h"
#include "app/look.h"
#include "app/rows.h"
#include "launch/launch.h"
#include "locations/locations.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "platform/url_rules.h"
#include "settings/settings.h"
#include "shared_state/names.h"

namespace fs = std::filesystem;

RowTexts wow_row_texts(const std::optional<fs::path>& accepted_wow_dir, bool scan_finished) {
    RowTexts texts;
    if (accepted_wow_dir) texts.ready = platform::display(*accepted_wow_dir);
    texts.fallback = std::string(scan_finished ? WOW_NOT_FOUND_TEXT : LOOKING_TEXT);
    return texts;
}

RowTexts disc_row_texts(bool converter_running, bool converted_present, const std::optional<fs::path>& accepted_disc,
                        bool scan_finished) {
    RowTexts texts;
    if (converter_running)
        texts.ready = std::string(CONVERTING_TEXT);
    else if (converted_present)
        texts.ready = accepted_disc ? fmt::format("Ready, from {}", platform::display(*accepted_disc)) : "Ready";
    if (!scan_finished)
        texts.fallback = std::string(LOOKING_TEXT);
    else
        texts.fallback = std::string(accepted_disc ? DISC_WAITING_TEXT : DISC_NOT_FOUND_TEXT);
    return texts;
}

bool play_ready(const PlayFacts& facts) {
    return facts.wow_dir_accepted && facts.converted_present && !facts.converter_running && facts.game_exe_present &&
           (facts.update_finished || facts.detail_present);
}

float progress_fraction(const Progress& progress) {
    if (progress.total == 0) return 0.0f;
    return std::min(static_cast<float>(progress.done) / static_cast<float>(progress.total), 1.0f);
}

std::string progress_text(const Progress& progress) {
    return fmt::format("{:.1f} of {:.1f} MB", static_cast<double>(progress.done) / 1'000'000.0,
                       static_cast<double>(progress.total) / 1'000'000.0);
}

std::string links_base_url(const std::optional<std::string>& register_url) {
    return register_url ? *register_url : std::string(DEFAULT_REGISTER_URL);
}

std::string signup_url(std::string_view base) { return fmt::format("{}/signup", base); }
std::string help_url(std::string_view base) { return fmt::format("{}/help/", base); }
std::string discord_url(std::string_view base) { return fmt::format("{}/discord", base); }

std::string_view signup_link_text(bool account_seen) {
    return account_seen ? "Account sign-up" : "Make an account";
}

std::vector<int> share_lines(std::span<const LineClaim> claims, float spare) {
    std::vector<int> lines;
    for (const LineClaim& claim : claims) {
        int given = std::min(claim.needed, 1);
        while (given < claim.needed && claim.line_height <= spare) {
            spare -= claim.line_height;
            ++given;
        }
        lines.push_back(given);
    }
    return lines;
}

float links_leading_space(float available_width) { return std::max(available_width - 300.0f, 0.0f) / 2.0f; }

namespace {

// What the panel reads of the shared state, copied in one locked step per frame.
struct PanelCopy {
    std::string status;
    std::optional<Progress> progress;
    std::optional<std::string> detail;
    bool scan_finished = false;
    bool converter_running = false;
    std::optional<std::string> converter_error;
};

// Only the heads of the texts: a converter's message of any size costs the frame, and the
// lock that the converter thread waits for, no more than a short one.
PanelCopy copy_for_drawing(SharedState& shared) {
    auto head = [](const std::optional<std::string>& text) -> std::optional<std::string> {
        if (!text) return std::nullopt;
        return drawn_head(*text);
    };
    std::lock_guard lock(shared.mutex);
    return PanelCopy{drawn_head(shared.status), shared.progress,          head(shared.detail),
                     shared.scan_finished,      shared.converter_running, head(shared.converter_error)};
}

// Moves the cursor so that an item `width` wide sits in the middle of the area.
void centre_next(float width) {
    const float free = ImGui::GetContentRegionAvail().x - width;
    if (free > 0.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + free / 2.0f);
}

void title_label(const Fonts& fonts) {
    if (fonts.title) ImGui::PushFont(fonts.title);
    centre_next(ImGui::CalcTextSize(WINDOW_HEADING.data(), WINDOW_HEADING.data() + WINDOW_HEADING.size()).x);
    if (fonts.title) ImGui::PopFont();
    look::label(WINDOW_HEADING, fonts.title, look::ORANGE);
}

// A framed group around `content`: 6 points of inner margin on every side, the theme's
// border and corner radius, no fill, across the whole width available.
template <class Content>
void group_frame(float scale, Content&& content) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float margin = 6.0f * scale;
    const ImVec2 outer_min = ImGui::GetCursorScreenPos();
    const float outer_width = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorScreenPos(ImVec2(outer_min.x + margin, outer_min.y + margin));
    ImGui::BeginGroup();
    content(outer_width - 2.0f * margin);
    ImGui::EndGroup();
    const ImVec2 outer_max(outer_min.x + outer_width, ImGui::GetItemRectMax().y + margin);
    ImGui::GetWindowDrawList()->AddRect(outer_min, outer_max, ImGui::GetColorU32(ImGuiCol_Border),
                                        style.FrameRounding, 0, std::max(style.FrameBorderSize, 1.0f));
    ImGui::SetCursorScreenPos(outer_min);
    ImGui::Dummy(ImVec2(outer_width, outer_max.y - outer_min.y));
}

// The row's error as remembered from earlier frames, under the panel's id and the row's name.
std::optional<std::string>& remembered_row_error(LauncherApp& app, std::string_view row_name) {
    const ImGuiID key = ImGui::GetID(row_name.data(), row_name.data() + row_name.size());
    ImGuiStorage* storage = ImGui::GetStateStorage();
    int slot = storage->GetInt(key, 0);
    if (slot <= 0 || static_cast<std::size_t>(slot) > app.row_error_slots.size()) {
        app.row_error_slots.emplace_back();
        slot = static_cast<int>(app.row_error_slots.size());
        storage->SetInt(key, slot);
    }
    return app.row_error_slots[static_cast<std::size_t>(slot) - 1];
}

// A text that opens its URL in the browser when clicked, underlined while hovered.
void hyperlink(std::string_view text, const ImVec4& colour, const std::string& url) {
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    ImGui::PushID(text.data(), text.data() + text.size());
    const bool clicked = ImGui::InvisibleButton("link", size);
    ImGui::PopID();
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImU32 col = ImGui::GetColorU32(colour);
    draw->AddText(pos, col, text.data(), text.data() + text.size());
    if (hovered) {
        const float y = pos.y + size.y - 1.0f;
        draw->AddLine(ImVec2(pos.x, y), ImVec2(pos.x + size.x, y), col);
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    // Only a web page, handed on as one whole URL: the shell runs whatever else it is given
    // (a folder's signup.exe, a file: URL, a path that climbs out of a URL).
    if (clicked)
        if (const auto link = platform::web_link(url)) platform::open_url(*link);
}

void links_row(float scale, bool account_seen, const std::string& base) {
    const float leading = links_leading_space(ImGui::GetContentRegionAvail().x / scale) * scale;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + leading);
    hyperlink(signup_link_text(account_seen), account_seen ? look::link_colour() : look::ORANGE, signup_url(base));
    ImGui::SameLine();
    look::label("\u00B7", nullptr, look::text_colour());
    ImGui::SameLine();
    hyperlink("Help", look::link_colour(), help_url(base));
    ImGui::SameLine();
    look::label("\u00B7", nullptr, look::text_colour());
    ImGui::SameLine();
    hyperlink("Discord", look::link_colour(), discord_url(base));
}

// PLAY's size: its text in the PLAY font and the toolkit's padding, at least 220 × 48 points.
ImVec2 play_button_size(const Fonts& fonts, float scale) {
    const ImGuiStyle& style = ImGui::GetStyle();
    if (fonts.play) ImGui::PushFont(fonts.play);
    const ImVec2 text = ImGui::CalcTextSize(PLAY_TEXT.data(), PLAY_TEXT.data() + PLAY_TEXT.size());
    if (fonts.play) ImGui::PopFont();
    return ImVec2(std::max(text.x + 2.0f * style.FramePadding.x, 220.0f * scale),
                  std::max(text.y + 2.0f * style.FramePadding.y, 48.0f * scale));
}

void play_area(const Fonts& fonts, float scale, bool ready, LauncherApp& app, GuiContext& ctx) {
    const ImVec2 size = play_button_size(fonts, scale);
    if (fonts.play) ImGui::PushFont(fonts.play);
    centre_next(size.x);
    const ImVec4 fill = ready ? look::ORANGE : look::GREY;
    ImGui::PushStyleColor(ImGuiCol_Button, fill);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, fill);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, fill);
    ImGui::PushStyleColor(ImGuiCol_Text, look::BLACK);
    ImGui::BeginDisabled(!ready);
    const bool clicked = ImGui::Button(std::string(PLAY_TEXT).c_str(), size);
    ImGui::EndDisabled();
    ImGui::PopStyleColor(4);
    if (fonts.play) ImGui::PopFont();

    if (clicked && ready) launch_game(app, ctx);

    look::space(10.0f, scale);
    links_row(scale, app.settings.account_seen, links_base_url(app.settings.register_url));
}

// What the texts between the status line and PLAY show in this frame.
struct PanelTexts {
    std::string_view wow_status, disc_status;
    const std::optional<std::string>& wow_error;
    const std::optional<std::string>& disc_error;
    const std::optional<std::string>& converter_error;
    const std::optional<std::string>& detail;  // with its brackets
};

// How many lines each of those texts gets, so that everything from the cursor down to the
// links fits the window: the rows' status lines first, then the converter's error and the
// detail, then the rows' errors, each as many as it needs up to its limit.
struct PanelLines {
    int wow_status, disc_status, converter_error, detail, wow_error, disc_error;
};

PanelLines plan_lines(const Fonts& fonts, float scale, const PanelTexts& t) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float gap = style.ItemSpacing.y;
    const float body = ImGui::GetFontSize();
    const float small = fonts.small ? fonts.small->FontSize : body;
    const float row_width = ImGui::GetContentRegionAvail().x - 2.0f * 6.0f * scale;
    const float width = ImGui::GetContentRegionAvail().x;

    auto claim = [&](const std::optional<std::string>& text, float w, int max_lines, ImFont* font, float h) {
        return LineClaim{text ? look::lines_needed(*text, w, max_lines, font) : 0, h};
    };
    const LineClaim claims[] = {
        {look::lines_needed(t.wow_status, row_width, ROW_TEXT_LINES, fonts.small), small},
        {look::lines_needed(t.disc_status, row_width, ROW_TEXT_LINES, fonts.small), small},
        claim(t.converter_error, width, CONVERTER_ERROR_LINES, fonts.body, body),
        claim(t.detail, width, DETAIL_LINES, fonts.small, small),
        claim(t.wow_error, row_width, ROW_TEXT_LINES, fonts.small, small),
        claim(t.disc_error, row_width, ROW_TEXT_LINES, fonts.small, small),
    };

    // Everything below with each text shown at one line: the two framed rows (margins,
    // header, status line, error line) and the space between them, the converter's error,
    // the detail, the space above PLAY, PLAY, the space below it and the links.
    auto row = [&](const std::optional<std::string>& error) {
        return 12.0f * scale + ImGui::GetFrameHeight() + gap + small + (error ? gap + small : 0.0f) + gap;
    };
    const float fixed = row(t.wow_error) + 6.0f * scale + row(t.disc_error) +
                        (t.converter_error ? body + gap : 0.0f) + (t.detail ? small + gap : 0.0f) + 16.0f * scale +
                        play_button_size(fonts, scale).y + gap + 10.0f * scale + body;
    const float bottom = ImGui::GetWindowPos().y + ImGui::GetWindowHeight() - style.WindowPadding.y;
    const float spare = bottom - ImGui::GetCursorScreenPos().y - fixed;

    const std::vector<int> lines = share_lines(claims, spare);
    auto at_least_one = [](int n) { return std::max(n, 1); };
    return PanelLines{at_least_one(lines[0]), at_least_one(lines[1]), at_least_one(lines[2]),
                      at_least_one(lines[3]), at_least_one(lines[4]), at_least_one(lines[5])};
}

}  // namespace

void draw_main_panel(LauncherApp& app, bool update_finished, GuiContext& ctx) {
    const Fonts& fonts = ctx.fonts();
    const float scale = look::scale_of(fonts);
    ImGui::PushTextWrapPos(0.0f);

    look::space(8.0f, scale);
    title_label(fonts);
    look::space(10.0f, scale);

    const PanelCopy copy = copy_for_drawing(*app.shared);

    look::cut_label(copy.status, ImGui::GetContentRegionAvail().x, STATUS_LINES, fonts.body, look::MUTED);
    if (copy.progress)
        ImGui::ProgressBar(progress_fraction(*copy.progress), ImVec2(-FLT_MIN, 0.0f),
                           progress_text(*copy.progress).c_str());
    look::space(12.0f, scale);

    // The rows' texts, and the lines that every text down to PLAY gets in this frame.
    const std::optional<fs::path> accepted_wow =
        app.settings.wow_dir ? validate_wow_dir(*app.settings.wow_dir) : std::nullopt;
    const RowTexts wow = wow_row_texts(accepted_wow, copy.scan_finished);
    const bool converted = !copy.converter_running && converted_data_present(app.data_dir);
    std::optional<fs::path> accepted_disc;
    if (app.settings.ctr_disc && (copy.scan_finished || converted)) accepted_disc = resolve_disc(*app.settings.ctr_disc);
    const RowTexts disc = disc_row_texts(copy.converter_running, converted, accepted_disc, copy.scan_finished);
    // (The slots are a deque: a second slot leaves the first one's reference good.)
    std::optional<std::string>& wow_error = remembered_row_error(app, WOW_ROW_NAME);
    std::optional<std::string>& disc_error = remembered_row_error(app, DISC_ROW_NAME);
    RowView wow_view{WOW_ROW_NAME, wow.ready, wow.fallback};
    RowView disc_view{DISC_ROW_NAME, disc.ready, disc.fallback};
    const std::optional<std::string> detail =
        copy.detail ? std::optional(fmt::format("({})", *copy.detail)) : std::nullopt;
    const PanelLines lines = plan_lines(fonts, scale,
                                        PanelTexts{row_status(wow_view), row_status(disc_view), wow_error, disc_error,
                                                   copy.converter_error, detail});
    wow_view.status_lines = lines.wow_status;
    wow_view.error_lines = lines.wow_error;
    disc_view.status_lines = lines.disc_status;
    disc_view.error_lines = lines.disc_error;

    ImGui::PushID(WOW_ROW_NAME.data(), WOW_ROW_NAME.data() + WOW_ROW_NAME.size());
    group_frame(scale, [&](float width) { wow_row(width, fonts, wow_view, wow_error, app.data_dir, app.settings); });
    ImGui::PopID();
    look::space(6.0f, scale);

    ImGui::PushID(DISC_ROW_NAME.data(), DISC_ROW_NAME.data() + DISC_ROW_NAME.size());
    group_frame(scale, [&](float width) {
        disc_row(width, fonts, disc_view, disc_error, app.settings, app.data_dir, app.shared);
    });
    ImGui::PopID();

    if (copy.converter_error)
        look::cut_label(*copy.converter_error, ImGui::GetContentRegionAvail().x, lines.converter_error, fonts.body,
                        look::RED);
    if (detail)
        look::cut_label(*detail, ImGui::GetContentRegionAvail().x, lines.detail, fonts.small, look::MUTED);
    look::space(16.0f, scale);

    // PLAY reads the WoW row's test of this frame and tests the rest afresh.
    PlayFacts play;
    play.wow_dir_accepted = accepted_wow.has_value();
    play.converted_present = play.wow_dir_accepted && converted_data_present(app.data_dir);
    play.converter_running = copy.converter_running;
    play.game_exe_present = play.converted_present && !play.converter_running &&
                            platform::is_regular_file(app.game_dir / GAME_EXE);
    play.update_finished = update_finished;
    play.detail_present = copy.detail.has_value();
    play_area(fonts, scale, play_ready(play), app, ctx);

    ImGui::PopTextWrapPos();
}
