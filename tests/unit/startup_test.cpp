/*
 * Checks three startup decisions: which folder the launcher runs from, where the game goes
 * relative to it, and how the bundled window icon decodes. Each game_dir_for case builds a fresh
 * ScratchFolder of marker files and folders, then compares the result with that folder or with its
 * Brimwheel subfolder. decode_icon gets the embedded PNG first, then broken byte strings.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "icon_png.h"
#include "scratch_folder.h"
#include "startup/startup.h"
#include "startup/window_shell.h"

namespace fs = std::filesystem;

namespace {

// The parent of the given executable path is used. A bare name has an empty parent and an absent
// path has none, and both give the working folder ".".
TEST(LauncherFolder, ParentOfTheExecutableOrTheWorkingFolder) {
    EXPECT_EQ(launcher_folder(fs::path("/games/launcher/Brimwheel Launcher.exe")), fs::path("/games/launcher"));
    EXPECT_EQ(launcher_folder(fs::path("/launcher")), fs::path("/"));
    EXPECT_EQ(launcher_folder(fs::path("launcher")), fs::path("."));
    EXPECT_EQ(launcher_folder(std::nullopt), fs::path("."));
}

TEST(GameDirFor, OwnFolderOrSubfolder) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // name, content
        std::vector<std::string> folders;
        bool own_folder;
    };
    // A marker counts only as a regular file spelled exactly brimwheel.cfg or Brimwheel.exe. Even
    // then, the game goes to the subfolder when defaults.cfg's last UPDATE_URL ends in exactly
    // "/staging", after trimming, unquoting and dropping trailing slashes. A defaults.cfg that is
    // not valid UTF-8 counts as having no UPDATE_URL.
    const Case cases[] = {
        {"nothing beside the launcher", {}, {}, false},
        {"brimwheel.cfg beside it", {{"brimwheel.cfg", ""}}, {}, true},
        {"Brimwheel.exe beside it", {{"Brimwheel.exe", ""}}, {}, true},
        {"brimwheel.cfg is a folder", {}, {"brimwheel.cfg"}, false},
        {"Brimwheel.exe is a folder", {}, {"Brimwheel.exe"}, false},
        {"names match with case", {{"Brimwheel.cfg", ""}, {"brimwheel.exe", ""}}, {}, false},
        {"defaults.cfg alone does not count", {{"defaults.cfg", "UPDATE_URL=https://u.example\n"}}, {}, false},
        {"staging, but no marker", {{"defaults.cfg", "UPDATE_URL=https://u.example/staging\n"}}, {}, false},
        {"staging", {{"Brimwheel.exe", ""}, {"defaults.cfg", "UPDATE_URL=https://u.example/staging\n"}}, {},
         false},
        {"staging with slashes",
         {{"brimwheel.cfg", ""}, {"defaults.cfg", "UPDATE_URL = \"https://u.example/staging///\"\r\n"}}, {},
         false},
        {"exactly /staging", {{"brimwheel.cfg", ""}, {"defaults.cfg", "UPDATE_URL=/staging\n"}}, {}, false},
        {"later line wins",
         {{"brimwheel.cfg", ""}, {"defaults.cfg", "UPDATE_URL=https://u.example\nUPDATE_URL=https://u.example/staging\n"}},
         {}, false},
        {"Staging in other case", {{"brimwheel.cfg", ""}, {"defaults.cfg", "UPDATE_URL=https://u.example/Staging\n"}},
         {}, true},
        {"more after staging", {{"brimwheel.cfg", ""}, {"defaults.cfg", "UPDATE_URL=https://u.example/staging2\n"}},
         {}, true},
        {"no slash before staging", {{"brimwheel.cfg", ""}, {"defaults.cfg", "UPDATE_URL=https://prestaging\n"}},
         {}, true},
        {"staging in the middle", {{"brimwheel.cfg", ""}, {"defaults.cfg", "UPDATE_URL=https://u.example/staging/x\n"}},
         {}, true},
        {"empty UPDATE_URL", {{"brimwheel.cfg", ""}, {"defaults.cfg", "UPDATE_URL=\n"}}, {}, true},
        {"only slashes", {{"brimwheel.cfg", ""}, {"defaults.cfg", "UPDATE_URL=///\n"}}, {}, true},
        {"other keys only", {{"brimwheel.cfg", ""}, {"defaults.cfg", "SERVER=/staging\n"}}, {}, true},
        {"lower-case key", {{"brimwheel.cfg", ""}, {"defaults.cfg", "update_url=https://u.example/staging\n"}}, {},
         true},
        {"defaults.cfg not UTF-8",
         {{"brimwheel.cfg", ""}, {"defaults.cfg", "UPDATE_URL=https://u.example/staging\nREM=\xFF\n"}}, {}, true},
        // The player's file beside the launcher plays no part in the staging test.
        {"staging in brimwheel.cfg", {{"brimwheel.cfg", "UPDATE_URL=https://u.example/staging\n"}}, {}, true},
    };
    for (const auto& c : cases) {
#ifdef _WIN32
        // Only this case is skipped, because its marker names differ from the real ones by case
        // alone.
        if (c.what == std::string("names match with case")) continue;  // Windows finds names in any case
#endif
        ScratchFolder dir;
        for (const auto& [name, content] : c.files) dir.file(name, content);
        for (const auto& name : c.folders) dir.folder(name);
        // own_folder picks the expected answer. For example, the "staging" case has Brimwheel.exe
        // beside the launcher but still expects dir/Brimwheel.
        const auto want = c.own_folder ? dir.path() : dir / "Brimwheel";
        EXPECT_EQ(game_dir_for(dir.path()), want) << c.what;
    }
}

// The embedded icon is 256 by 256 pixels at four bytes each, so rgba holds 262,144 bytes. Empty
// input, plain text and the icon's first 100 bytes all fail to decode, and each gives a zero-sized
// icon with no pixels.
TEST(DecodeIcon, BuiltInIconOrNoIconAtAll) {
    const Icon icon = decode_icon(icon_png, icon_png_size);
    EXPECT_EQ(icon.width, 256);
    EXPECT_EQ(icon.height, 256);
    EXPECT_EQ(icon.rgba.size(), 256u * 256u * 4u);

    // A damaged picture gives the empty icon, and the window opens without one.
    const std::string truncated(reinterpret_cast<const char*>(icon_png), 100);
    for (const std::string& bytes : {std::string(), std::string("not a png"), truncated}) {
        const Icon none = decode_icon(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        EXPECT_EQ(none.width, 0);
        EXPECT_EQ(none.height, 0);
        EXPECT_TRUE(none.rgba.empty());
    }
}

}  // namespace
