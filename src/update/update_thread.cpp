/*
 * Runs one update pass and reports it through the shared state, always under `shared.mutex`. The
 * manifest is fetched first, and the entries that `needs_download` picks are split into launcher
 * and game entries. The launcher goes first: once a new launcher has been swapped in and started,
 * the pass asks to quit and stops. Game files follow with a progress total, and a failed download
 * ends the pass. Only a full pass writes the version file, migrates the stamp and checks whether
 * the converter is outdated.
 */
#include "update/update_thread.h"

#include <system_error>

#include <fmt/format.h>

#include "converter/converter.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "shared_state/names.h"

namespace fs = std::filesystem;

namespace {

fs::path stamp_path(const fs::path& data_dir) {
    return data_dir / fs::path(CONVERTED_DIR) / fs::path(CONVERTER_STAMP);
}

// Converted data counts as present only when its marker is a regular file.
bool converted_data_present(const fs::path& data_dir) {
    return platform::is_regular_file(data_dir / fs::path(CONVERTED_DIR) / fs::path(CONVERTED_MARKER));
}

}  // namespace

LauncherSplit split_launcher_entries(std::vector<FileEntry> entries) {
    LauncherSplit split;
    // Entries are moved out; each group keeps its input order, and the path comparison is exact.
    for (auto& e : entries) (e.path == LAUNCHER_ENTRY ? split.launcher : split.game).push_back(std::move(e));
    return split;
}

bool relaunch(const std::optional<fs::path>& launcher_exe) {
    if (!launcher_exe) return false;
    platform::ProcessSpec spec;
    spec.program = *launcher_exe;
    // True only when the spawn succeeded; the child is never waited for.
    return platform::spawn_detached(spec).has_value();
}

bool apply_launcher_update(const std::optional<fs::path>& launcher_exe, platform::EndGate& end_gate) {
    if (!launcher_exe) return false;
    const auto& exe = *launcher_exe;
    // ".new" is appended to the display text of the path, which is then turned back into a path.
    const fs::path fresh = platform::path_from_utf8(fmt::format("{}.new", platform::display(exe)));
    if (!platform::is_regular_file(fresh)) return false;
    // Between the two renames no launcher stands at its path: the end of the process waits
    // for the swap to be whole. Once the window has been asked to close, nothing is swapped
    // or started: the .new file waits for the next start.
    const auto hold = end_gate.hold();
    // A refused hold means the end has begun: nothing is renamed and the .new file stays.
    if (!hold) return false;
    const fs::path old = platform::path_from_utf8(fmt::format("{}.old", platform::display(exe)));
    std::error_code ec;
    fs::remove(old, ec);  // absent, or still held by an earlier launcher
    // The running launcher moves aside first, then the new one takes its path. When the end was
    // announced in between, the swap stays in place but nothing is started.
    if (platform::rename_replace(exe, old) && platform::rename_replace(fresh, exe))
        return !end_gate.announced() && relaunch(exe);
    (void)platform::rename_replace(old, exe);
    return false;
}

void write_version_file(const fs::path& data_dir, const Manifest& manifest) {
    (void)platform::replace_file(data_dir / "version.txt", manifest.version);
}

void migrate_converter_stamp(const fs::path& data_dir, const Manifest& manifest) {
    const auto stamp = stamp_path(data_dir);
    // Never overwrites an existing stamp.
    if (platform::is_regular_file(stamp) || !converted_data_present(data_dir) || !manifest.converter) return;
    write_converter_stamp(data_dir, *manifest.converter);
}

bool converter_outdated(const fs::path& data_dir, const Manifest& manifest) {
    auto stamp = platform::read_file(stamp_path(data_dir), CONVERTER_STAMP_LIMIT).value_or("");
    // Invalid UTF-8 reads as no stamp, like a missing or oversized file.
    if (!text::is_valid_utf8(stamp)) stamp.clear();
    if (!manifest.converter) return false;
    if (!converted_data_present(data_dir)) return false;
    // For example, a stamp holding "abc\n" matches a manifest converter "abc".
    return text::trim(stamp) != *manifest.converter;
}

void update_thread(UpdateJob job) { update_thread_with(std::move(job), UpdateContext{}); }

void update_thread_with(UpdateJob job, const UpdateContext& context) {
    auto& shared = *job.shared;

    auto manifest = fetch_manifest(job.base_url, context.http);
    if (!manifest) {
        std::lock_guard lock(shared.mutex);
        shared.update_finished = true;
        // No progress was set yet, so there is none to reset.
        shared.status = "The update server can't be reached; starting the version you have.";
        shared.detail = manifest.error();
        return;
    }

    std::vector<FileEntry> wanted;
    for (const auto& entry : manifest->files)
        if (needs_download(job.game_dir, entry, context)) wanted.push_back(entry);
    auto [launcher, game] = split_launcher_entries(std::move(wanted));

    if (!launcher.empty()) {
        {
            std::lock_guard lock(shared.mutex);
            shared.status = "Updating the launcher\u2026";
        }
        // A failed download or swap of the launcher is dropped; the game's files go on.
        if (download_files(job.base_url, job.game_dir, launcher, std::nullopt, context) &&
            apply_launcher_update(context.launcher_exe, *context.end_gate)) {
            // The new launcher is running, so this process quits without touching the game files
            // or the version file.
            std::lock_guard lock(shared.mutex);
            shared.quit_requested = true;
            return;
        }
    }

    if (!game.empty()) {
        std::uint64_t total = 0;
        // Entries without a `gz_size` add 0 to the total.
        for (const auto& e : game) total += e.gz_size;
        // Without the game executable, the pass is worded as a first download.
        const bool installed = platform::is_regular_file(job.game_dir / fs::path(GAME_EXE));
        {
            std::lock_guard lock(shared.mutex);
            shared.status = installed ? fmt::format("Updating to {}\u2026", manifest->version)
                                      : std::string("Downloading the game\u2026");
            shared.progress = Progress{0, total};
        }
        auto result = download_files(job.base_url, job.game_dir, game, ProgressSink{job.shared, total}, context);
        if (!result) {
            std::lock_guard lock(shared.mutex);
            shared.update_finished = true;
            shared.progress.reset();
            shared.status = fmt::format("The update failed: {}", result.error());
            shared.detail = result.error();
            return;
        }
    }

    // Reached also when the launcher update failed, since that failure is dropped.
    write_version_file(job.data_dir, *manifest);
    migrate_converter_stamp(job.data_dir, *manifest);
    // Runs after the migration, so a stamp just written from the manifest never reads as outdated.
    const bool outdated = converter_outdated(job.data_dir, *manifest);

    std::lock_guard lock(shared.mutex);
    shared.update_finished = true;
    shared.progress.reset();
    shared.status = fmt::format("Up to date ({}).", manifest->version);
    shared.conversion_needed = outdated;
}
