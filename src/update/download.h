// Moves the manifest's files onto the disk: the check whether an entry needs fetching,
// and the download of a list of entries (gzip unpacked into "{}.download", SHA-256 checked,
// renamed into place), with the compressed byte count reported into the shared state.
// Update thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "shared_state/shared_state.h"
#include "update/gzip.h"
#include "update/http_client.h"
#include "update/manifest.h"

// What the updater takes from its surroundings: the running launcher's path, taken once
// before anything is swapped, the HTTP client's settings and the gate at the end of the
// process. Tests replace them.
struct UpdateContext {
    std::optional<std::filesystem::path> launcher_exe = platform::current_exe();
    HttpSettings http;
    platform::EndGate* end_gate = &platform::process_end_gate();
};

// Where progress goes when reporting is on.
struct ProgressSink {
    SharedRef shared;
    std::uint64_t total = 0;  // the sum of gz_size over the call's entries

    // One locked step: progress = (count, total).
    void report(std::uint64_t count) const;
};

// Counts the compressed bytes of a response body as the gzip decoder pulls them, into the
// call's running count, and reports after every successful read when reporting is on.
class ProgressReader : public ByteSource {
public:
    ProgressReader(ByteSource& inner, std::uint64_t& done, const ProgressSink* sink)
        : inner_(inner), done_(done), sink_(sink) {}
    std::expected<std::size_t, std::string> read(std::span<char> buffer) override;

private:
    ByteSource& inner_;
    std::uint64_t& done_;
    const ProgressSink* sink_;
};

// True when a manifest path could reach outside the game folder: empty or naming no file,
// absolute, with a drive letter, with a ".." folder ('/' and '\' both separate), or
// holding a NUL byte, where the system would end the name early.
bool leaves_game_folder(std::string_view manifest_path);

// The destination of an entry: the running launcher for LAUNCHER_ENTRY (the game folder
// when its path is unknown), otherwise the game folder joined with the entry's path.
// A path that leaves the game folder is refused with its error text.
std::expected<std::filesystem::path, std::string> entry_target(
    const std::filesystem::path& game_dir, const FileEntry& entry,
    const std::optional<std::filesystem::path>& launcher_exe);

// True when the destination is missing, unreadable or has another SHA-256 than the entry.
bool needs_download(const std::filesystem::path& game_dir, const FileEntry& entry,
                    const UpdateContext& context = {});

// Downloads the entries in order with one HTTP client, stopping at the first failure and
// returning its ready-made text. The launcher's own entry lands as "{}.new" beside it.
std::expected<void, std::string> download_files(const std::string& base_url,
                                                const std::filesystem::path& game_dir,
                                                const std::vector<FileEntry>& entries,
                                                const std::optional<ProgressSink>& sink,
                                                const UpdateContext& context = {});
