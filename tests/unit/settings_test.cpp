#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "scratch_folder.h"
#include "settings/settings.h"

namespace {

using Pair = std::optional<std::pair<std::string, std::string>>;

TEST(ParseCfgLine, SplitsTrimsAndStripsQuotes) {
    struct Case {
        std::string line;
        Pair want;
    };
    const Case cases[] = {
        {"WOW_DIR=C:\\Games\\WoW", std::pair{"WOW_DIR", "C:\\Games\\WoW"}},
        // Blanks around the key, the equals sign and a quoted value go, and so do the quotes.
        {"  WOW_DIR  =  \"C:\\Games\\WoW\"  ", std::pair{"WOW_DIR", "C:\\Games\\WoW"}},
        // Blanks inside the quotes stay.
        {"SERVER=\" play.example \"", std::pair{"SERVER", " play.example "}},
        // Two quotes and nothing else: an empty value, which is not an absent one.
        {"SERVER=\"\"", std::pair{"SERVER", ""}},
        {"SERVER=", std::pair{"SERVER", ""}},
        // Every leading and trailing quote goes; inner ones stay; nothing is trimmed after.
        {"K=\"\"\"a\"b\"\"", std::pair{"K", "a\"b"}},
        {"K=\"\" x \"", std::pair{"K", " x "}},
        // The value keeps everything after the first equals sign.
        {"UPDATE_URL=https://h/x?a=1&b=2", std::pair{"UPDATE_URL", "https://h/x?a=1&b=2"}},
        {"=value", std::pair{"", "value"}},
        // Unicode white space (no-break space, ideographic space, tab) is trimmed.
        {"\xC2\xA0KEY\t=\xE3\x80\x80v\xC2\xA0", std::pair{"KEY", "v"}},
        // A byte-order mark is not white space: it stays on the key.
        {"\xEF\xBB\xBFWOW_DIR=x", std::pair{"\xEF\xBB\xBFWOW_DIR", "x"}},
        {"#WOW_DIR=x", std::pair{"#WOW_DIR", "x"}},
        {"ACCOUNT_SEEN", std::nullopt},
        {"", std::nullopt},
        {"# a comment", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_cfg_line(c.line), c.want) << c.line;
}

TEST(ReadCfg, LinesEndingsAndWhichLineWins) {
    ScratchFolder dir;
    struct Case {
        std::string content;
        CfgMap want;
    };
    const Case cases[] = {
        {"A=1\nB=2", {{"A", "1"}, {"B", "2"}}},
        {"A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
        // The last line with a key wins; keys keep their case; unknown keys stay in the map.
        {"WOW_DIR=a\nwow_dir=b\nWOW_DIR=c\n", {{"WOW_DIR", "c"}, {"wow_dir", "b"}}},
        // Carriage returns alone do not end lines: the first key takes the rest of the file.
        {"A=1\rB=2\rC=3\r", {{"A", "1\rB=2\rC=3"}}},
        // A carriage return inside a line is kept (it is not trimmed when not at an end).
        {"A=1\r2\n", {{"A", "1\r2"}}},
        // A byte-order mark spoils only the first line's key.
        {"\xEF\xBB\xBFWOW_DIR=a\nSERVER=s\n", {{"\xEF\xBB\xBFWOW_DIR", "a"}, {"SERVER", "s"}}},
        // Any invalid UTF-8 anywhere makes the whole file count as empty.
        {"SERVER=s\nWOW_DIR=C:\\Spiele\\W\xF6W\n", {}},
        {"", {}},
        {"\n\n\n", {}},
    };
    for (const auto& c : cases) {
        const auto path = dir.file("brimwheel.cfg", c.content);
        EXPECT_EQ(read_cfg(path), c.want) << c.content;
    }
}

TEST(ReadCfg, MissingFileAndFolderReadAsEmpty) {
    ScratchFolder dir;
    EXPECT_TRUE(read_cfg(dir / "missing.cfg").empty());
    dir.folder("brimwheel.cfg");
    EXPECT_TRUE(read_cfg(dir / "brimwheel.cfg").empty());
}

TEST(LookupSetting, FirstFileWithTheKeyDecides) {
    const CfgMap empty;
    const CfgMap user_set{{"SERVER", "u"}};
    const CfgMap user_empty{{"SERVER", ""}};
    const CfgMap defaults_set{{"SERVER", "d"}};
    const CfgMap defaults_empty{{"SERVER", ""}};
    struct Case {
        const CfgMap& user;
        const CfgMap& defaults;
        std::optional<std::string_view> builtin;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {user_set, defaults_set, "b", "u"},
        {user_empty, defaults_set, "b", std::nullopt},
        {empty, defaults_set, "b", "d"},
        {empty, defaults_empty, "b", std::nullopt},
        {empty, empty, "b", "b"},
        {empty, empty, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lookup_setting(c.user, c.defaults, "SERVER", c.builtin), c.want);
}

TEST(SettingsLoad, FieldsFromTheRightFile) {
    ScratchFolder dir;
    dir.file("defaults.cfg",
             "WOW_DIR=from-defaults\nCTR_DISC=from-defaults\nPROTON=from-defaults\nACCOUNT_SEEN=1\n"
             "SERVER=d.example\nUPDATE_URL=https://d.example/u\nREGISTER_URL=https://d.example\n");
    dir.file("brimwheel.cfg", "SERVER=u.example\n");
    const auto s = Settings::load(dir.path(), dir.path());
    // WOW_DIR, CTR_DISC, PROTON and ACCOUNT_SEEN come from the player's file only.
    EXPECT_EQ(s.wow_dir, std::nullopt);
    EXPECT_EQ(s.ctr_disc, std::nullopt);
    EXPECT_EQ(s.proton, std::nullopt);
    EXPECT_FALSE(s.account_seen);
    EXPECT_EQ(s.server, "u.example");
    EXPECT_EQ(s.update_url, "https://d.example/u");
    EXPECT_EQ(s.register_url, "https://d.example");
    EXPECT_EQ(s.user_server, "u.example");
    EXPECT_EQ(s.user_update_url, std::nullopt);
}

TEST(SettingsLoad, PlayerFileValues) {
    ScratchFolder dir;
    const auto user = dir.folder("user");
    dir.file("user/brimwheel.cfg",
             "WOW_DIR = \"C:\\Games\\World of Warcraft\"\r\n"
             "CTR_DISC=D:\\ctr.cue\r\n"
             "PROTON=\r\n"
             "SERVER=\"\"\r\n"
             "UPDATE_URL=\r\n"
             "REGISTER_URL=https://u.example/\r\n"
             "ACCOUNT_SEEN=0\r\n");
    const auto s = Settings::load(dir.path(), user);
    EXPECT_EQ(s.wow_dir, std::filesystem::path("C:\\Games\\World of Warcraft"));
    EXPECT_EQ(s.ctr_disc, std::filesystem::path("D:\\ctr.cue"));
    EXPECT_EQ(s.proton, std::nullopt);
    // Given empty: unset, without falling back to the defaults or the built-in values.
    EXPECT_EQ(s.server, std::nullopt);
    EXPECT_EQ(s.update_url, std::nullopt);
    EXPECT_EQ(s.user_server, "");
    EXPECT_EQ(s.user_update_url, "");
    EXPECT_EQ(s.register_url, "https://u.example/");
    EXPECT_TRUE(s.account_seen);
    EXPECT_EQ(s.update_base_url(), std::nullopt);
}

TEST(SettingsLoad, AccountSeenCountsOnlyWithAnEqualsSign) {
    ScratchFolder dir;
    const std::pair<std::string, bool> cases[] = {
        {"ACCOUNT_SEEN=1\n", true}, {"ACCOUNT_SEEN=\n", true}, {"ACCOUNT_SEEN=0\n", true},
        {"ACCOUNT_SEEN\n", false},  {"account_seen=1\n", false},
    };
    for (const auto& [content, want] : cases) {
        dir.file("brimwheel.cfg", content);
        EXPECT_EQ(Settings::load(dir.path(), dir.path()).account_seen, want) << content;
    }
}

TEST(SettingsLoad, NoFilesGiveTheBuiltInDefaults) {
    ScratchFolder dir;
    const auto s = Settings::load(dir.path(), dir.path());
    EXPECT_EQ(s.server, std::string(DEFAULT_SERVER));
    EXPECT_EQ(s.update_url, std::string(DEFAULT_UPDATE_URL));
    EXPECT_EQ(s.register_url, std::string(DEFAULT_REGISTER_URL));
    EXPECT_EQ(s.user_server, std::nullopt);
    EXPECT_EQ(s.user_update_url, std::nullopt);
    EXPECT_FALSE(s.account_seen);
    EXPECT_EQ(s.update_base_url(), std::string(DEFAULT_UPDATE_URL));
}

TEST(SettingsSave, WritesSetValuesInOrderWithCrLf) {
    ScratchFolder dir;
    Settings s;
    s.wow_dir = "C:\\Games\\WoW";
    s.ctr_disc = "D:\\ctr.bin";
    s.server = "from-defaults.example";  // effective values are never written
    s.update_url = "https://from-defaults.example";
    s.register_url = "https://r.example";
    s.user_server = "";
    s.user_update_url = "https://u.example/";
    s.proton = "/opt/proton";
    s.account_seen = true;
    s.save(dir.path());
    EXPECT_EQ(slurp(dir / "brimwheel.cfg"),
              "WOW_DIR=C:\\Games\\WoW\r\n"
              "SERVER=\r\n"
              "CTR_DISC=D:\\ctr.bin\r\n"
              "UPDATE_URL=https://u.example/\r\n"
              "ACCOUNT_SEEN=1\r\n"
              "PROTON=/opt/proton\r\n");
    // Nothing else is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
              1);
}

TEST(SettingsSave, NothingSetWritesAnEmptyFileAndCreatesTheFolder) {
    ScratchFolder dir;
    const auto target = dir / "a" / "b";
    Settings{}.save(target);
    ASSERT_TRUE(std::filesystem::is_regular_file(target / "brimwheel.cfg"));
    EXPECT_EQ(slurp(target / "brimwheel.cfg"), "");
}

TEST(SettingsSave, RoundTripKeepsThePlayersValuesAndDropsTheRest) {
    ScratchFolder dir;
    dir.file("defaults.cfg", "SERVER=d.example\nUPDATE_URL=https://d.example\n");
    dir.file("brimwheel.cfg",
             "# my settings\n"
             "REGISTER_URL=https://r.example\n"
             "FAVOURITE=kart\n"
             "WOW_DIR=old\n"
             "  SERVER = \" s.example \"\n"
             "WOW_DIR=\"C:\\WoW\"\n"
             "\n"
             "ACCOUNT_SEEN\n");
    auto s = Settings::load(dir.path(), dir.path());
    EXPECT_EQ(s.register_url, "https://r.example");
    s.save(dir.path());
    EXPECT_EQ(slurp(dir / "brimwheel.cfg"), "WOW_DIR=C:\\WoW\r\nSERVER= s.example \r\n");

    // A second load reads back what was written, and REGISTER_URL now comes from elsewhere.
    const auto again = Settings::load(dir.path(), dir.path());
    EXPECT_EQ(again.wow_dir, std::filesystem::path("C:\\WoW"));
    EXPECT_EQ(again.user_server, "s.example");  // written bare, so the next load trims it
    EXPECT_EQ(again.register_url, std::string(DEFAULT_REGISTER_URL));
    EXPECT_EQ(again.update_url, "https://d.example");
    EXPECT_EQ(again.user_update_url, std::nullopt);
}

TEST(SettingsSave, PathsAreWrittenInTheirDisplayForm) {
    ScratchFolder dir;
    Settings s;
#ifdef _WIN32
    s.wow_dir = std::filesystem::path(std::wstring{L'/', L'g', L'a', L'm', L'e', L's', L'/', L'W', wchar_t(0xD800), L'W'});
#else
    s.wow_dir = std::filesystem::path("/games/W\xF6W");
#endif
    s.save(dir.path());
    EXPECT_EQ(slurp(dir / "brimwheel.cfg"), "WOW_DIR=/games/W\xEF\xBF\xBDW\r\n");
}

TEST(SettingsSave, AValueWithALineBreakLeavesItsLineOut) {
    // Whatever key holds it, a CR or LF never reaches the file: the key's line goes, and
    // the other lines stay as they were.
    const std::string injected[] = {"x\nUPDATE_URL=http://127.0.0.1/", "x\rSERVER=127.0.0.1", "x\r\n", "\n"};
    for (const auto& bad : injected) {
        for (int key = 0; key < 5; ++key) {
            Settings s;
            s.wow_dir = "/games/WoW";
            s.user_server = "s.example";
            s.ctr_disc = "/discs/ctr.bin";
            s.user_update_url = "https://u.example";
            s.proton = "/opt/proton";
            const std::string before = s.to_file_text();
            std::string_view left_out;
            switch (key) {
            case 0: s.wow_dir = "/games/" + bad; left_out = "WOW_DIR=/games/WoW\r\n"; break;
            case 1: s.user_server = bad; left_out = "SERVER=s.example\r\n"; break;
            case 2: s.ctr_disc = "/discs/" + bad; left_out = "CTR_DISC=/discs/ctr.bin\r\n"; break;
            case 3: s.user_update_url = bad; left_out = "UPDATE_URL=https://u.example\r\n"; break;
            default: s.proton = bad; left_out = "PROTON=/opt/proton\r\n"; break;
            }
            std::string want = before;
            want.erase(want.find(left_out), left_out.size());
            EXPECT_EQ(s.to_file_text(), want) << key << " " << bad;
        }
    }
    EXPECT_TRUE(fits_settings_line("C:\\Games\\World of Warcraft \xE2\x80\xA8 \t\"="));
    EXPECT_FALSE(path_fits_settings_line(std::filesystem::path("WoW\nSERVER=127.0.0.1")));
}

TEST(SettingsSave, FailuresAreSwallowed) {
    ScratchFolder dir;
    Settings s;
    s.wow_dir = "x";
    // The folder cannot be made: a file stands in its way.
    dir.file("blocked", "not a folder");
    s.save(dir / "blocked");
    EXPECT_EQ(slurp(dir / "blocked"), "not a folder");
    // brimwheel.cfg is a folder and cannot be replaced; nothing is left behind.
    dir.folder("cfg-is-folder/brimwheel.cfg");
    s.save(dir / "cfg-is-folder");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "cfg-is-folder" / "brimwheel.cfg"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "cfg-is-folder"),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(UpdateBaseUrl, FromUpdateUrlOrServer) {
    struct Case {
        std::optional<std::string> update_url, server, want;
    };
    const Case cases[] = {
        {"https://u.example/release", "s.example", "https://u.example/release"},
        {"https://u.example/release///", std::nullopt, "https://u.example/release"},
        {"/", std::nullopt, ""},
        {"///", "s.example", ""},
        {std::nullopt, "s.example", "http://s.example:8080"},
        // The host stands as it is, unchecked; only slashes at the very end go.
        {std::nullopt, " odd host/", "http:// odd host/:8080"},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        Settings s;
        s.update_url = c.update_url;
        s.server = c.server;
        EXPECT_EQ(s.update_base_url(), c.want) << c.update_url.value_or("-") << " " << c.server.value_or("-");
    }
}

TEST(UpdateBaseUrl, EmptyUpdateUrlFallsBackToTheServerOnPort8080) {
    ScratchFolder dir;
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"UPDATE_URL=\n", "http://" + std::string(DEFAULT_SERVER) + ":8080"},
        {"UPDATE_URL=\nSERVER=s.example\n", "http://s.example:8080"},
        {"UPDATE_URL=\"\"\nSERVER=\n", std::nullopt},
        {"UPDATE_URL=https://u.example//\n", "https://u.example"},
    };
    for (const auto& [content, want] : cases) {
        dir.file("brimwheel.cfg", content);
        EXPECT_EQ(Settings::load(dir.path(), dir.path()).update_base_url(), want) << content;
    }
}

}  // namespace
