/*
 * Draws the two status rows and applies what the player picks with their Browse buttons. Each row
 * draws a tick or a cross and its name, then a Browse button pushed to the right edge, then its
 * status line and any error line, all wrapped at the row's right edge. A click opens the platform
 * picker. A chosen path goes through apply_wow_pick or apply_disc_pick, which test it, store it,
 * save the settings and set or clear the row error.
 */
#include "app/rows.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include <imgui.h>

#include "app/look.h"
#include "locations/locations.h"
#include "platform/platform.h"
#include "shared_state/names.h"

namespace fs = std::filesystem;

void apply_wow_pick(const fs::path& picked, Settings& settings, const fs::path& data_dir,
                    std::optional<std::string>& row_error) {
    // The folder that validate_wow_dir returns is what gets stored, not the raw pick.
    auto folder = validate_wow_dir(picked);
    if (!folder) {
        row_error = std::string(WOW_REFUSED_TEXT);
        return;
    }
    // Both tests come before any change, so a refused pick leaves the settings and their file as
    // they were.
    if (!path_fits_settings_line(*folder)) {
        row_error = std::string(LINE_BREAK_REFUSED_TEXT);
        return;
    }
    settings.wow_dir = std::move(*folder);
    settings.save(data_dir);
    row_error.reset();
}

void apply_disc_pick(const fs::path& picked, Settings& settings, const fs::path& data_dir, SharedState& shared,
                     std::optional<std::string>& row_error) {
    auto image = resolve_disc(picked);
    if (!image) {
        row_error = std::string(DISC_REFUSED_TEXT);
        return;
    }
    if (!path_fits_settings_line(*image)) {
        row_error = std::string(LINE_BREAK_REFUSED_TEXT);
        return;
    }
    settings.ctr_disc = std::move(*image);
    settings.save(data_dir);
    // Without the marker the data counts as missing, so the converter runs on the new image.
    std::error_code ignored;
    // The error_code overload keeps a missing marker or a failed removal from throwing.
    fs::remove(data_dir / CONVERTED_DIR / CONVERTED_MARKER, ignored);
    {
        // The converter thread writes this field under the same mutex; clearing it drops the old
        // image's error at once.
        std::lock_guard lock(shared.mutex);
        shared.converter_error.reset();
    }
    row_error.reset();
}

namespace {

// Only the picker's filter: resolve_disc still decides what is accepted.
const std::vector<std::string> DISC_EXTENSIONS = {"bin", "cue", "iso", "img"};

// The Browse button at the right end of the header line; true when it was clicked.
bool browse_button(float right_edge) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float width = ImGui::CalcTextSize(BROWSE_TEXT.data(), BROWSE_TEXT.data() + BROWSE_TEXT.size()).x +
                        style.FramePadding.x * 2.0f;
    // No gap here, so the cursor's x is where the name ends.
    ImGui::SameLine(0.0f, 0.0f);
    // The button sits flush with right_edge unless the name reaches past that point. For example,
    // with the name ending at 180, spacing 8, right_edge 400 and width 70, the result is max(188,
    // 330) = 330.
    const float x = std::max(ImGui::GetCursorPosX() + style.ItemSpacing.x, right_edge - width);
    ImGui::SetCursorPosX(x);
    return ImGui::Button(std::string(BROWSE_TEXT).c_str());
}

void browse_wow_dir(float right_edge, std::optional<std::string>& row_error, const fs::path& data_dir,
                    Settings& settings) {
    if (!browse_button(right_edge)) return;
    const auto picked = platform::pick_folder(std::string(WOW_PICKER_TITLE));
    // Without a pick, the row error and the settings stay as they were.
    if (!picked) return;
    apply_wow_pick(*picked, settings, data_dir, row_error);
}

void browse_disc(float right_edge, std::optional<std::string>& row_error, Settings& settings,
                 const fs::path& data_dir, const SharedRef& shared) {
    if (!browse_button(right_edge)) return;
    const auto picked =
        platform::pick_file(std::string(DISC_PICKER_TITLE), std::string(DISC_FILTER_NAME), DISC_EXTENSIONS);
    if (!picked) return;
    apply_disc_pick(*picked, settings, data_dir, *shared, row_error);
}

// The mark and the strong name, vertically centred on the Browse button that follows.
void row_header_start(const Fonts& fonts, const RowView& view) {
    // Lifts the text's baseline to match the framed Browse button on the same line.
    ImGui::AlignTextToFramePadding();
    if (view.ready)
        look::label("\u2714", fonts.body, look::GREEN);
    else
        look::label("\u2716", fonts.body, look::RED);
    ImGui::SameLine();
    look::label(view.name, fonts.body, look::strong_colour());
}

void row_lines(float area_width, const Fonts& fonts, const RowView& view,
               const std::optional<std::string>& row_error) {
    // Both lines wrap and are then cut to the counts the panel put in the view for this frame.
    look::cut_label(row_status(view), area_width, view.status_lines, fonts.small, look::MUTED);
    if (row_error) look::cut_label(*row_error, area_width, view.error_lines, fonts.small, look::RED);
}

// The right edge of the row's content, in window coordinates: the row spans the whole
// width of its area.
float row_right_edge(float area_width) { return ImGui::GetCursorPosX() + area_width; }

}  // namespace

void wow_row(float area_width, const Fonts& fonts, const RowView& view, std::optional<std::string>& row_error,
             const fs::path& data_dir, Settings& settings) {
    const float right = row_right_edge(area_width);
    // Browse runs before row_lines, so a refusal's error shows in this frame, while the status
    // still comes from the view worked out before the click.
    ImGui::PushTextWrapPos(right);
    row_header_start(fonts, view);
    browse_wow_dir(right, row_error, data_dir, settings);
    row_lines(area_width, fonts, view, row_error);
    ImGui::PopTextWrapPos();
}

void disc_row(float area_width, const Fonts& fonts, const RowView& view, std::optional<std::string>& row_error, Settings& settings,
              const fs::path& data_dir, const SharedRef& shared) {
    const float right = row_right_edge(area_width);
    ImGui::PushTextWrapPos(right);
    row_header_start(fonts, view);
    browse_disc(right, row_error, settings, data_dir, shared);
    row_lines(area_width, fonts, view, row_error);
    ImGui::PopTextWrapPos();
}
