/*
 * Checks paths the player picked. validate_wow_dir accepts a WoW folder or its Data subfolder.
 * resolve_disc maps a .bin/.iso/.img file or a .cue sheet to its disc image: it reads the sheet
 * through cue_data_file and falls back to the .bin of the same name. Length checks run before any
 * file system access, so an oversized settings value is never walked.
 */
#include "locations/locations.h"

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/text.h"

namespace fs = std::filesystem;

std::optional<fs::path> validate_wow_dir(const fs::path& path) {
    // Settings may hold a value of many megabytes, and the window checks it every frame.
    if (platform::beyond_longest_path(path)) return std::nullopt;
    fs::path folder = path;
    // "C:\WoW\Data" splits into "C:\WoW" and "Data", so the check below tests
    // "C:\WoW\Data\dbc.MPQ"; any other final component leaves the path as given.
    if (auto tail = platform::split_last_component(path); tail && text::ascii_iequals(platform::display(tail->name), "Data"))
        folder = std::move(tail->parent);
    if (platform::is_regular_file(folder / "Data" / "dbc.MPQ")) return folder;
    return std::nullopt;
}

std::optional<std::string> path_extension(const fs::path& path) {
    const auto name = platform::display(path.filename());
    if (name.empty() || name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    // A dot at position 0 means no extension, so ".bin" has none, while "disc.tar.bin" gives
    // "bin".
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::optional<fs::path> cue_data_file(std::string_view sheet_text, const fs::path& sheet_path) {
    while (auto next = text::next_line(sheet_text)) {
        const auto line = text::trim(*next);
        if (!line.starts_with("FILE ")) continue;
        const auto after = line.substr(5);
        const auto open = after.find('"');
        if (open == std::string_view::npos) continue;
        auto name = after.substr(open + 1);
        // With no closing quote, the rest of the line is the name. Only the first FILE line that
        // has a quote counts, and its name is returned even when the file is missing.
        if (const auto close = name.find('"'); close != std::string_view::npos) name = name.substr(0, close);
        // The sheet is read every frame: a name that no path can hold is not made into one.
        if (platform::text_beyond_longest_path(name)) return std::nullopt;
        return platform::join_path(sheet_path.parent_path(), platform::path_from_external(name));
    }
    return std::nullopt;
}

std::optional<fs::path> resolve_disc(const fs::path& path) {
    if (platform::beyond_longest_path(path)) return std::nullopt;
    const auto ext = path_extension(path);
    if (!ext) return std::nullopt;
    if (text::ascii_iequals(*ext, "bin") || text::ascii_iequals(*ext, "iso") || text::ascii_iequals(*ext, "img")) {
        if (platform::is_regular_file(path)) return path;
        return std::nullopt;
    }
    if (!text::ascii_iequals(*ext, "cue")) return std::nullopt;

    const auto sheet = platform::read_file(path, CUE_SHEET_LIMIT);
    if (!sheet || !text::is_valid_utf8(*sheet)) return std::nullopt;
    if (auto named = cue_data_file(*sheet, path); named && platform::is_regular_file(*named)) return named;
    // When the named file is absent, "game.cue" falls back to "game.bin" beside it.
    auto fallback = path;
    fallback.replace_extension("bin");
    if (platform::is_regular_file(fallback)) return fallback;
    return std::nullopt;
}
