// Times the game file search on a synthetic machine of about 100,000 entries (fake drives,
// a profile, Program Files, top folders with sub-folders and files) against find(1) listing
// the same folders to the same depths, and prints the ratio of the two.
//
// Usage: search_bench [--dir FOLDER] [--runs N] [--keep]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "search/search.h"

// Declared for posix_spawnp, so each find run gets this process's environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Counts one per make_folder or make_file call. A parent that create_directories makes on the way,
// such as "Program Files" above "App 000", adds nothing to the count.
std::size_t entries_made = 0;

void make_folder(const fs::path& p) {
    fs::create_directories(p);
    ++entries_made;
}

// Any failure to create the file ends the bench with status 2. A failed ftruncate is only
// reported, and the file stays empty.
void make_file(const fs::path& p, std::uintmax_t size = 0) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(p.c_str());
        std::exit(2);
    }
    // ftruncate sets the file's length without writing any data, so the 8 GB pagefile takes no
    // write time.
    if (size > 0 && ::ftruncate(fd, static_cast<off_t>(size)) != 0) std::perror("ftruncate");
    ::close(fd);
    ++entries_made;
}

// A folder holding `files` files and `subs` sub-folders of `sub_files` files each.
void fill(const fs::path& folder, int files, int subs = 0, int sub_files = 0, const char* ext = ".dat") {
    make_folder(folder);
    // Four-digit numbering, e.g. file0007.dat, keeps names unique within a folder for up to 10,000
    // files.
    for (int i = 0; i < files; ++i) make_file(folder / fmt::format("file{:04}{}", i, ext));
    for (int s = 0; s < subs; ++s) {
        const auto sub = folder / fmt::format("sub{:03}", s);
        make_folder(sub);
        for (int i = 0; i < sub_files; ++i) make_file(sub / fmt::format("part{:03}.bin", i));
    }
}

// root is the game folder the search starts from; places holds the drive roots and profile that
// the search functions and find_commands read.
struct Machine {
    fs::path root;
    SearchPlaces places;
    std::vector<std::string> skipped_top;  // per drive index: "Windows", ...
};

Machine build_machine(const fs::path& base) {
    const auto c = base / "C", d = base / "D", e = base / "E";
    // C: the system drive.
    make_folder(c);
    fill(c / "Windows", 0, 150, 60);  // skipped, but present
    fill(c / "Windows" / "System32", 4000);
    fill(c / "ProgramData", 0, 40, 10);
    fill(c / "$Recycle.Bin", 0, 3, 10);
    make_file(c / "pagefile.sys", 8'000'000'000ull);
    make_file(c / "hiberfil.sys", 6'000'000'000ull);
    // Each app folder holds 1 folder, 30 files, 4 sub-folders and 4 × 12 files, which is 83
    // entries. 150 apps give 12,450 entries.
    for (int i = 0; i < 150; ++i) fill(c / "Program Files" / fmt::format("App {:03}", i), 30, 4, 12, ".dll");
    for (int i = 0; i < 100; ++i) fill(c / "Program Files (x86)" / fmt::format("Tool {:03}", i), 25, 3, 10, ".dll");
    const auto profile = c / "Users" / "player";
    fill(profile / "Desktop", 60, 15, 25);
    fill(profile / "Downloads", 400, 30, 40, ".zip");
    // A decoy image beside the real one, so the search has to tell them apart.
    make_file(profile / "Downloads" / "Some Other Game.iso", 700'000'000);
    // This must follow the Downloads fill above. open does not create folders, and without sub001
    // the bench would exit with status 2.
    make_file(profile / "Downloads" / "sub001" / "CTR - Crash Team Racing (USA).bin", 650'000'000);
    make_file(profile / "Downloads" / "sub001" / "CTR - Crash Team Racing (USA).cue", 100);
    fill(profile / "Documents", 200, 40, 50, ".docx");
    fill(profile / "OneDrive" / "Documents", 50, 10, 30);
    fill(profile / "AppData" / "Local", 0, 300, 30);
    fill(c / "Users" / "Public", 10, 5, 5);
    for (int i = 0; i < 25; ++i) fill(c / "Games" / fmt::format("Game {:02}", i), 80, 6, 30, ".pak");
    fill(c / "Dev", 0, 100, 40, ".cpp");
    fill(c / "Tools", 40, 30, 20, ".exe");
    fill(c / "Recovery", 5, 2, 5);
    // D: games and the launcher.
    const auto root = d / "Games" / "Brimwheel";
    // The game folder itself, with three executables, under D:/Games.
    fill(root, 3, 0, 0, ".exe");
    fill(root / "kart-data", 400, 0, 0, ".kart");
    fill(root / "velmora-config", 6, 0, 0, ".cfg");
    for (int i = 0; i < 30; ++i) fill(d / "Games" / fmt::format("Other {:02}", i), 60, 4, 20, ".pak");
    fill(d / "Isos", 60, 0, 0, ".cue");
    for (int i = 0; i < 8; ++i) make_file(d / "Isos" / fmt::format("disc{}.iso", i), 500'000'000);
    // E: media.
    fill(e / "Music", 0, 800, 15, ".flac");
    fill(e / "Photos", 0, 300, 60, ".jpg");
    fill(e / "Backup", 0, 100, 40, ".img");

    Machine m;
    m.root = root;
    // F and G are never created. The search still gets them, and find_commands skips them through
    // its is_directory check.
    m.places.drive_roots = {c, d, e, base / "F", base / "G"};
    m.places.profile = profile;
    return m;
}

// find(1) over the folders the search lists, to the same depths: the game folder and its
// sub-folders, its parent, the profile folders and their sub-folders, and three levels of
// every drive less the skipped top folders. Each entry printed by name only (find then
// needs no stat call), or with its kind and size, which the search also learns.
std::vector<std::vector<std::string>> find_commands(const Machine& m, bool with_stat) {
    // %y prints the entry's kind, %s its size and %p its path.
    const std::string format = with_stat ? "%y %s %p\n" : "%p\n";
    std::vector<std::vector<std::string>> cmds;
    // Only the game folder's parent and its direct entries, at depth 1.
    cmds.push_back({"find", m.root.parent_path().string(), "-maxdepth", "1", "-printf", format});
    std::vector<std::string> cmd = {"find", m.root.string()};
    // Each folder profile_folders returns for the profile becomes an extra start point of the same
    // depth-2 find.
    for (const auto& p : profile_folders(*m.places.profile)) cmd.push_back(p.string());
    cmd.insert(cmd.end(), {"-maxdepth", "2", "-printf", format});
    cmds.push_back(cmd);
    for (const auto& drive : m.places.drive_roots) {
        if (!fs::is_directory(drive)) continue;
        // -mindepth 1 leaves out the drive root itself. Windows, ProgramData and top folders whose
        // names start with "$", such as $Recycle.Bin, are pruned rather than listed.
        cmds.push_back({"find", drive.string(), "-mindepth", "1", "-maxdepth", "3", "(", "-path",
                        (drive / "Windows").string(), "-o", "-path", (drive / "ProgramData").string(), "-o",
                        "-path", (drive / "$*").string(), ")", "-prune", "-o", "-printf", format});
    }
    return cmds;
}

// Standard output and error go to /dev/null, so find's printing costs only writes to a null
// device. Its exit status is collected but not checked, and a failed spawn ends the bench with
// status 2.
void run_quiet(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
        std::perror("find");
        std::exit(2);
    }
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// Runs f `runs` times and returns the middle time of the sorted list. For 9 runs that is index 4;
// for 2 runs it is the slower one. main keeps runs at 1 or more, so the list is never empty.
template <class F>
double median_ms(int runs, F&& f) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::ranges::sort(times);
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    fs::path dir;
    int runs = 9;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--dir" && i + 1 < argc) dir = argv[++i];
        else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--keep") keep = true;
        else {
            std::fprintf(stderr, "usage: %s [--dir FOLDER] [--runs N] [--keep]\n", argv[0]);
            return 2;
        }
    }
    // Without --dir, a fresh folder is made by mkdtemp, which replaces the XXXXXX in the template.
    const bool made_dir = dir.empty();
    if (made_dir) {
        std::string tmpl = (fs::temp_directory_path() / "search-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) {
            std::perror("mkdtemp");
            return 2;
        }
        dir = tmpl;
    }
    const auto base = dir / "machine";
    // Removed first so a kept machine from an earlier run adds nothing, and entries_made matches
    // what is on disk.
    fs::remove_all(base);
    const auto m = build_machine(base);
    fmt::print("synthetic machine: {} entries in {}\n", entries_made, base.string());

    // Warm the caches for both sides, then check that the search finds what it should.
    const auto disc = find_disc_image(m.root, m.places);
    // These first calls also serve as the search side's cache warm-up.
    const auto candidates = candidate_folders(m.root, m.places);
    fmt::print("candidates: {}, image files: {}, chosen: {}\n", candidates.size(),
               disc_image_files(m.root, m.places).size(), disc ? disc->filename().string() : "none");
    const auto plain = find_commands(m, false);
    const auto stat = find_commands(m, true);
    // One pass of the stat-printing commands warms the file system caches for the find side.
    for (const auto& c : stat) run_quiet(c);

    const double t_candidates = median_ms(runs, [&] { (void)candidate_folders(m.root, m.places); });
    const double t_disc = median_ms(runs, [&] { (void)find_disc_image(m.root, m.places); });
    // The whole search is both finders in a row, timed as one.
    const double t_search = median_ms(runs, [&] {
        (void)find_wow_dir(m.root, m.places);
        (void)find_disc_image(m.root, m.places);
    });
    const double t_find_plain = median_ms(runs, [&] { for (const auto& c : plain) run_quiet(c); });
    const double t_find_stat = median_ms(runs, [&] { for (const auto& c : stat) run_quiet(c); });

    fmt::print("median of {} runs:\n", runs);
    fmt::print("  candidate_folders            {:8.2f} ms\n", t_candidates);
    fmt::print("  find_disc_image              {:8.2f} ms\n", t_disc);
    fmt::print("  whole search (both finders)  {:8.2f} ms\n", t_search);
    fmt::print("  find, names only             {:8.2f} ms\n", t_find_plain);
    fmt::print("  find, kind and size          {:8.2f} ms\n", t_find_stat);
    // The target applies to the names-only find, the cheaper of the two baselines.
    fmt::print("ratio whole search / find (names only):    {:.2f}  (target: at most 1.5)\n",
               t_search / t_find_plain);
    fmt::print("ratio whole search / find (kind and size): {:.2f}\n", t_search / t_find_stat);

    // A folder the bench made is removed whole; with --dir, only the machine folder inside it is
    // removed.
    if (!keep) fs::remove_all(made_dir ? dir : base);
    return 0;
}
