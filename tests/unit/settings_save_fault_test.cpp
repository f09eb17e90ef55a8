#include <gtest/gtest.h>

#ifdef _WIN32
TEST(SettingsSaveFault, FullDiskKeepsTheOldFileWhole) {
    GTEST_SKIP() << "a file size limit (setrlimit) stands for the full disk, and Windows has none";
}
#else
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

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
#endif  // _WIN32
