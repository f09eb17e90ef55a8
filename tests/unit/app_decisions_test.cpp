// The application object's decisions: what the search looks for, which search results
// are adopted, when the converter starts; and the frame step's adoption and quit handling
// on a real game folder.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "app/app.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

// Each row gives the three facts and the two flags expected back; the rows show that the first
// flag follows the WoW folder and the second the disc, which converted data also makes unneeded.
TEST(AppScanFlags, LooksOnlyForWhatIsMissing) {
    struct Case {
        bool wow_accepted, converted, disc_accepted;
        ScanFlags want;
    };
    const Case cases[] = {
        {false, false, false, {true, true}},
        {true, false, false, {false, true}},
        {false, true, false, {true, false}},   // converted data makes the disc unnecessary
        {false, false, true, {true, false}},
        {true, true, true, {false, false}},    // the search still starts, with nothing to find
    };
    // The streamed facts print as three digits, such as 010, so a failing row can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ(scan_flags(c.wow_accepted, c.converted, c.disc_accepted), c.want)
            << c.wow_accepted << c.converted << c.disc_accepted;
}

// A find comes back only while its setting is not yet accepted; for the disc the second argument,
// converted data present, blocks it too, and an empty find gives nothing.
TEST(AppAdoption, AcceptedSettingsAreNeverReplaced) {
    const fs::path found = "/found";
    EXPECT_EQ(wow_dir_to_adopt(false, found), found);
    EXPECT_EQ(wow_dir_to_adopt(true, found), std::nullopt);
    EXPECT_EQ(wow_dir_to_adopt(false, std::nullopt), std::nullopt);

    EXPECT_EQ(disc_to_adopt(false, false, found), found);
    EXPECT_EQ(disc_to_adopt(true, false, found), std::nullopt);
    EXPECT_EQ(disc_to_adopt(false, true, found), std::nullopt);  // converted data present
    EXPECT_EQ(disc_to_adopt(false, false, std::nullopt), std::nullopt);
}

// The ready facts are the one set shown to start the converter; each row below copies them and
// changes one or two, so every row tests its condition on its own.
TEST(AppConverterStart, EveryConditionMustHold) {
    const ConverterFacts ready{.update_finished = true,
                               .converter_exe_present = true,
                               .converter_running = false,
                               .converter_error_present = false,
                               .disc_set = true,
                               .disc_resolves = true,
                               .converted_present = false,
                               .conversion_needed = false};
    EXPECT_TRUE(should_start_converter(ready));

    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing and convert
        // to it.
        void (*change)(ConverterFacts&);
        bool starts;
    };
    const Case cases[] = {
        {"update still running", [](ConverterFacts& f) { f.update_finished = false; }, false},
        {"no converter executable", [](ConverterFacts& f) { f.converter_exe_present = false; }, false},
        {"converter already running", [](ConverterFacts& f) { f.converter_running = true; }, false},
        {"converter error pending", [](ConverterFacts& f) { f.converter_error_present = true; }, false},
        {"no disc image set", [](ConverterFacts& f) { f.disc_set = false; }, false},
        {"disc image does not resolve", [](ConverterFacts& f) { f.disc_resolves = false; }, false},
        {"converted data present", [](ConverterFacts& f) { f.converted_present = true; }, false},
        {"converted data present but another converter",
         [](ConverterFacts& f) {
             // Converted data alone blocks a start, but with conversion_needed also set the start
             // goes ahead, as in the last row, where there is no data yet.
             f.converted_present = true;
             f.conversion_needed = true;
         },
         true},
        {"conversion needed, no data yet", [](ConverterFacts& f) { f.conversion_needed = true; }, true},
    };
    for (const auto& c : cases) {
        ConverterFacts f = ready;
        c.change(f);
        EXPECT_EQ(should_start_converter(f), c.starts) << c.what;
    }

    // converter_may_run is checked apart from the start decision: a pending converter error alone
    // makes it false.
    ConverterFacts blocked = ready;
    blocked.converter_error_present = true;
    EXPECT_FALSE(converter_may_run(blocked));
    EXPECT_TRUE(converter_may_run(ready));
}

namespace {

// Owns a fresh folder under the system temp directory for one test and removes it, with everything
// in it, when the test ends.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        // Two random_device draws make the name, so tests running at the same time are unlikely to
        // share a folder.
        path_ = fs::temp_directory_path() / ("app-test-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing out of the destructor.
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Makes the parent folders first, since the stream does not create them; the temporary stream
// closes at the end of the statement, so the content is on disk before the test reads it.
void touch(const fs::path& p, std::string_view content = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// An application object without a window and without worker threads.
LauncherApp app_in(const fs::path& dir) {
    // Game and data folder are the same temp folder, so the settings file and the converted data
    // both land there.
    LauncherApp app;
    app.game_dir = dir;
    app.data_dir = dir;
    app.shared = std::make_shared<SharedState>();
    return app;
}

std::string user_file(const fs::path& dir) { return platform::read_file(dir / "brimwheel.cfg").value_or("<none>"); }

}  // namespace

// Both finds point at real entries: the folder holds Data/dbc.MPQ and the disc file exists.
TEST(AppFrame, AdoptsBothSearchResultsAndSavesOnce) {
    TempDir tmp;
    touch(tmp.path() / "wow" / "Data" / "dbc.MPQ");
    touch(tmp.path() / "ctr.bin");
    LauncherApp app = app_in(tmp.path());
    app.shared->found_wow_dir = tmp.path() / "wow";
    app.shared->found_disc = tmp.path() / "ctr.bin";

    const auto frame = app.prepare_frame();
    EXPECT_FALSE(frame.close_window);
    EXPECT_FALSE(frame.update_finished);
    EXPECT_EQ(app.settings.wow_dir, tmp.path() / "wow");
    EXPECT_EQ(app.settings.ctr_disc, tmp.path() / "ctr.bin");
    // Both settings end up in the one file, the WoW folder first, each line ended in CR LF.
    EXPECT_EQ(user_file(tmp.path()), "WOW_DIR=" + (tmp.path() / "wow").string() + "\r\nCTR_DISC=" +
                                         (tmp.path() / "ctr.bin").string() + "\r\n");
    // The frame takes the finds out of the shared state, so a later frame cannot adopt them again.
    EXPECT_FALSE(app.shared->found_wow_dir);
    EXPECT_FALSE(app.shared->found_disc);
}

// The stored folder holds Data/dbc.MPQ, so it counts as accepted and the other find is dropped;
// kart-data/kart.json is the converted data that keeps the disc find from being adopted.
TEST(AppFrame, KeepsAcceptedSettingsAndSkipsDiscWhileDataIsConverted) {
    TempDir tmp;
    touch(tmp.path() / "mine" / "Data" / "dbc.MPQ");
    touch(tmp.path() / "kart-data" / "kart.json", "{}");
    LauncherApp app = app_in(tmp.path());
    app.settings.wow_dir = tmp.path() / "mine";
    app.shared->found_wow_dir = tmp.path() / "other";
    app.shared->found_disc = tmp.path() / "ctr.bin";

    app.prepare_frame();
    EXPECT_EQ(app.settings.wow_dir, tmp.path() / "mine");
    EXPECT_FALSE(app.settings.ctr_disc);
    EXPECT_EQ(user_file(tmp.path()), "<none>");  // nothing changed, nothing saved
}

// Neither the stored folder nor the found one exists: the refused setting gives way to the find as
// it came.
TEST(AppFrame, ReplacesRefusedFolderWithoutValidatingTheFind) {
    TempDir tmp;
    LauncherApp app = app_in(tmp.path());
    app.settings.wow_dir = tmp.path() / "gone";
    app.shared->found_wow_dir = tmp.path() / "found";  // taken as the search gave it

    app.prepare_frame();
    EXPECT_EQ(app.settings.wow_dir, tmp.path() / "found");

    // Without a find, a refused stored folder stays as it is.
    app.settings.wow_dir = tmp.path() / "gone";
    // No find is pending now, since the first frame took it.
    app.prepare_frame();
    EXPECT_EQ(app.settings.wow_dir, tmp.path() / "gone");
}

// With a quit pending, the frame asks for the window to close and adopts nothing, though it still
// clears the find.
TEST(AppFrame, QuitRequestDropsSearchResults) {
    TempDir tmp;
    touch(tmp.path() / "wow" / "Data" / "dbc.MPQ");
    LauncherApp app = app_in(tmp.path());
    app.shared->found_wow_dir = tmp.path() / "wow";
    app.shared->quit_requested = true;

    EXPECT_TRUE(app.prepare_frame().close_window);
    EXPECT_FALSE(app.settings.wow_dir);
    EXPECT_FALSE(app.shared->found_wow_dir);  // taken, and never adopted later
    EXPECT_EQ(user_file(tmp.path()), "<none>");
}

// Every other condition for a start holds here (update finished, conversion needed, a disc that
// exists); only the converter executable is absent from the folder.
TEST(AppFrame, NoConverterStartWithoutItsExecutable) {
    TempDir tmp;
    touch(tmp.path() / "ctr.bin");
    LauncherApp app = app_in(tmp.path());
    app.settings.ctr_disc = tmp.path() / "ctr.bin";
    app.shared->update_finished = true;
    app.shared->conversion_needed = true;

    const auto frame = app.prepare_frame();
    EXPECT_TRUE(frame.update_finished);
    EXPECT_FALSE(app.shared->converter_running);
    // The refused start leaves conversion_needed set.
    EXPECT_TRUE(app.shared->conversion_needed);
}

// Converted data counts only as a file at kart-data/kart.json under the data folder.
TEST(AppFiles, ConvertedDataIsTheMarkerFile) {
    TempDir tmp;
    EXPECT_FALSE(converted_data_present(tmp.path()));
    fs::create_directories(tmp.path() / "kart-data" / "kart.json");  // a folder does not count
    EXPECT_FALSE(converted_data_present(tmp.path()));
    // The empty folder goes first, since a file cannot be written where a folder of the same name
    // stands.
    fs::remove(tmp.path() / "kart-data" / "kart.json");
    touch(tmp.path() / "kart-data" / "kart.json", "{}");
    EXPECT_TRUE(converted_data_present(tmp.path()));
}
