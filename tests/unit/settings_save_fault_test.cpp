#include <gtest/gtest.h>

#ifdef _WIN32
TEST(SettingsSaveFault, FullDiskKeepsTheOldFileWhole) {
    GTEST_SKIP() << "a file size limit (setrlimit) stands for the full disk, and Windows has none";
}
TEST(SettingsSaveFault, TwoWritersKilledAtRandomLeaveOneWholeVersion) {
    GTEST_SKIP() << "the writers are killed in forked children, and Windows has no fork";
}
#else
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "platform/platform.h"
#include "settings/settings.h"

namespace fs = std::filesystem;

namespace {

// In a child process: writes past `bytes` fail with EFBIG instead of ending the process.
void save_with_file_size_limit(const Settings& s, const fs::path& dir, rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = bytes;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(2);
    s.save(dir);
    std::_Exit(0);
}

}  // namespace

// A save that runs out of space (a file size limit stands for a full disk) keeps the
// player's old brimwheel.cfg whole and leaves no temporary file behind.
TEST(SettingsSaveFault, FullDiskKeepsTheOldFileWhole) {
    const fs::path dir = fs::path(testing::TempDir()) / "settings-save-full-disk";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string old_text = "WOW_DIR=C:\\WoW\r\nSERVER=old.example\r\n";
    ASSERT_TRUE(platform::write_file(dir / USER_FILE, old_text));

    Settings s = Settings::load(dir, dir);
    s.ctr_disc = fs::path(std::string(4096, 'd') + ".bin");
    EXPECT_EXIT(save_with_file_size_limit(s, dir, 16), testing::ExitedWithCode(0), "");

    EXPECT_EQ(platform::read_file(dir / USER_FILE), old_text);
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename(), USER_FILE) << "left behind: " << entry.path();
}

namespace {

// What writer `w` saves in its round `i`: large enough that a write takes several steps, and
// each version is told apart by its first line.
Settings version(int w, unsigned i) {
    Settings s;
    s.wow_dir = fs::path(fmt::format("/games/writer-{}-{}-{}", w, i, std::string(20'000, 'w')));
    s.user_server = fmt::format("writer-{}-{}.example", w, i);
    s.ctr_disc = fs::path(std::string(20'000, 'd') + ".bin");
    return s;
}

std::string version_text(int w, unsigned i) { return version(w, i).to_file_text(); }

// The two writing children, killed when the test is done with them or fails.
struct Writers {
    pid_t pid[2] = {-1, -1};
    void kill(int w) {
        if (pid[w] <= 0) return;
        ::kill(pid[w], SIGKILL);
        ::waitpid(pid[w], nullptr, 0);
        pid[w] = -1;
    }
    ~Writers() {
        kill(0);
        kill(1);
    }
};

// Whether the text is one of the versions that the writers save, whole.
bool is_whole_version(const std::string& text) {
    int w = 0;
    unsigned i = 0;
    return std::sscanf(text.c_str(), "WOW_DIR=/games/writer-%d-%u-", &w, &i) == 2 && text == version_text(w, i);
}

}  // namespace

// Two launchers started together both save brimwheel.cfg. Neither may write into the other's
// temporary file: a reader sees, and a kill at any moment leaves, one whole version.
TEST(SettingsSaveFault, TwoWritersKilledAtRandomLeaveOneWholeVersion) {
    const fs::path dir = fs::path(testing::TempDir()) / "settings-save-two-writers";
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_TRUE(platform::write_file(dir / USER_FILE, version_text(0, 0)));
    std::mt19937 random(4242);
    for (int trial = 0; trial < 100; ++trial) {
        Writers writers;
        for (int w = 0; w < 2; ++w) {
            writers.pid[w] = ::fork();
            ASSERT_GE(writers.pid[w], 0);
            if (writers.pid[w] == 0)
                for (unsigned i = 1;; ++i) version(w, i).save(dir);
        }
        // Read while both write, then kill them a moment apart.
        std::optional<std::string> seen;
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(500 + random() % 4000);
        while (!seen && std::chrono::steady_clock::now() < until) {
            const auto text = platform::read_file(dir / USER_FILE);
            if (!text || !is_whole_version(*text)) seen = text.value_or("(no file)");
        }
        writers.kill(0);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
        writers.kill(1);
        ASSERT_FALSE(seen) << "trial " << trial << ": a reader saw " << seen->size() << " bytes: " << seen->substr(0, 60);
        const auto text = platform::read_file(dir / USER_FILE);
        ASSERT_TRUE(text && is_whole_version(*text))
            << "trial " << trial << ": after the kills the file holds " << (text ? text->size() : 0) << " bytes";
    }
    fs::remove_all(dir);
}
#endif  // _WIN32
