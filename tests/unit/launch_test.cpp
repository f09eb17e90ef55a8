// The game's command and the launch behind PLAY, with a recording script standing in for
// Brimwheel.exe.
#include <gtest/gtest.h>

#include "app/app.h"
#include "launch/launch.h"
#include "process_test_support.h"
#include "shared_state/names.h"
#include "startup/window_shell.h"

using namespace testsupport;

namespace {

// The folder and the name joined as the system joins them ('\\' on Windows).
std::string joined(const char* folder, const char* name) { return platform::display(fs::path(folder) / name); }

std::vector<std::pair<std::string, std::string>> vars(std::initializer_list<std::pair<std::string, std::string>> v) {
    return v;
}

TEST(GameCommand, PointsTheGameAtItsDataAndServer) {
    Settings settings;
    settings.server = "kart.example.org";
    settings.proton = "/opt/proton";
    settings.ctr_disc = "/discs/ctr.bin";
    const auto spec = game_command("/data dir", settings, "/game dir/Brimwheel.exe", "/wow");
    EXPECT_EQ(spec.program, fs::path("/game dir/Brimwheel.exe"));
    EXPECT_EQ(spec.working_dir, fs::path("/data dir"));
    EXPECT_TRUE(spec.args.empty());
    EXPECT_FALSE(spec.no_window);
    EXPECT_EQ(spec.env, vars({{"WOW_DATA", joined("/wow", "Data")},
                              {"WOW_KART_DATA", joined("/data dir", "kart-data")},
                              {"VELMORA_HOME", joined("/data dir", "velmora-config")},
                              {"WOW_HOST", "kart.example.org"}}));

    settings.server.reset();  // SERVER given empty: the launcher sets no WOW_HOST
    EXPECT_EQ(game_command("/d", settings, "/g/Brimwheel.exe", "/wow").env,
              vars({{"WOW_DATA", joined("/wow", "Data")}, {"WOW_KART_DATA", joined("/d", "kart-data")}, {"VELMORA_HOME", joined("/d", "velmora-config")}}));
}

// A WoW client, a game folder with a recording Brimwheel.exe and a separate data folder,
// every path with spaces and non-ASCII characters.
class GameLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SHELL_SCRIPTS();
        write_text(wow / "Data" / "dbc.MPQ", "mpq");
        fs::create_directories(data_dir);
        // The game also records the settings file as it finds it when it starts.
        write_script(game_dir / GAME_EXE,
                     "cp " + sh_quote(platform::display(data_dir / USER_FILE)) + " " +
                         sh_quote(platform::display(tmp.path() / "cfg-at-start.txt")) + "\n" + record_lines(record, false));
    }

    Record wait_for_record() {
        EXPECT_TRUE(wait_for_file(record));
        return parse_record(read_text(record));
    }

    TempDir tmp;
    fs::path wow = tmp.path() / "World of Wärcraft 1.12";
    fs::path game_dir = tmp.path() / "Gäme folder";
    fs::path data_dir = tmp.path() / "Dätä folder";
    fs::path record = tmp.path() / "record.txt";
    SharedState shared;
};

TEST_F(GameLaunch, StartsTheGameWithItsEnvironmentAfterSavingTheSettings) {
    // The WoW folder as stored: the client's folder, or its Data folder in any ASCII case.
    for (const fs::path& stored : {wow, wow / "Data", wow / "data"}) {
        fs::remove(record);
        Settings settings;
        settings.wow_dir = stored;
        settings.server = "kart.example.org";
        ASSERT_EQ(start_game(game_dir, data_dir, settings, shared), LaunchOutcome::started) << stored;
        EXPECT_TRUE(settings.account_seen);

        const auto r = wait_for_record();
        EXPECT_TRUE(r.args.empty());
        EXPECT_EQ(fs::path(r.cwd), fs::canonical(data_dir));
        // The accepted WoW folder is the client's own, never a Data inside Data.
        EXPECT_EQ(r.var("WOW_DATA"), platform::display(wow / "Data")) << stored;
        EXPECT_EQ(r.var("WOW_KART_DATA"), platform::display(data_dir / "kart-data"));
        EXPECT_EQ(r.var("VELMORA_HOME"), platform::display(data_dir / "velmora-config"));
        EXPECT_EQ(r.var("WOW_HOST"), "kart.example.org");
        EXPECT_EQ(r.env.count("WOW_DATA"), 1u);
        EXPECT_NE(read_text(tmp.path() / "cfg-at-start.txt").find("ACCOUNT_SEEN=1\r\n"), std::string::npos);
    }
    EXPECT_FALSE(shared.detail);
}

TEST_F(GameLaunch, ServerComesFromTheSettingsFiles) {
    ScopedEnv inherited("WOW_HOST", "host.from.launcher");
    struct Case {
        std::string user_file_server_line;
        std::string expected_host;
    };
    const Case cases[] = {
        {"", std::string(DEFAULT_SERVER)},          // no file has SERVER: the built-in host
        {"SERVER=mine.example\r\n", "mine.example"},  // replaces the launcher's WOW_HOST
        {"SERVER=\r\n", "host.from.launcher"},      // given empty: the launcher's own stays
    };
    for (const auto& c : cases) {
        fs::remove(record);
        write_text(data_dir / USER_FILE, "WOW_DIR=" + platform::display(wow) + "\r\n" + c.user_file_server_line);
        auto settings = Settings::load(data_dir, data_dir);
        ASSERT_EQ(start_game(game_dir, data_dir, settings, shared), LaunchOutcome::started);
        const auto r = wait_for_record();
        EXPECT_EQ(r.var("WOW_HOST"), c.expected_host) << c.user_file_server_line;
        EXPECT_EQ(r.env.count("WOW_HOST"), 1u);
    }
}

TEST_F(GameLaunch, WithoutAnAcceptedWowFolderNothingHappens) {
    for (const std::optional<fs::path>& stored : {std::optional<fs::path>(), std::optional(tmp.path() / "empty")}) {
        Settings settings;
        settings.wow_dir = stored;
        EXPECT_EQ(start_game(game_dir, data_dir, settings, shared), LaunchOutcome::not_ready);
        EXPECT_FALSE(settings.account_seen);
    }
    EXPECT_FALSE(fs::exists(data_dir / USER_FILE));
    EXPECT_FALSE(shared.detail);
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(GameLaunch, MissingGameShowsWhyAndKeepsTheWindowOpen) {
    fs::remove(game_dir / GAME_EXE);
    LauncherApp app;
    app.game_dir = game_dir;
    app.data_dir = data_dir;
    app.settings.wow_dir = wow;
    app.shared = std::make_shared<SharedState>();
    app.shared->detail = "The update failed: earlier";
    GuiContext ctx(nullptr);  // never asked to close: the start fails

    launch_game(app, ctx);
    EXPECT_FALSE(app.launched);
    EXPECT_TRUE(app.settings.account_seen);
    EXPECT_EQ(app.shared->detail, "The game didn't start: No such file or directory (os error 2)");
    EXPECT_EQ(read_text(data_dir / USER_FILE), "WOW_DIR=" + platform::display(wow) + "\r\nACCOUNT_SEEN=1\r\n");

    // A second click tries again and writes the flag again.
    fs::remove(data_dir / USER_FILE);
    app.shared->detail = "stale";
    launch_game(app, ctx);
    EXPECT_FALSE(app.launched);
    EXPECT_EQ(app.shared->detail, "The game didn't start: No such file or directory (os error 2)");
    EXPECT_TRUE(fs::exists(data_dir / USER_FILE));
}

}  // namespace
