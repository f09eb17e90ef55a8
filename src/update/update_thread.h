// The update thread: brings the game folder and the launcher itself up to date once per
// start and reports through the shared state.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shared_state/shared_state.h"
#include "update/download.h"
#include "update/manifest.h"

struct UpdateJob {
    std::string base_url;  // without trailing '/'
    std::filesystem::path game_dir;
    std::filesystem::path data_dir;
    SharedRef shared;
};

void update_thread(UpdateJob job);

// The same run with its surroundings given: the launcher's path and the HTTP settings.
void update_thread_with(UpdateJob job, const UpdateContext& context);

struct LauncherSplit {
    std::vector<FileEntry> launcher;  // entries whose path is exactly LAUNCHER_ENTRY
    std::vector<FileEntry> game;      // all others, in their order
};
LauncherSplit split_launcher_entries(std::vector<FileEntry> entries);

// Swaps "{exe}.new" in for the running launcher (keeping it as "{exe}.old", rolled back
// when a rename fails) and starts it. True when the new launcher has been started. The swap
// holds off the end of the process at `end_gate`; once the end is announced, it neither
// starts nor is followed by the start.
bool apply_launcher_update(const std::optional<std::filesystem::path>& launcher_exe,
                           platform::EndGate& end_gate = platform::process_end_gate());

// Starts the launcher at its path without arguments and without waiting for it.
bool relaunch(const std::optional<std::filesystem::path>& launcher_exe);

// "version.txt" in the data folder: the manifest's version, no line end. Errors ignored.
void write_version_file(const std::filesystem::path& data_dir, const Manifest& manifest);

// Writes the manifest's converter into a missing converter stamp when converted data is
// present. Errors ignored.
void migrate_converter_stamp(const std::filesystem::path& data_dir, const Manifest& manifest);

// A real stamp is a SHA-256 in 64 hexadecimal digits; a larger file counts as no stamp, so
// that a huge one never fills memory at every start.
inline constexpr std::size_t CONVERTER_STAMP_LIMIT = 4096;

// True when the manifest names a converter, converted data is present, and the stamp's
// trimmed text differs from the manifest's value. A stamp that is missing, unreadable, not
// UTF-8 or larger than CONVERTER_STAMP_LIMIT reads as the empty text.
bool converter_outdated(const std::filesystem::path& data_dir, const Manifest& manifest);
