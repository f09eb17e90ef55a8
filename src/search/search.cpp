/*
 * Looks for a game folder and for disc image files by walking one ordered list of candidate
 * folders. The list is built from a root, its parent and subfolders, the profile's named folders,
 * and the top-level and program folders of each drive. `find_wow_dir` takes the first candidate
 * that validates and fits a settings line. `disc_image_files` lists every candidate for large
 * files with a disc extension, removing duplicates by path components, and `choose_disc_image`
 * prefers a name containing a disc term. `run_scan` runs the requested searches and publishes both
 * results, with the finished flag, under the job's shared mutex.
 */
#include "search/search.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "locations/locations.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "settings/settings.h"

namespace fs = std::filesystem;

namespace {

// A file or folder name as folded text: invalid sequences replaced, A-Z folded onto a-z.
std::string folded_name(const fs::path& name) {
    return text::ascii_lower(platform::display(name));
}

// The path's components as compared: repeated and trailing separators and inner "."
// components make no difference; every name is kept exactly as spelled.
std::vector<fs::path::string_type> components(const fs::path& path) {
    std::vector<fs::path::string_type> out;
    for (const auto& part : path) {
        const auto& s = part.native();
        // Empty parts, such as those from trailing or doubled separators, are dropped, and so is a
        // "." after the first component. Thus "a/./b/" and "a/b" compare equal, while a leading
        // "." is kept.
        if (s.empty() || (s.size() == 1 && s[0] == '.' && !out.empty())) continue;
        out.push_back(s);
    }
    return out;
}

bool is_skipped_top_folder(const fs::path& name) {
    const auto folded = folded_name(name);
    return folded == "windows" || folded == "programdata" || folded.starts_with('$');
}

// The folders inside `folder` with their entry names, in listing order.
std::vector<std::pair<fs::path, fs::path>> named_subfolders(const fs::path& folder) {
    std::vector<std::pair<fs::path, fs::path>> out;
    const auto entries = platform::list_folder(folder);
    // A folder that cannot be listed contributes no subfolders rather than failing the search.
    if (!entries) return out;
    for (const auto& entry : *entries) {
        fs::path path = folder / entry.name;
        if (platform::is_folder(path)) out.emplace_back(std::move(path), entry.name);
    }
    return out;
}

void append(std::vector<fs::path>& list, std::vector<fs::path>&& more) {
    list.insert(list.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

SearchPlaces system_search_places() { return {platform::drive_roots(), platform::profile_folder()}; }

std::vector<fs::path> subfolders(const fs::path& folder) {
    std::vector<fs::path> out;
    for (auto& [path, name] : named_subfolders(folder)) out.push_back(std::move(path));
    return out;
}

std::vector<fs::path> profile_folders(const fs::path& profile) {
    std::vector<fs::path> out;
    for (const auto name : PROFILE_FOLDER_NAMES) out.push_back(profile / platform::path_from_external(name));
    return out;
}

// Order matters because `find_wow_dir` returns the first candidate that validates. Root first,
// then its parent, then root's subfolders. Each profile folder comes after its own subfolders. On
// each drive, the program folders' subfolders come first, then each non-skipped top folder after
// its subfolders. The list can hold the same folder more than once.
std::vector<fs::path> candidate_folders(const fs::path& root, const SearchPlaces& places) {
    std::vector<fs::path> list;
    list.push_back(root);
    if (auto tail = platform::split_last_component(root)) list.push_back(std::move(tail->parent));
    append(list, subfolders(root));

    if (places.profile) {
        for (auto& folder : profile_folders(*places.profile)) {
            append(list, subfolders(folder));
            list.push_back(std::move(folder));
        }
    }

    for (const auto& drive : places.drive_roots) {
        // A drive root that is not a folder, such as an empty drive, is passed over.
        if (!platform::is_folder(drive)) continue;
        for (const auto name : PROGRAM_FILES_FOLDERS) append(list, subfolders(drive / name));
        for (auto& [top, name] : named_subfolders(drive)) {
            if (is_skipped_top_folder(name)) continue;
            append(list, subfolders(top));
            list.push_back(std::move(top));
        }
    }
    return list;
}

std::vector<fs::path> candidate_folders(const fs::path& root) {
    return candidate_folders(root, system_search_places());
}

bool has_disc_image_extension(const fs::path& name) {
    const auto ext = path_extension(name);
    if (!ext) return false;
    const auto folded = folded_name(fs::path(*ext));
    return std::ranges::find(DISC_IMAGE_EXTENSIONS, folded) != DISC_IMAGE_EXTENSIONS.end();
}

// Paths are tried in `found` order, and the first one whose folded file name contains any disc
// term wins. When no name contains a term, the first file found is chosen.
std::optional<fs::path> choose_disc_image(const std::vector<fs::path>& found) {
    if (found.empty()) return std::nullopt;
    for (const auto& path : found) {
        const auto name = folded_name(path.filename());
        for (const auto term : DISC_NAME_TERMS)
            if (name.find(term) != std::string::npos) return path;
    }
    return found.front();
}

std::optional<fs::path> find_wow_dir(const fs::path& root, const SearchPlaces& places) {
    for (const auto& candidate : candidate_folders(root, places))
        if (auto dir = validate_wow_dir(candidate); dir && path_fits_settings_line(*dir)) return dir;
    return std::nullopt;
}

std::optional<fs::path> find_wow_dir(const fs::path& root) { return find_wow_dir(root, system_search_places()); }

std::vector<fs::path> disc_image_files(const fs::path& root, const SearchPlaces& places) {
    std::vector<fs::path> found;
    std::set<std::vector<fs::path::string_type>> seen;
    for (const auto& candidate : candidate_folders(root, places)) {
        const auto entries = platform::list_folder(candidate);
        if (!entries) continue;
        for (const auto& entry : *entries) {
            // The name and the listed size decide; the file itself is never opened.
            if (!has_disc_image_extension(entry.name) || entry.size <= DISC_IMAGE_SIZE_THRESHOLD) continue;
            fs::path path = candidate / entry.name;
            // Deduplication uses path components with names kept as spelled, so "d//x.iso" and
            // "d/x.iso" count once, but a difference in letter case counts twice.
            if (!path_fits_settings_line(path) || !seen.insert(components(path)).second) continue;
            found.push_back(std::move(path));
        }
    }
    return found;
}

std::optional<fs::path> find_disc_image(const fs::path& root, const SearchPlaces& places) {
    return choose_disc_image(disc_image_files(root, places));
}

std::optional<fs::path> find_disc_image(const fs::path& root) {
    return find_disc_image(root, system_search_places());
}

// Both searches finish before the lock is taken. The results and `scan_finished` are then set
// under one lock, so a reader that sees the flag also sees both results.
void run_scan(ScanJob job, const SearchPlaces& places) {
    std::optional<fs::path> wow_dir;
    std::optional<fs::path> disc;
    if (job.want_wow_dir) wow_dir = find_wow_dir(job.root, places);
    if (job.want_disc) disc = find_disc_image(job.root, places);
    {
        std::lock_guard lock(job.shared->mutex);
        job.shared->found_wow_dir = std::move(wow_dir);
        job.shared->found_disc = std::move(disc);
        job.shared->scan_finished = true;
    }
}

void scan_thread(ScanJob job) {
    const auto places = system_search_places();
    run_scan(std::move(job), places);
}
