// The window's content: title, status, download progress, the two status rows, the
// converter's error, the detail line, PLAY and the links. Drawn by the frame step on the
// GUI thread; the texts and rules below are pure functions that any thread may call.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared_state/shared_state.h"

class LauncherApp;
class GuiContext;

inline constexpr std::string_view WINDOW_HEADING = "Brimwheel";
inline constexpr std::string_view WOW_ROW_NAME = "World of Warcraft 1.12.1";
inline constexpr std::string_view DISC_ROW_NAME = "Crash Team Racing (US disc image)";
inline constexpr std::string_view LOOKING_TEXT = "Looking for it\u2026";
inline constexpr std::string_view WOW_NOT_FOUND_TEXT = "Not found. Pick the folder that has Data in it.";
inline constexpr std::string_view DISC_NOT_FOUND_TEXT = "Not found. Pick your .bin, .cue or .iso.";
inline constexpr std::string_view DISC_WAITING_TEXT = "Waiting for the converter to download\u2026";
inline constexpr std::string_view CONVERTING_TEXT = "Converting the kart, sounds and music from your disc\u2026";
inline constexpr std::string_view PLAY_TEXT = "PLAY";

// The most lines that the status, the converter's error and the detail take, each cut to
// fit: with all texts that can show at once long, PLAY and the links stay in the window
// (the panel gives the converter's error and the detail fewer when the rows need room).
inline constexpr int STATUS_LINES = 1;
inline constexpr int CONVERTER_ERROR_LINES = 2;
inline constexpr int DETAIL_LINES = 2;

// A text that shares the window's height with the others, PLAY and the links below them:
// how many lines it would take (none when it is not shown) and the height of one line.
struct LineClaim {
    int needed = 0;
    float line_height = 0.0f;
};

// The lines each text gets: one each that is shown, then, in the claims' order, as many
// more as it needs while the `spare` height lasts.
std::vector<int> share_lines(std::span<const LineClaim> claims, float spare);

// What a status row shows: the ready text when the thing is in place, else the fallback.
struct RowTexts {
    std::optional<std::string> ready;
    std::string fallback;
    bool operator==(const RowTexts&) const = default;
};

// The WoW row's texts from the folder that validate_wow_dir accepted (if any).
RowTexts wow_row_texts(const std::optional<std::filesystem::path>& accepted_wow_dir, bool scan_finished);

// The disc row's texts. `accepted_disc` is what resolve_disc gave for the stored image.
RowTexts disc_row_texts(bool converter_running, bool converted_present,
                        const std::optional<std::filesystem::path>& accepted_disc, bool scan_finished);

// The five terms of PLAY, in the order they are tested.
struct PlayFacts {
    bool wow_dir_accepted = false;
    bool converted_present = false;
    bool converter_running = false;
    bool game_exe_present = false;
    bool update_finished = false;
    bool detail_present = false;
};
bool play_ready(const PlayFacts& facts);

// The progress bar's fill (0 to 1) and its "{:.1f} of {:.1f} MB" text.
float progress_fraction(const Progress& progress);
std::string progress_text(const Progress& progress);

// The web site's base for the links: REGISTER_URL as it stands, or the built-in default.
std::string links_base_url(const std::optional<std::string>& register_url);
std::string signup_url(std::string_view base);
std::string help_url(std::string_view base);
std::string discord_url(std::string_view base);

std::string_view signup_link_text(bool account_seen);

// The blank space before the links: centres about 300 points of links in the width.
float links_leading_space(float available_width);

// Draws the whole panel into the current window. `update_finished` is the value that the
// frame step read in its own locked step of this frame.
void draw_main_panel(LauncherApp& app, bool update_finished, GuiContext& ctx);
