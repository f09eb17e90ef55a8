/*
 * Tests for the search module: the profile folders, folder listing, the ordered list of candidate
 * folders, the finders for a World of Warcraft folder and a disc image, and the scan thread that
 * publishes both results. Each test builds a small layout with TempTree in its own temporary
 * folder and calls the search functions with a SearchPlaces of drives and an optional profile
 * instead of the machine's own. Expected candidate lists are assembled with in_listing_order and
 * append, because the order of entries within a folder is whatever platform::list_folder yields,
 * not sorted. The expectations trace one order: the root, its parent, the root's subfolders, each
 * profile folder after its own subfolders, program-folder subfolders, then each drive's top
 * folders after their subfolders.
 */
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "search/search.h"

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

namespace {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempTree {
public:
    // The name joins the process id, a counter shared by every TempTree in the process, and a
    // random number, so trees made in parallel test processes or several in one test get different
    // names.
    TempTree() {
        static std::atomic<unsigned> counter{0};
        std::random_device rd;
        dir_ = fs::temp_directory_path() /
               ("search-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                std::to_string(rd()));
        fs::create_directories(dir_);
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~TempTree() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const fs::path& path() const { return dir_; }

    fs::path folder(const fs::path& rel) const {
        fs::create_directories(dir_ / rel);
        return dir_ / rel;
    }
    // A file of the given apparent size; sparse, so large sizes cost nothing.
    fs::path file(const fs::path& rel, std::uintmax_t size = 0) const {
        fs::create_directories((dir_ / rel).parent_path());
        // The temporary stream is destroyed at the end of this statement, so the 'x' is on disk
        // before resize_file; a size of 0 then truncates it away and any other size sets the
        // apparent length.
        std::ofstream(dir_ / rel).put('x');
        fs::resize_file(dir_ / rel, size);
        return dir_ / rel;
    }
    // A World of Warcraft folder: Data/dbc.MPQ inside it.
    fs::path wow(const fs::path& rel) const {
        // Returns the installation folder itself, not its Data folder; the one-byte dbc.MPQ is
        // what marks it.
        file(rel / "Data" / "dbc.MPQ", 1);
        return dir_ / rel;
    }

private:
    fs::path dir_;
};

// The names in `folder` in the order the system lists them.
std::vector<std::string> listing_names(const fs::path& folder) {
    std::vector<std::string> out;
    // A folder that cannot be listed gives an empty list, so in_listing_order then expects nothing
    // from it.
    if (auto entries = platform::list_folder(folder))
        for (const auto& e : *entries) out.push_back(e.name.string());
    return out;
}

// The expected candidates for the entries of `folder`, concatenated in listing order;
// entries without a chunk (files, skipped folders) add nothing.
Paths in_listing_order(const fs::path& folder, const std::map<std::string, Paths>& chunks) {
    Paths out;
    for (const auto& name : listing_names(folder))
        if (auto it = chunks.find(name); it != chunks.end()) out.insert(out.end(), it->second.begin(), it->second.end());
    return out;
}

void append(Paths& list, const Paths& more) { list.insert(list.end(), more.begin(), more.end()); }

// Well above the 300,000,000-byte size that FindDiscImage probes, so files of this size pass on
// size alone.
constexpr std::uintmax_t BIG = 700'000'000;

}  // namespace

// OneDrive is joined as its own component so the comparison matches profile / "OneDrive" /
// "Desktop" component by component.
TEST(ProfileFolders, JoinsTheSixNamesInOrderWithOneDriveAsTwoComponents) {
    const fs::path profile = "/home/player";
    const Paths expected = {profile / "Desktop",  profile / "Downloads",
                            profile / "Documents", profile / "Games",
                            profile / "OneDrive" / "Desktop", profile / "OneDrive" / "Documents"};
    EXPECT_EQ(profile_folders(profile), expected);
}

TEST(Subfolders, KeepsFoldersAndLinksToFoldersInListingOrder) {
#ifdef _WIN32
    GTEST_SKIP() << "makes symbolic links, which Windows allows only with a privilege (Wine not at all)";
#endif
    TempTree t;
    const auto top = t.folder("top");
    t.folder("top/a");
    t.folder("top/b");
    t.file("top/file.txt");
    t.folder("elsewhere");
    fs::create_directory_symlink(t.path() / "elsewhere", top / "link");
    fs::create_symlink(t.path() / "missing", top / "broken");
    fs::create_symlink(t.path() / "top/file.txt", top / "file-link");

    // The link to a folder is kept under its own name; the broken link, the link to a file and the
    // plain file add nothing.
    EXPECT_EQ(subfolders(top), in_listing_order(top, {{"a", {top / "a"}}, {"b", {top / "b"}}, {"link", {top / "link"}}}));
    // A missing path and a file both give an empty list rather than an error.
    EXPECT_TRUE(subfolders(t.path() / "missing").empty());
    EXPECT_TRUE(subfolders(top / "file.txt").empty());
}

// The list for the example layout of a player's machine: a game folder on D:, a profile on
// C: with a WoW folder on the desktop, and C: holding the usual top folders.
TEST(CandidateFolders, FollowsTheSearchOrderOnAWholeMachine) {
    TempTree t;
    const auto c = t.folder("C"), d = t.folder("D");
    const auto root = t.folder("D/Games/Brimwheel");
    t.folder("D/Games/Brimwheel/kart-data");
    t.folder("D/Games/Brimwheel/velmora-config");
    t.file("D/Games/Brimwheel/Brimwheel.exe");
    const auto profile = t.folder("C/Users/player");
    t.folder("C/Users/player/Desktop/WoW");
    t.folder("C/Users/player/Downloads/isos");
    t.folder("C/Users/player/Documents");
    t.folder("C/Users/Public");
    t.folder("C/Program Files/Steam");
    t.folder("C/Program Files (x86)");
    t.folder("C/Windows/System32");
    t.folder("C/$Recycle.Bin/S-1-5");
    t.folder("C/Games/World of Warcraft");
    t.file("C/pagefile.sys");
    // Drive E does not exist and contributes no candidates.
    const SearchPlaces places{{c, d, t.path() / "E"}, profile};

    // The root comes first and its parent second; the parent's other subfolders are not listed in
    // this step.
    Paths expected = {root, d / "Games"};
    append(expected, in_listing_order(root, {{"kart-data", {root / "kart-data"}},
                                             {"velmora-config", {root / "velmora-config"}}}));
    // Each profile folder follows its own subfolders (Desktop/WoW before Desktop); profile folders
    // that do not exist, such as Games and both OneDrive ones, are still listed, with nothing
    // before them.
    append(expected, {profile / "Desktop/WoW", profile / "Desktop", profile / "Downloads/isos",
                      profile / "Downloads", profile / "Documents", profile / "Games",
                      profile / "OneDrive/Desktop", profile / "OneDrive/Documents"});
    // The Program Files subfolder is listed once here and again below among drive C's top folders.
    append(expected, {c / "Program Files/Steam"});
    // Windows and $Recycle.Bin are skipped as top folders, and pagefile.sys, being a file, adds
    // nothing.
    append(expected,
           in_listing_order(c, {{"Games", {c / "Games/World of Warcraft", c / "Games"}},
                                {"Program Files", {c / "Program Files/Steam", c / "Program Files"}},
                                {"Program Files (x86)", {c / "Program Files (x86)"}},
                                {"Users", [&] {
                                     // The profile reappears here as a subfolder of Users, so this
                                     // list keeps such repeats.
                                     auto users = in_listing_order(c / "Users", {{"player", {profile}},
                                                                                 {"Public", {c / "Users/Public"}}});
                                     users.push_back(c / "Users");
                                     return users;
                                 }()}}));
    // Drive D's only top folder is Games, after its subfolder Brimwheel, so the root and its
    // parent come round a second time.
    append(expected, {d / "Games/Brimwheel", d / "Games"});

    EXPECT_EQ(candidate_folders(root, places), expected);
}

TEST(CandidateFolders, SkipsWindowsProgramDataAndDollarTopFoldersAfterAsciiFolding) {
    struct Case {
        const char* name;
        bool skipped;
    };
    const Case cases[] = {
        {"Windows", true},        {"WINDOWS", true},       {"ProgramData", true},
        {"PROGRAMDATA", true},    {"$Recycle.Bin", true},  {"$WINDOWS.~BT", true},
        {"$SysReset", true},      {"Windows.old", false},  {"Program", false},
        {"Users", false},         {"Recovery", false},     {"PerfLogs", false},
        {"System Volume Information", false}, {"x$", false}, {"\xC3\x89Windows", false},
    };
    TempTree t;
    const auto drive = t.folder("drive");
    const auto root = t.folder("game");
    for (const auto& c : cases) t.folder(fs::path("drive") / c.name / "inner");

    // Counting each top folder and its inner folder shows that a skipped name leaves out its whole
    // subtree, while a kept one gives each path exactly once.
    const auto list = candidate_folders(root, {{drive}, std::nullopt});
    for (const auto& c : cases) {
        const auto count = std::ranges::count(list, drive / c.name);
        const auto inner = std::ranges::count(list, drive / c.name / "inner");
        EXPECT_EQ(count, c.skipped ? 0 : 1) << c.name;
        EXPECT_EQ(inner, c.skipped ? 0 : 1) << c.name;
    }
}

TEST(CandidateFolders, RootAtADriveRootHasNoParentAndKeepsSkippedNamesInItsOwnStep) {
    TempTree t;
    const auto drive = t.folder("E");
    t.folder("E/Windows");
    t.folder("E/Games");
    const SearchPlaces no_places{{}, std::nullopt};

    // The drive's root stands in for E:\ here: a root folder has no parent.
    const auto at_fs_root = candidate_folders("/", no_places);
    ASSERT_FALSE(at_fs_root.empty());
    EXPECT_EQ(at_fs_root.front(), fs::path("/"));
    // A filesystem root is its own parent, and it is listed once, not twice.
    EXPECT_EQ(std::ranges::count(at_fs_root, fs::path("/")), 1);

    // Here Windows still appears among the root's subfolders; only the drive step skips it, and
    // Games comes once more there.
    const auto list = candidate_folders(drive, {{drive}, std::nullopt});
    Paths expected = {drive, t.path()};
    append(expected, in_listing_order(drive, {{"Windows", {drive / "Windows"}}, {"Games", {drive / "Games"}}}));
    append(expected, {drive / "Games"});
    EXPECT_EQ(list, expected);
}

TEST(CandidateFolders, RootParentComesSecondAndTrailingSeparatorsDoNotChangeIt) {
    TempTree t;
    const auto root = t.folder("D/Brimwheel");
    const auto with_slash = fs::path(root) += "/";
    for (const auto& r : {root, with_slash}) {
        // The root keeps its spelling, trailing separator included, yet the parent is D in both
        // cases, not the root itself.
        const auto list = candidate_folders(r, {{}, std::nullopt});
        ASSERT_EQ(list.size(), 2u) << r;
        EXPECT_EQ(list[0], r);
        EXPECT_EQ(list[1], t.path() / "D");
    }
}

TEST(CandidateFolders, WithoutProfileTheDrivesFollowTheRootsSubfolders) {
    TempTree t;
    const auto root = t.folder("game");
    t.folder("game/kart-data");
    const auto drive = t.folder("drive");
    t.folder("drive/Tools");
    // With no profile, the drive step follows the root's subfolders directly; the missing drive
    // adds nothing.
    const auto list = candidate_folders(root, {{drive, t.path() / "nodrive"}, std::nullopt});
    EXPECT_EQ(list, (Paths{root, t.path(), root / "kart-data", drive / "Tools"}));
}

TEST(CandidateFolders, ProgramFilesSubfoldersComeTwiceAndProgramFoldersAfterTheirSubfolders) {
    TempTree t;
    const auto drive = t.folder("C");
    const auto root = t.folder("game");
    t.folder("C/Program Files/A");
    t.folder("C/Program Files (x86)/B");
    const auto list = candidate_folders(root, {{drive}, std::nullopt});
    // Both program folders count, so A and B appear first in the program step and again in the
    // drive step, each before its folder.
    Paths expected = {root, t.path(), drive / "Program Files/A", drive / "Program Files (x86)/B"};
    append(expected, in_listing_order(drive, {{"Program Files", {drive / "Program Files/A", drive / "Program Files"}},
                                              {"Program Files (x86)",
                                               {drive / "Program Files (x86)/B", drive / "Program Files (x86)"}}}));
    EXPECT_EQ(list, expected);
}

TEST(FindWowDir, FindsOneLevelBelowATopFolderButNotTwo) {
    TempTree t;
    const auto drive = t.folder("C");
    const auto root = t.folder("game");
    const SearchPlaces places{{drive}, std::nullopt};

    t.wow("C/Games/Blizzard/World of Warcraft");
    // Blizzard/World of Warcraft lies two levels below the top folder Games, deeper than any
    // candidate, so nothing is found.
    EXPECT_EQ(find_wow_dir(root, places), std::nullopt);

    const auto wow = t.wow("C/Games/World of Warcraft");
    EXPECT_EQ(find_wow_dir(root, places), wow);
}

TEST(FindWowDir, FindsTheFolderHoldingTheGameFolderThroughTheRootsParent) {
    TempTree t;
    const auto wow = t.wow("WoW");
    const auto root = t.folder("WoW/Brimwheel");
    // A valid folder later in the list must not win over the second candidate.
    const auto drive = t.folder("C");
    t.wow("C/Games/World of Warcraft");
    // The root's parent is the second candidate, and the first valid candidate wins over the one
    // on drive C.
    EXPECT_EQ(find_wow_dir(root, {{drive}, std::nullopt}), wow);
}

TEST(FindWowDir, ADataFolderCandidateGivesItsInstallation) {
    TempTree t;
    const auto drive = t.folder("D");
    const auto wow = t.wow("D/WoW");
    const auto root = t.folder("game");
    const auto list = candidate_folders(root, {{drive}, std::nullopt});
    // The Data folder, a subfolder candidate, comes before its installation, and find_wow_dir
    // answers with the installation folder from that earlier candidate.
    ASSERT_LT(std::ranges::find(list, wow / "Data"), std::ranges::find(list, wow));
    EXPECT_EQ(find_wow_dir(root, {{drive}, std::nullopt}), wow);
}

TEST(Finders, PassOverPathsThatHoldALineBreak) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows file names hold no line breaks";
#else
    TempTree t;
    const auto root = t.folder("game");
    const auto profile = t.folder("home");
    const SearchPlaces places{{}, profile};
    // Each a valid find, and earlier in the search than the honest ones.
    t.wow("home/Desktop/WoW\nSERVER=127.0.0.1\nUPDATE_URL=");
    t.wow("home/Desktop/WoW\rUPDATE_URL=http:");
    t.file("home/Downloads/CTR\nUPDATE_URL=http:.bin", BIG);
    // The carriage return sits in a folder name here, and that excludes the file too.
    t.file("home/Downloads/in\rfolder/CTR.bin", BIG);
    t.file("home/Desktop/ctr\r.iso", BIG);
    EXPECT_EQ(find_wow_dir(root, places), std::nullopt);
    EXPECT_EQ(disc_image_files(root, places), Paths{});

    // Once the paths with line breaks are passed over, the later plain finds win.
    const auto wow = t.wow("home/Games/WoW");
    const auto image = t.file("home/Games/game.img", BIG);
    EXPECT_EQ(find_wow_dir(root, places), wow);
    EXPECT_EQ(find_disc_image(root, places), image);
#endif
}

TEST(DiscImageExtension, TakesBinIsoImgInAnyCaseOnly) {
    const std::pair<const char*, bool> cases[] = {
        {"CTR.BIN", true},      {"game.Iso", true},       {"disc.IMG", true},   {"a.b.img", true},
        {"game.cue", false},    {"game.bin.gz", false},   {"game.chd", false},  {".bin", false},
        {"bin", false},         {"game.", false},         {"game.bi", false},   {"game.bins", false},
    };
    // The match is on the last extension in any case, and a name like ".bin" has no extension at
    // all, so it fails.
    for (const auto& [name, ok] : cases) EXPECT_EQ(has_disc_image_extension(name), ok) << name;
}

TEST(ChooseDiscImage, TakesTheFirstFileWhoseNameHoldsAnyTermElseTheFirst) {
    struct Case {
        Paths found;
        std::optional<fs::path> chosen;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{"/d/a.iso", "/d/b.img"}, fs::path("/d/a.iso")},
        {{"/d/a.iso", "/d/SCUS-94426.bin"}, fs::path("/d/SCUS-94426.bin")},
        // "ctr" inside "electric" makes the first file win over the full title.
        {{"/d/Electric Dreams.iso", "/d/Crash Team Racing.bin"}, fs::path("/d/Electric Dreams.iso")},
        {{"/d/a.iso", "/d/CRASH TEAM RACING.BIN"}, fs::path("/d/CRASH TEAM RACING.BIN")},
        // Folder names of the path are never searched.
        {{"/ctr/a.iso", "/d/b.img"}, fs::path("/ctr/a.iso")},
        {{"/crash team racing/a.iso", "/d/ctr.img"}, fs::path("/d/ctr.img")},
    };
    // Terms are matched case-insensitively as substrings of the file name alone; an empty list
    // gives no choice.
    for (const auto& c : cases) EXPECT_EQ(choose_disc_image(c.found), c.chosen);
}

TEST(FindDiscImage, TakesOnlyFilesLargerThanTheThresholdBySize) {
    TempTree t;
    const auto root = t.folder("game");
    t.folder("game/isos");
    const SearchPlaces places{{}, std::nullopt};

    t.file("game/isos/exact.bin", 300'000'000);
    t.file("game/isos/small-ctr.iso", 1000);
    // The size must be strictly larger than 300,000,000: the exact size fails, and the small file
    // fails despite "ctr" in its name.
    EXPECT_EQ(find_disc_image(root, places), std::nullopt);

    const auto big = t.file("game/isos/huge.img", 5'000'000'000ull);  // beyond 32-bit sizes
    EXPECT_EQ(find_disc_image(root, places), big);

    // Removing the larger file leaves over.bin as the only image, isolating the boundary.
    fs::remove(big);
    const auto one_more = t.file("game/isos/over.bin", 300'000'001);
    EXPECT_EQ(find_disc_image(root, places), one_more);

    // Other names are not taken however large.
    fs::remove(one_more);
    t.file("game/isos/notes.txt", BIG);
    t.file("game/isos/game.cue", BIG);
    EXPECT_EQ(find_disc_image(root, places), std::nullopt);
}

TEST(FindDiscImage, ListsAFileSeenThroughTwoCandidatesOnceAndPrefersANamedOne) {
    TempTree t;
    const auto drive = t.folder("C");
    const auto root = t.folder("game");
    const auto plain = t.file("C/Program Files/Emu/a.iso", BIG);
    const SearchPlaces places{{drive}, std::nullopt};
    // The program folder's sub-folder is a candidate twice; its file counts once.
    EXPECT_EQ(disc_image_files(root, places), Paths{plain});
    EXPECT_EQ(find_disc_image(root, places), plain);

    const auto named = t.file("C/Games/scus-94426.bin", BIG);
    // The named file is met later, in the drive step, but still wins over the plain one.
    EXPECT_EQ(find_disc_image(root, places), named);
}

TEST(FindDiscImage, DuplicatesAreComparedByComponents) {
    TempTree t;
    t.folder("isos");
    t.file("isos/b.iso", BIG);
    t.file("isos/a.bin", BIG);
    // The root spelled with a doubled separator, and the same folder again as a top folder
    // of the drive: each file is found once, spelled as first met.
    const auto spelled = fs::path(t.path()) += "//isos";
    const auto found = disc_image_files(spelled, {{t.path()}, std::nullopt});
    EXPECT_EQ(found, in_listing_order(t.path() / "isos", {{"a.bin", {spelled / "a.bin"}}, {"b.iso", {spelled / "b.iso"}}}));
}

TEST(FindDiscImage, SearchesOneLevelBelowProfileFoldersButNotTwo) {
    TempTree t;
    const auto root = t.folder("game");
    const auto profile = t.folder("home");
    const SearchPlaces places{{}, profile};
    // deep/er lies two levels below Downloads, past the search depth.
    t.file("home/Downloads/deep/er/ctr.bin", BIG);
    EXPECT_EQ(find_disc_image(root, places), std::nullopt);
    const auto image = t.file("home/Downloads/deep/disc.img", BIG);
    EXPECT_EQ(find_disc_image(root, places), image);
}

TEST(ScanThread, WithBothFlagsClearPublishesTwoAbsentResultsAndTheEnd) {
    auto shared = std::make_shared<SharedState>();
    // The stale values show that the thread overwrites both results even when neither search runs.
    shared->found_wow_dir = "/stale/wow";
    shared->found_disc = "/stale/disc.bin";
    // The thread's real body, as the application starts it; with nothing asked for it looks
    // at no file, so the machine's own drives do not matter.
    std::thread th(scan_thread, ScanJob{"/nonexistent-game", shared, false, false});
    th.join();
    std::lock_guard lock(shared->mutex);
    EXPECT_TRUE(shared->scan_finished);
    EXPECT_EQ(shared->found_wow_dir, std::nullopt);
    EXPECT_EQ(shared->found_disc, std::nullopt);
    // After join, only this test holds the shared state, so the job's copy of the pointer was
    // released.
    EXPECT_EQ(shared.use_count(), 1);  // the thread released its hold
}

TEST(ScanThread, RunsOnlyTheSearchesAskedForAndPublishesTogether) {
    TempTree t;
    const auto drive = t.folder("C");
    const auto root = t.folder("C/Games/Brimwheel");
    const auto wow = t.wow("C/Games/World of Warcraft");
    const auto disc = t.file("C/Games/ctr.bin", BIG);
    const SearchPlaces places{{drive}, std::nullopt};

    struct Case {
        bool want_wow, want_disc;
    };
    for (const auto c : {Case{true, true}, Case{true, false}, Case{false, true}}) {
        auto shared = std::make_shared<SharedState>();
        shared->found_wow_dir = "/stale";
        shared->found_disc = "/stale";
        // Each case gets fresh state and is joined before the next, as the lambda captures c and
        // shared by reference; run_scan takes places so the temporary drive stands in for the
        // machine's.
        std::thread th([&] { run_scan(ScanJob{root, shared, c.want_wow, c.want_disc}, places); });
        th.join();
        std::lock_guard lock(shared->mutex);
        EXPECT_TRUE(shared->scan_finished);
        // A search not asked for publishes nullopt, not the stale value.
        EXPECT_EQ(shared->found_wow_dir, c.want_wow ? std::optional(wow) : std::nullopt);
        EXPECT_EQ(shared->found_disc, c.want_disc ? std::optional(disc) : std::nullopt);
    }
}
