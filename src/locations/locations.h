// Checks of the player's World of Warcraft folder and Crash Team Racing disc image.
// Pure functions of a path and of what the file system holds now; any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

// The WoW folder (never its Data subfolder) when `Data/dbc.MPQ` is a regular file in the
// path, or in its parent when the path names a folder called Data (any ASCII case). A path
// longer than the system opens is not looked into.
std::optional<std::filesystem::path> validate_wow_dir(const std::filesystem::path& path);

// Real cue sheets are a few KB; a larger one counts as unreadable, like a missing one.
inline constexpr std::size_t CUE_SHEET_LIMIT = 1u << 20;

// The disc image file for a picked .bin/.iso/.img file or .cue sheet (never the sheet).
// A sheet that is not a regular file or holds more than CUE_SHEET_LIMIT bytes is unreadable.
// A path longer than the system opens is not looked into.
std::optional<std::filesystem::path> resolve_disc(const std::filesystem::path& path);

// The data file that a cue sheet's first qualifying FILE line names, whether or not it exists;
// nothing when that name is longer than any path the system opens.
std::optional<std::filesystem::path> cue_data_file(std::string_view sheet_text,
                                                   const std::filesystem::path& sheet_path);

// The text after the last dot of the final component; nothing when the component has no
// dot, its only dot is its first character, or it is "..".
std::optional<std::string> path_extension(const std::filesystem::path& path);
