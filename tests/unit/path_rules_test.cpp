// The path rules behind the parent of the search's root, the WoW folder's Data check and
// the joining of names from outside (cue sheets, manifests) onto a folder: both rule sets
// are pure, so both are checked on both systems.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/path_rules.h"

namespace {

// The parent and the final name as texts, or nothing.
std::optional<std::pair<std::string, std::string>> split(std::string_view path, bool windows) {
    const auto last = platform::last_component(path, windows);
    if (!last) return std::nullopt;
    return std::pair{std::string(path.substr(0, last->parent_length)),
                     std::string(path.substr(last->name_begin, last->name_end - last->name_begin))};
}

struct Case {
    std::string_view path;
    std::optional<std::pair<std::string, std::string>> want;
};

TEST(PathRules, WindowsParentsOfDrivesSharesAndDevicePaths) {
    using P = std::pair<std::string, std::string>;
    const Case cases[] = {
        // Drives.
        {R"(C:\Games\WoW)", P{R"(C:\Games)", "WoW"}},
        {R"(C:\Games\WoW\Data\)", P{R"(C:\Games\WoW)", "Data"}},
        {R"(C:\Games\WoW\Data\.)", P{R"(C:\Games\WoW)", "Data"}},
        {R"(C:/Games//WoW/)", P{R"(C:/Games)", "WoW"}},
        {R"(C:\Brimwheel)", P{R"(C:\)", "Brimwheel"}},
        {R"(C:\)", std::nullopt},
        {R"(C:)", std::nullopt},
        {R"(C:Brimwheel)", P{"C:", "Brimwheel"}},
        // Network shares: the share's root is a root, like a drive's.
        {R"(\\srv\share\WoW\Brimwheel)", P{R"(\\srv\share\WoW)", "Brimwheel"}},
        {R"(\\server\share\Brimwheel)", P{R"(\\server\share\)", "Brimwheel"}},
        {R"(\\srv\share\WoW\Data)", P{R"(\\srv\share\WoW)", "Data"}},
        {R"(//srv/share/WoW/Data/)", P{R"(//srv/share/WoW)", "Data"}},
        {R"(\\server\share)", std::nullopt},
        {R"(\\server\share\)", std::nullopt},
        {R"(\\server)", std::nullopt},
        // Device paths.
        {R"(\\?\C:\Games\WoW)", P{R"(\\?\C:\Games)", "WoW"}},
        {R"(\\?\C:\WoW)", P{R"(\\?\C:\)", "WoW"}},
        {R"(\\?\C:\)", std::nullopt},
        {R"(\\?\UNC\srv\share\WoW\Data)", P{R"(\\?\UNC\srv\share\WoW)", "Data"}},
        {R"(\\?\unc\srv\share\Brimwheel)", P{R"(\\?\unc\srv\share\)", "Brimwheel"}},
        {R"(\\?\UNC\srv\share)", std::nullopt},
        {R"(\\.\Volume{1234}\Games)", P{R"(\\.\Volume{1234}\)", "Games"}},
        {R"(\\?\UNCLE\Games)", P{R"(\\?\UNCLE\)", "Games"}},
        // The current drive's root, relative paths.
        {R"(\Brimwheel)", P{R"(\)", "Brimwheel"}},
        {R"(\)", std::nullopt},
        {"Data", P{"", "Data"}},
        {R"(.\Data)", P{".", "Data"}},
        {R"(WoW\..)", P{"WoW", ".."}},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(split(c.path, true), c.want) << c.path;
}

TEST(PathRules, PosixParents) {
    using P = std::pair<std::string, std::string>;
    const Case cases[] = {
        {"/home/player/Brimwheel", P{"/home/player", "Brimwheel"}},
        {"/home/player/WoW/Data/./", P{"/home/player/WoW", "Data"}},
        {"/Brimwheel", P{"/", "Brimwheel"}},
        {"//srv/share", P{"//srv", "share"}},  // no shares here: one root, then names
        {"/", std::nullopt},
        {"Data", P{"", "Data"}},
        {R"(\\srv\share)", P{"", R"(\\srv\share)"}},  // a backslash is a character of the name
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(split(c.path, false), c.want) << c.path;
}

struct JoinCase {
    std::string_view folder, name, want;
};

TEST(PathRules, WindowsJoins) {
    const JoinCase cases[] = {
        {R"(C:\deep\img)", R"(sub\ctr.bin)", R"(C:\deep\img\sub\ctr.bin)"},
        {R"(C:\deep\img\)", "ctr.bin", R"(C:\deep\img\ctr.bin)"},
        {R"(C:\deep\img)", "", R"(C:\deep\img\)"},
        {"", "ctr.bin", "ctr.bin"},
        {"C:", "ctr.bin", "C:ctr.bin"},
        // A drive stands alone, also without a separator after it: C:x is on drive C:,
        // wherever the folder is, not inside the folder.
        {R"(C:\deep\img)", R"(C:windows\win.ini)", R"(C:windows\win.ini)"},
        {R"(C:\deep\img)", R"(E:\ctr.bin)", R"(E:\ctr.bin)"},
        {R"(\\srv\share\img)", R"(\\other\s\ctr.bin)", R"(\\other\s\ctr.bin)"},
        {R"(C:\deep\img)", R"(\\?\D:\ctr.bin)", R"(\\?\D:\ctr.bin)"},
        // One separator: the folder's own drive or share.
        {R"(C:\deep\img)", R"(\images\ctr.bin)", R"(C:\images\ctr.bin)"},
        {R"(\\srv\share\img)", R"(\ctr.bin)", R"(\\srv\share\ctr.bin)"},
        {R"(img)", R"(\ctr.bin)", R"(\ctr.bin)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::joined_path(c.folder, c.name, true), c.want) << c.folder << " + " << c.name;
}

TEST(PathRules, PosixJoins) {
    const JoinCase cases[] = {
        {"/deep/img", "sub/ctr.bin", "/deep/img/sub/ctr.bin"},
        {"/deep/img/", "ctr.bin", "/deep/img/ctr.bin"},
        {"/deep/img", "", "/deep/img/"},
        {"", "ctr.bin", "ctr.bin"},
        {"/deep/img", "/images/ctr.bin", "/images/ctr.bin"},
        // No drives here: "C:" is a name like any other.
        {"/deep/img", "C:windows/win.ini", "/deep/img/C:windows/win.ini"},
        {"/deep/img", R"(\\srv\s)", R"(/deep/img/\\srv\s)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::joined_path(c.folder, c.name, false), c.want) << c.folder << " + " << c.name;
}

}  // namespace
