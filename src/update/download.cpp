/*
 * Downloads the manifest's files into the game folder. Each entry's destination comes from
 * entry_target, which refuses paths that leave the game folder and sends the launcher's entry to
 * the running launcher's path. The file at "{base_url}/{gz}" is fetched through one shared
 * HttpClient and unpacked by GzipReader, which reads through ProgressReader. The unpacked data
 * goes into "{target}.download", is checked against the entry's SHA-256 and is then renamed into
 * place. The `done` counter runs across all entries, so progress grows over the whole list against
 * ProgressSink::total; needs_download compares digests through the same entry_target.
 */
#include "update/download.h"

#include <array>
#include <system_error>

#include <fmt/format.h>

#include "digest/digest.h"
#include "platform/text.h"
#include "shared_state/names.h"

namespace fs = std::filesystem;

namespace {

// The copy moves unpacked data to the file in blocks of this size at most.
constexpr std::size_t WRITE_BLOCK = 8192;

// A case-insensitive suffix test: "Game.EXE" is true, while "exe" is false because it is shorter
// than four characters.
bool is_program_name(std::string_view name) {
    return name.size() >= 4 && text::ascii_iequals(name.substr(name.size() - 4), ".exe");
}

// A failed removal is ignored: the next attempt truncates the file anyway.
void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

std::expected<void, std::string> download_one(HttpClient& client, const std::string& base_url,
                                              const fs::path& game_dir, const FileEntry& entry,
                                              std::uint64_t& done, const ProgressSink* sink,
                                              const UpdateContext& context) {
    // For LAUNCHER_ENTRY this can be the running launcher's own path rather than a path inside
    // game_dir.
    auto target = entry_target(game_dir, entry, context.launcher_exe);
    if (!target) return std::unexpected(target.error());

    if (target->has_parent_path())
        if (auto made = platform::create_folders(target->parent_path()); !made) return std::unexpected(made.error());
    const std::string target_text = platform::display(*target);
    // The temporary file sits beside its target, so "data/a.pak" is written as
    // "data/a.pak.download" and the rename stays within one folder.
    const fs::path temporary = platform::path_from_utf8(fmt::format("{}.download", target_text));
    const std::string url = fmt::format("{}/{}", base_url, entry.gz);

    auto response = client.get(url);
    if (!response) return std::unexpected(fmt::format("{}: {}", entry.path, response.error()));
    // The order of wrapping matters: GzipReader pulls from ProgressReader, so the counted bytes
    // are the compressed ones that ProgressSink::total sums. The GzipReader constructor already
    // reads the gzip header, so those bytes are counted before the loop starts.
    ProgressReader counted(*response, done, sink);
    GzipReader unpacked(counted);

    auto file = platform::FileWriter::create(temporary);
    if (!file) return std::unexpected(file.error());
    // Nothing uses a partial file (every attempt starts from the beginning), and one left
    // behind on a full disk would keep it full.
    const auto failed = [&](const std::string& error) {
        (void)file->close();
        remove_quietly(temporary);
        return std::unexpected(fmt::format("{}: {}", entry.path, error));
    };
    std::array<char, WRITE_BLOCK> block;
    for (;;) {
        auto n = unpacked.read(block);
        if (!n) return failed(n.error());
        // Zero comes back only after the gzip trailer has been read and checked.
        if (*n == 0) break;
        if (auto w = file->write(std::string_view(block.data(), *n)); !w) return failed(w.error());
    }
    // The file is closed before hashing so that sha256_file reads the complete data.
    if (auto closed = file->close(); !closed) return failed(closed.error());

    // A digest that cannot be computed counts as damage, the same as a mismatch, and either way
    // the temporary file is removed.
    const auto digest = sha256_file(temporary);
    if (!digest || *digest != entry.sha256) {
        remove_quietly(temporary);
        return std::unexpected(fmt::format("the download of {} is damaged; try again", entry.path));
    }

    const bool is_launcher = entry.path == LAUNCHER_ENTRY;
    // The launcher's entry lands beside the running launcher as "{target}.new" instead of
    // replacing it, so "/x/launcher" becomes "/x/launcher.new".
    const fs::path final_path = is_launcher ? platform::path_from_utf8(fmt::format("{}.new", target_text)) : *target;
    // The executable mark is set on the temporary file, so the file already has it when it appears
    // under its final name.
    if (is_launcher || is_program_name(platform::display(final_path.filename()))) platform::make_executable(temporary);
    if (auto renamed = platform::rename_replace(temporary, final_path); !renamed)
        return std::unexpected(fmt::format("{}: {}", entry.path, renamed.error()));
    return {};
}

}  // namespace

void ProgressSink::report(std::uint64_t count) const {
    std::lock_guard lock(shared->mutex);
    shared->progress = Progress{count, total};
}

// Errors pass through without being counted. `done_` refers to download_files' counter, so the
// count keeps growing across entries.
std::expected<std::size_t, std::string> ProgressReader::read(std::span<char> buffer) {
    auto n = inner_.read(buffer);
    if (!n) return n;
    done_ += *n;
    if (sink_) sink_->report(done_);
    return n;
}

// The path is split on both '/' and '\'. For example, "a/../b" is refused for its "..", and "./"
// is refused because its parts, "." and "", name nothing.
bool leaves_game_folder(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.front() == '\\') return true;
    // The system ends a name at a NUL byte, so the rest could name another file.
    if (path.find('\0') != std::string_view::npos) return true;
    const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // This refuses drive-relative forms such as "C:foo" as well as "C:/foo".
    if (path.size() >= 2 && is_letter(path[0]) && path[1] == ':') return true;
    bool names_something = false;
    std::size_t start = 0;
    // Using `<=` lets a trailing separator yield a final empty part instead of skipping it.
    while (start <= path.size()) {
        const auto end = path.find_first_of("/\\", start);
        const auto part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part == "..") return true;
        if (!part.empty() && part != ".") names_something = true;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return !names_something;
}

std::expected<fs::path, std::string> entry_target(const fs::path& game_dir, const FileEntry& entry,
                                                  const std::optional<fs::path>& launcher_exe) {
    // This path skips the folder check; without a known launcher path, the entry is joined under
    // game_dir like any other entry.
    if (entry.path == LAUNCHER_ENTRY && launcher_exe) return *launcher_exe;
    if (leaves_game_folder(entry.path))
        return std::unexpected(fmt::format("{}: the path leaves the game folder", entry.path));
    return platform::join_path(game_dir, platform::path_from_external(entry.path));
}

bool needs_download(const fs::path& game_dir, const FileEntry& entry, const UpdateContext& context) {
    const auto target = entry_target(game_dir, entry, context.launcher_exe);
    // A refused path counts as needing a download, so the error surfaces when download_one calls
    // entry_target again.
    if (!target) return true;
    const auto digest = sha256_file(*target);
    return !digest || *digest != entry.sha256;
}

std::expected<void, std::string> download_files(const std::string& base_url, const fs::path& game_dir,
                                                const std::vector<FileEntry>& entries,
                                                const std::optional<ProgressSink>& sink,
                                                const UpdateContext& context) {
    HttpClient client(context.http);
    std::uint64_t done = 0;
    const ProgressSink* reporting = sink ? &*sink : nullptr;
    for (const auto& entry : entries) {
        // Reporting before each entry and once after the loop makes the count reach its final
        // value even when the last read reported nothing new; the first failure returns at once
        // and leaves earlier files in place.
        if (reporting) reporting->report(done);
        if (auto result = download_one(client, base_url, game_dir, entry, done, reporting, context); !result)
            return result;
    }
    if (reporting) reporting->report(done);
    return {};
}
