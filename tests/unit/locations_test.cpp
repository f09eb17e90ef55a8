#include <unistd.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "locations/locations.h"
#include "platform/path_rules.h"
#include "scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// Runs the test body with the working folder set to `dir`, and puts the old one back.
class WorkingFolder {
public:
    explicit WorkingFolder(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~WorkingFolder() { fs::current_path(old_); }

private:
    fs::path old_;
};

TEST(ValidateWowDir, AcceptsTheFolderOrItsDataSubfolder) {
#ifdef _WIN32
    GTEST_SKIP() << "makes symbolic links, which Windows allows only with a privilege (Wine not at all)";
#endif
    ScratchFolder dir;
    dir.file("WoW/Data/dbc.MPQ", "mpq");
    dir.file("Data2/Data/dbc.MPQ", "mpq");
    dir.folder("Dat");
    dir.folder("MarkerIsFolder/Data/dbc.MPQ");
    dir.file("LinkedMarker/Data/real.MPQ", "mpq");
    fs::create_symlink("real.MPQ", dir / "LinkedMarker/Data/dbc.MPQ");
    dir.folder("BrokenLink/Data");
    fs::create_symlink("gone.MPQ", dir / "BrokenLink/Data/dbc.MPQ");
    dir.file("LowerMarker/Data/dbc.mpq", "mpq");
    const auto wow = dir / "WoW";
    const std::string root = dir.path().string();

    struct Case {
        std::string path;
        std::optional<fs::path> want;
    };
    const Case cases[] = {
        {root + "/WoW", wow},
        {root + "/WoW/Data", wow},
        // The final component is compared ignoring ASCII case; whether it exists plays no part.
        {root + "/WoW/DATA", wow},
        {root + "/WoW/data/", wow},
        {root + "/WoW/dAtA/.", wow},
        {root + "/WoW/D\xC3\xA0ta", std::nullopt},
        {root + "/WoW/Data/", wow},
        {root + "/WoW/Data/.", wow},
        {root + "/WoW/Data//./", wow},
        // Not a Data folder: only accepted when it holds Data/dbc.MPQ itself.
        {root + "/Data2", dir / "Data2"},
        {root + "/Data2/Data", dir / "Data2"},
        {root + "/WoW/Dat", std::nullopt},
        {root + "/Dat", std::nullopt},
        {root + "/Missing", std::nullopt},
        {root + "/MarkerIsFolder", std::nullopt},
        {root + "/LinkedMarker", dir / "LinkedMarker"},
        {root + "/BrokenLink", std::nullopt},
        {root + "/LowerMarker", std::nullopt},  // the marker's name is matched as written
        // ".." is not a name: the path itself is the folder.
        {root + "/WoW/Data/..", fs::path(root + "/WoW/Data/..")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(validate_wow_dir(c.path), c.want) << c.path;
    }
}

TEST(ValidateWowDir, RelativeDataAloneMeansTheWorkingFolder) {
    ScratchFolder dir;
    dir.file("Data/dbc.MPQ", "mpq");
    WorkingFolder cwd(dir.path());
    EXPECT_EQ(validate_wow_dir("Data"), fs::path());
    EXPECT_EQ(validate_wow_dir("Data/"), fs::path());
    EXPECT_EQ(validate_wow_dir("."), fs::path("."));
    EXPECT_EQ(validate_wow_dir(""), fs::path());
    EXPECT_EQ(validate_wow_dir("./Data"), fs::path("."));
}

// A path padded with "." components close to the system's longest path is still found; one
// character beyond it and it is not looked into, whatever it names: so a settings value of many
// megabytes costs each frame no more than its length.
TEST(Locations, PathsBeyondTheLongestNameNothing) {
#ifdef _WIN32
    GTEST_SKIP() << "paths near 32,767 units need the long-path prefix, which Wine does not take everywhere";
#else
    ScratchFolder dir;
    dir.file("WoW/Data/dbc.MPQ", "mpq");
    dir.file("ctr.bin", "bin");
    dir.file("ctr.cue", "FILE \"ctr.bin\" BINARY\n");
    const std::size_t longest = platform::longest_path(false);
    auto padded = [&](std::size_t length, std::string_view name) {
        std::string path = dir.path().string();
        while (path.size() + name.size() + 3 <= length) path += "/.";
        path += std::string(length - path.size() - name.size() - 1, '/');
        return fs::path(path + "/" + std::string(name));
    };
    for (const char* name : {"WoW", "WoW/Data"}) {
        // Data/dbc.MPQ still fits after it.
        EXPECT_TRUE(validate_wow_dir(padded(longest - 16, name))) << name;
        EXPECT_EQ(validate_wow_dir(padded(longest + 1, name)), std::nullopt) << name;
    }
    for (const char* name : {"ctr.bin", "ctr.cue"}) {
        EXPECT_TRUE(resolve_disc(padded(longest - 1, name))) << name;
        EXPECT_EQ(resolve_disc(padded(longest + 1, name)), std::nullopt) << name;
    }
    // Two million components, as a settings file may hold them.
    std::string huge;
    for (int i = 0; i < 2'000'000; ++i) huge += "/a";
    EXPECT_EQ(validate_wow_dir(huge + "/Data"), std::nullopt);
    EXPECT_EQ(resolve_disc(huge + ".cue"), std::nullopt);
#endif
}

TEST(PathExtension, TextAfterTheLastDotOfTheFinalComponent) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"ctr.bin", "bin"},    {"D:\\Images\\CTR.BIN", "BIN"}, {"a.b.cue", "cue"},
        {"ctr.bin.gz", "gz"},  {"ctr.", ""},                   {"ctr", std::nullopt},
        {".bin", std::nullopt}, {"..cue", "cue"},              {"dir.d/ctr", std::nullopt},
        {"..", std::nullopt},  {"", std::nullopt},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(path_extension(path), want) << path;
}

TEST(ResolveDisc, ImageFilesByExtensionOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "makes symbolic links, which Windows allows only with a privilege (Wine not at all)";
#endif
    ScratchFolder dir;
    for (const char* name : {"CTR.BIN", "ctr.Iso", "ctr.img", "ctr.chd", "ctr.bin.gz", "ctr", "ctr.", ".bin",
                             "ctr.binx", "ctr.bi"})
        dir.file(name, "not really a disc");
    dir.folder("folder.bin");
    dir.file("real.iso", "x");
    fs::create_symlink("real.iso", dir / "link.iso");
    fs::create_symlink("gone.iso", dir / "broken.iso");

    const std::pair<std::string, bool> cases[] = {
        {"CTR.BIN", true},     {"ctr.Iso", true},    {"ctr.img", true},  {"link.iso", true},
        {"ctr.chd", false},    {"ctr.bin.gz", false}, {"ctr", false},    {"ctr.", false},
        {".bin", false},       {"ctr.binx", false},  {"ctr.bi", false},  {"folder.bin", false},
        {"missing.bin", false}, {"broken.iso", false},
    };
    for (const auto& [name, accepted] : cases) {
        const auto path = dir / name;
        EXPECT_EQ(resolve_disc(path), accepted ? std::optional(path) : std::nullopt) << name;
    }
}

TEST(CueDataFile, FirstQualifyingFileLine) {
    const fs::path sheet = "/discs/ctr.cue";
    struct Case {
        std::string text;
        std::optional<fs::path> want;
    };
    const Case cases[] = {
        {"FILE \"Crash Team Racing (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n",
         "/discs/Crash Team Racing (Track 1).bin"},
        {"REM x\r\n\t  FILE \"a.bin\" BINARY\r\n", "/discs/a.bin"},
        // Lines that do not qualify are passed over.
        {"file \"lower.bin\" BINARY\nFILE\t\"tab.bin\" BINARY\nFILE noquotes.bin BINARY\nFILE \"b.bin\"\n",
         "/discs/b.bin"},
        {"FILE  \"two blanks.bin\" BINARY\n", "/discs/two blanks.bin"},
        // No closing quote: the rest of the trimmed line, file type and all.
        {"FILE \"open.bin BINARY   \n", "/discs/open.bin BINARY"},
        // The name is not trimmed.
        {"FILE \" spaced.bin\" BINARY\n", "/discs/ spaced.bin"},
        {"FILE \"\" BINARY\n", "/discs/"},
        {"FILE x\"q.bin\"\n", "/discs/q.bin"},
        // Folders in the name, with either separator.
        {"FILE \"sub\\ctr.bin\" BINARY\n", "/discs/sub/ctr.bin"},
        {"FILE \"sub/ctr.bin\" BINARY\n", "/discs/sub/ctr.bin"},
        {"FILE \"..\\up.bin\" BINARY\n", "/discs/../up.bin"},
        // A name that begins with a separator stands on the sheet's drive.
        {"FILE \"\\images\\ctr.bin\" BINARY\n", "/images/ctr.bin"},
        // The first qualifying line decides, whatever it names.
        {"FILE \"first.bin\" BINARY\nFILE \"second.bin\" BINARY\n", "/discs/first.bin"},
        {"FILE \"last line without end.bin\" BINARY", "/discs/last line without end.bin"},
        // A byte-order mark spoils the first line only.
        {"\xEF\xBB\xBF" "FILE \"bom.bin\" BINARY\nFILE \"next.bin\" BINARY\n", "/discs/next.bin"},
        {"\xEF\xBB\xBF" "FILE \"bom.bin\" BINARY\n", std::nullopt},
        // Carriage returns alone make one line, which qualifies only when the text starts so.
        {"FILE \"cr.bin\" BINARY\r  TRACK 01 MODE2/2352\r", "/discs/cr.bin"},
        {"REM x\rFILE \"cr.bin\" BINARY\r", std::nullopt},
        {"", std::nullopt},
        {"TRACK 01 MODE2/2352\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(cue_data_file(c.text, sheet), c.want) << c.text;

    EXPECT_EQ(cue_data_file("FILE \"a.bin\"\n", "ctr.cue"), fs::path("a.bin"));

    // A name longer than any path names nothing (and the same-named .bin is tried).
    EXPECT_EQ(cue_data_file("FILE \"" + std::string(200'000, 'a') + "\" BINARY\n", sheet), std::nullopt);

    // A name with a drive stands alone, a drive-relative one too; on Linux "C:" is a name.
    const std::string_view drive_relative = "FILE \"C:windows\\win.ini\" BINARY\n";
#ifdef _WIN32
    EXPECT_EQ(cue_data_file(drive_relative, R"(C:\deep\img\drel.cue)"), fs::path(R"(C:windows\win.ini)"));
#else
    EXPECT_EQ(cue_data_file(drive_relative, "/deep/img/drel.cue"), fs::path("/deep/img/C:windows/win.ini"));
#endif
}

TEST(ResolveDisc, CueSheets) {
    struct Case {
        const char* what;
        std::string sheet;                  // content of ctr.cue
        std::vector<std::string> files;     // other files beside it
        std::optional<std::string> want;    // relative to the folder
    };
    const Case cases[] = {
        {"named file", "FILE \"Crash (Track 1).bin\" BINARY\n", {"Crash (Track 1).bin", "ctr.bin"},
         "Crash (Track 1).bin"},
        {"named file in a sub-folder", "FILE \"sub\\t.bin\" BINARY\n", {"sub/t.bin"}, "sub/t.bin"},
        {"named file of any type", "FILE \"ctr.img\" BINARY\n", {"ctr.img"}, "ctr.img"},
        {"named file that is a cue sheet", "FILE \"other.cue\" BINARY\n", {"other.cue"}, "other.cue"},
        {"named file missing, fall-back present", "FILE \"gone.bin\" BINARY\n", {"ctr.bin"}, "ctr.bin"},
        {"named file missing, no fall-back", "FILE \"gone.bin\" BINARY\n", {}, std::nullopt},
        {"second line never tried", "FILE \"gone.bin\" BINARY\nFILE \"there.bin\" BINARY\n", {"there.bin"},
         std::nullopt},
        {"no qualifying line", "REM nothing\n", {"ctr.bin"}, "ctr.bin"},
        {"empty name is the folder", "FILE \"\" BINARY\n", {"ctr.bin"}, "ctr.bin"},
        {"empty sheet", "", {"ctr.bin"}, "ctr.bin"},
        {"Latin-1 sheet", "REM Caf\xE9\nFILE \"t.bin\" BINARY\n", {"t.bin", "ctr.bin"}, std::nullopt},
    };
    for (const auto& c : cases) {
        ScratchFolder dir;
        const auto sheet = dir.file("ctr.cue", c.sheet);
        for (const auto& f : c.files) dir.file(f, "data");
        const auto got = resolve_disc(sheet);
        EXPECT_EQ(got, c.want ? std::optional(dir / *c.want) : std::nullopt) << c.what;
    }
}

TEST(ResolveDisc, CueFallBackTakesTheSheetsNameWithBin) {
    ScratchFolder dir;
    dir.file("Crash.CUE", "REM\n");
    dir.file("Crash.bin", "data");
    dir.file("a.b.cue", "REM\n");
    dir.file("a.b.bin", "data");
    dir.file("Upper.cue", "REM\n");
    dir.file("Upper.BIN", "data");  // only "bin" is tried, as written
    EXPECT_EQ(resolve_disc(dir / "Crash.CUE"), dir / "Crash.bin");
    EXPECT_EQ(resolve_disc(dir / "a.b.cue"), dir / "a.b.bin");
#ifdef _WIN32
    EXPECT_EQ(resolve_disc(dir / "Upper.cue"), dir / "Upper.bin");  // Windows finds names in any case
#else
    EXPECT_EQ(resolve_disc(dir / "Upper.cue"), std::nullopt);
#endif
}

TEST(ResolveDisc, UnreadableSheetSkipsTheFallBack) {
    ScratchFolder dir;
    dir.folder("ctr.cue");
    dir.file("ctr.bin", "data");
    EXPECT_EQ(resolve_disc(dir / "ctr.cue"), std::nullopt);
    EXPECT_EQ(resolve_disc(dir / "missing.cue"), std::nullopt);
}

TEST(ResolveDisc, RelativeSheetLooksBesideItself) {
    ScratchFolder dir;
    dir.file("ctr.cue", "FILE \"track.bin\" BINARY\n");
    dir.file("track.bin", "data");
    WorkingFolder cwd(dir.path());
    EXPECT_EQ(resolve_disc("ctr.cue"), fs::path("track.bin"));
}

}  // namespace
