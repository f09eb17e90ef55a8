// The two status rows (World of Warcraft folder, disc image) with their Browse buttons:
// drawing and the handling of a pick. GUI thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "settings/settings.h"
#include "shared_state/shared_state.h"

struct Fonts;

inline constexpr std::string_view BROWSE_TEXT = "Browse\u2026";
inline constexpr std::string_view WOW_PICKER_TITLE = "Your World of Warcraft 1.12.1 folder (the one with Data in it)";
inline constexpr std::string_view DISC_PICKER_TITLE = "Your Crash Team Racing disc image (US, SCUS-94426)";
inline constexpr std::string_view DISC_FILTER_NAME = "Disc image";
inline constexpr std::string_view WOW_REFUSED_TEXT =
    "That folder has no Data\\dbc.MPQ: it needs to be an English 1.12.1 client.";
inline constexpr std::string_view DISC_REFUSED_TEXT =
    "Pick the disc image itself: a .bin (with its .cue), a .cue or an .iso.";

// Either row's error line for a pick that passes its row's test but whose path the settings
// file cannot hold (a name with a line break in it).
inline constexpr std::string_view LINE_BREAK_REFUSED_TEXT =
    "A name in that path holds a line break: rename it and pick it again.";

// The most lines that a row's status line and its error line take, each wrapped and then
// cut: three hold a path of about 200 characters whole, its own name included. The panel
// gives them fewer when the window has no room for more.
inline constexpr int ROW_TEXT_LINES = 3;

// A folder picked for the WoW row: stores the folder that validate_wow_dir gives, saves
// the settings and clears the row error; or sets the row error when it is refused (also
// when the folder's path does not fit a settings line).
void apply_wow_pick(const std::filesystem::path& picked, Settings& settings,
                    const std::filesystem::path& data_dir, std::optional<std::string>& row_error);

// A file picked for the disc row: stores the image file that resolve_disc gives, saves the
// settings, deletes kart-data/kart.json, clears the converter's error and the row error;
// or sets the row error when it is refused (also when the image's path does not fit a
// settings line).
void apply_disc_pick(const std::filesystem::path& picked, Settings& settings,
                     const std::filesystem::path& data_dir, SharedState& shared,
                     std::optional<std::string>& row_error);

// What a row shows; the panel works the texts out, and how many lines the status line and
// the error line may take in this frame (at least one each, at most ROW_TEXT_LINES).
struct RowView {
    std::string_view name;
    const std::optional<std::string>& ready;
    std::string_view fallback;
    int status_lines = 1;
    int error_lines = 1;
};

// The status line that the row shows: the ready text when present, else the fallback.
inline std::string_view row_status(const RowView& view) {
    return view.ready ? std::string_view(*view.ready) : view.fallback;
}

// Draw a row into its group frame's content area, `area_width` wide, with its Browse
// button, which may change the settings, the settings file, the shared state and the row
// error.
void wow_row(float area_width, const Fonts& fonts, const RowView& view, std::optional<std::string>& row_error,
             const std::filesystem::path& data_dir, Settings& settings);
void disc_row(float area_width, const Fonts& fonts, const RowView& view, std::optional<std::string>& row_error,
              Settings& settings, const std::filesystem::path& data_dir, const SharedRef& shared);
