/*
 * Checks the two path rules for manifest entries: leaves_game_folder refuses any path that could
 * point outside the game folder, and entry_target maps an entry onto the disk. In entry_target,
 * only the launcher's own entry goes to the running executable.
 */
#include <gtest/gtest.h>

#include "shared_state/names.h"
#include "update/download.h"

namespace fs = std::filesystem;

// Refused are empty and dot paths, absolute paths under either separator, drive forms including
// the drive-relative "c:x", UNC paths, and any ".." component under / or \.
TEST(LeavesGameFolder, RefusesPathsThatCouldEscape) {
    for (const char* path : {"", ".", "./", "/etc/passwd", "\\windows\\x.exe", "C:\\x.exe", "c:x", "..",
                             "../x", "a/../../x", "a\\..\\b", "a/..", "\\\\server\\share\\x"})
        EXPECT_TRUE(leaves_game_folder(path)) << path;
    // The explicit length keeps the embedded NUL, and such a path is refused, so text after a NUL
    // cannot change what is checked.
    EXPECT_TRUE(leaves_game_folder(std::string_view("Brimwheel.exe\0.txt", 17)));
    // ".." counts only as a whole component, so "..a", "a.." and "..." pass. "." components pass
    // too, and so does a colon that is not after a single leading letter.
    for (const char* path : {"a", "Brimwheel.exe", "kart-data/x.bin", "data\\sub\\f.txt", "./a", "a/./b",
                             "..a", "a..", "a/...", "ab:c"})
        EXPECT_FALSE(leaves_game_folder(path)) << path;
}

TEST(EntryTarget, LauncherEntryIsTheRunningExecutableOthersAreUnderTheGameFolder) {
    const fs::path game = "/games/Brimwheel";
    const fs::path exe = "/somewhere/else/launcher";
    auto target = [&](std::string path, std::optional<fs::path> launcher) {
        return entry_target(game, FileEntry{std::move(path), "", "", 0}, launcher);
    };
    // Only the exact LAUNCHER_ENTRY path is redirected. Without a known executable it falls back
    // to "Brimwheel Launcher.exe" in the game folder, while a differently cased name or one in a
    // subfolder is an ordinary file.
    EXPECT_EQ(target(std::string(LAUNCHER_ENTRY), exe), exe);
    EXPECT_EQ(target(std::string(LAUNCHER_ENTRY), std::nullopt), game / "Brimwheel Launcher.exe");
    EXPECT_EQ(target("brimwheel launcher.exe", exe), game / "brimwheel launcher.exe");
    EXPECT_EQ(target("bin/Brimwheel Launcher.exe", exe), game / "bin" / "Brimwheel Launcher.exe");
    // Both separators split the path into components.
    EXPECT_EQ(target("data\\sub/f.txt", exe), game / "data" / "sub" / "f.txt");
    auto refused = target("../x", exe);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "../x: the path leaves the game folder");
}
