// The search thread: looks for the World of Warcraft folder and the disc image in the
// player's usual folders and publishes what it found in one locked step.
// The finders and the candidate list run on the search thread only; tests call them directly.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "shared_state/shared_state.h"

struct ScanJob {
    std::filesystem::path root;  // the game folder
    SharedRef shared;
    bool want_wow_dir = false;
    bool want_disc = false;
};

// The six folders of the profile that are searched, in search order. Backslashes separate
// folders on every platform.
inline constexpr std::array<std::string_view, 6> PROFILE_FOLDER_NAMES = {
    "Desktop", "Downloads", "Documents", "Games", "OneDrive\\Desktop", "OneDrive\\Documents"};

// The two folders below each drive's root whose sub-folders are searched, in this order.
inline constexpr std::array<std::string_view, 2> PROGRAM_FILES_FOLDERS = {"Program Files",
                                                                          "Program Files (x86)"};

// Image files the search takes: these extensions (any ASCII case), larger than the threshold.
inline constexpr std::array<std::string_view, 3> DISC_IMAGE_EXTENSIONS = {"bin", "iso", "img"};
inline constexpr std::uint64_t DISC_IMAGE_SIZE_THRESHOLD = 300'000'000;

// Sought in this order in a found image's folded file name: title, initials, serial.
inline constexpr std::array<std::string_view, 3> DISC_NAME_TERMS = {"crash team racing", "ctr",
                                                                    "scus-94426"};

// Where the search looks besides the game folder: the drives' root folders in search order
// and the player's profile folder (none when unset).
struct SearchPlaces {
    std::vector<std::filesystem::path> drive_roots;
    std::optional<std::filesystem::path> profile;
};

// The machine's places: platform::drive_roots() and platform::profile_folder().
SearchPlaces system_search_places();

// The folders directly inside `folder`, in listing order (links to folders count). Empty
// when the folder cannot be listed.
std::vector<std::filesystem::path> subfolders(const std::filesystem::path& folder);

// The profile folder joined with each of PROFILE_FOLDER_NAMES, in order. Looks at no file.
std::vector<std::filesystem::path> profile_folders(const std::filesystem::path& profile);

// The ordered list of folders searched from the game folder `root`; it may hold a folder
// more than once and always begins with the root.
std::vector<std::filesystem::path> candidate_folders(const std::filesystem::path& root,
                                                     const SearchPlaces& places);
std::vector<std::filesystem::path> candidate_folders(const std::filesystem::path& root);

// True when a file name has one of DISC_IMAGE_EXTENSIONS, compared after folding A-Z.
bool has_disc_image_extension(const std::filesystem::path& name);

// The image the search picks from its found list: the first whose folded file name holds
// one of DISC_NAME_TERMS, else the first; nothing for an empty list.
std::optional<std::filesystem::path> choose_disc_image(const std::vector<std::filesystem::path>& found);

// The first candidate that validates as a World of Warcraft folder (the validated folder).
// Like the image files below, a folder whose path would not fit a settings line
// (path_fits_settings_line) is passed over: it could never be saved as it is.
std::optional<std::filesystem::path> find_wow_dir(const std::filesystem::path& root,
                                                  const SearchPlaces& places);
std::optional<std::filesystem::path> find_wow_dir(const std::filesystem::path& root);

// The image files directly inside the candidates (large enough, with an image extension,
// a path that fits a settings line), in search order, each path once, spelled as first met.
std::vector<std::filesystem::path> disc_image_files(const std::filesystem::path& root,
                                                    const SearchPlaces& places);

// The disc image chosen among disc_image_files.
std::optional<std::filesystem::path> find_disc_image(const std::filesystem::path& root,
                                                     const SearchPlaces& places);
std::optional<std::filesystem::path> find_disc_image(const std::filesystem::path& root);

// The search thread's body: runs the finders the job asks for (the folder first), then
// publishes both results and the end of the search in one locked step. One name, no
// overloads, so that it can be handed to std::thread as it is.
void scan_thread(ScanJob job);
// The same over the given places.
void run_scan(ScanJob job, const SearchPlaces& places);
