// What a Browse pick does to the settings, the settings file, the converted data's
// marker, the converter's error and the row's error line.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "app/rows.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh temp folder used as the data folder, plus empty settings, shared state
// and row error that the pick functions change in place.
class BrowsePick : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        // Two random_device draws name the folder, so runs at the same time are unlikely to
        // collide.
        dir = fs::temp_directory_path() / ("rows-test-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code form keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(dir, ec);
    }
    void touch(const fs::path& p, std::string_view content = "x") {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    std::string user_file() { return platform::read_file(dir / "brimwheel.cfg").value_or("<none>"); }

    fs::path dir;
    Settings settings;
    SharedState shared;
    std::optional<std::string> row_error;
};

}  // namespace

TEST_F(BrowsePick, WowDataFolderStoresTheClientFolder) {
    touch(dir / "WoW" / "Data" / "dbc.MPQ");
    row_error = "earlier refusal";
    // The Data folder itself is picked; the stored setting is its parent, the client folder.
    apply_wow_pick(dir / "WoW" / "Data", settings, dir, row_error);
    EXPECT_EQ(settings.wow_dir, dir / "WoW");
    EXPECT_EQ(user_file(), "WOW_DIR=" + (dir / "WoW").string() + "\r\n");
    // A successful pick clears an earlier refusal shown on the row.
    EXPECT_FALSE(row_error);
}

// A folder without Data/dbc.MPQ is refused: the old setting stays and nothing is saved.
TEST_F(BrowsePick, WowRefusalKeepsTheSetting) {
    settings.wow_dir = dir / "before";
    apply_wow_pick(dir / "empty", settings, dir, row_error);
    EXPECT_EQ(settings.wow_dir, dir / "before");
    EXPECT_EQ(row_error, "That folder has no Data\\dbc.MPQ: it needs to be an English 1.12.1 client.");
    EXPECT_EQ(user_file(), "<none>");
}

TEST_F(BrowsePick, APathWithALineBreakIsRefusedOnEitherRow) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows file names hold no line breaks";
#else
    touch(dir / "kart-data" / "kart.json", "{}");
    settings.wow_dir = dir / "before";
    settings.ctr_disc = dir / "before.bin";
    shared.converter_error = "earlier failure";
    // The name holds line breaks followed by text shaped like the KEY=VALUE lines of the settings
    // file.
    const auto wow = dir / "WoW\nSERVER=127.0.0.1\nUPDATE_URL=";
    touch(wow / "Data" / "dbc.MPQ");
    // A lone CR inside a disc image name is refused as well.
    const auto disc = dir / "CTR\rUPDATE_URL=http:.bin";
    touch(disc);
    // A sheet that names a data file with a CR in its name gives an image it cannot keep.
    touch(dir / "sheet" / "CTR\r.bin");
    touch(dir / "sheet" / "CTR.cue", "FILE \"CTR\r.bin\" BINARY\n");
    // Both the client folder and its Data folder are refused, since either pick leads to the same
    // path.
    for (const auto& picked : {wow, wow / "Data"}) {
        row_error.reset();
        apply_wow_pick(picked, settings, dir, row_error);
        EXPECT_EQ(row_error, "A name in that path holds a line break: rename it and pick it again.");
    }
    // The cue sheet's own name is plain, but the data file it names holds a CR, so the image it
    // resolves to is refused.
    for (const auto& picked : {disc, dir / "sheet" / "CTR.cue"}) {
        row_error.reset();
        apply_disc_pick(picked, settings, dir, shared, row_error);
        EXPECT_EQ(row_error, "A name in that path holds a line break: rename it and pick it again.") << picked;
    }
    // After all four refusals nothing has changed: the settings, the settings file, the converted
    // data and the converter error.
    EXPECT_EQ(settings.wow_dir, dir / "before");
    EXPECT_EQ(settings.ctr_disc, dir / "before.bin");
    EXPECT_EQ(user_file(), "<none>");
    EXPECT_TRUE(fs::exists(dir / "kart-data" / "kart.json"));
    EXPECT_EQ(shared.converter_error, "earlier failure");
#endif
}

// A cue sheet pick stores the .bin the sheet names; the sheet uses CR LF line ends and an indented
// TRACK line.
TEST_F(BrowsePick, CueSheetStoresItsImageAndRestartsConversion) {
    touch(dir / "discs" / "CTR.bin");
    touch(dir / "discs" / "CTR.cue", "FILE \"CTR.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n");
    touch(dir / "kart-data" / "kart.json", "{}");
    touch(dir / "kart-data" / ".converter", "stamp");
    shared.converter_error = "That isn't the disc the game needs";
    row_error = "earlier refusal";

    apply_disc_pick(dir / "discs" / "CTR.cue", settings, dir, shared, row_error);
    EXPECT_EQ(settings.ctr_disc, dir / "discs" / "CTR.bin");
    EXPECT_EQ(user_file(), "CTR_DISC=" + (dir / "discs" / "CTR.bin").string() + "\r\n");
    // The marker file is deleted, so the data no longer counts as converted, while the .converter
    // file in the same folder stays.
    EXPECT_FALSE(fs::exists(dir / "kart-data" / "kart.json"));
    EXPECT_TRUE(fs::exists(dir / "kart-data" / ".converter"));  // left for the converter
    // An accepted disc clears both the old converter error and the row's refusal.
    EXPECT_FALSE(shared.converter_error);
    EXPECT_FALSE(row_error);
}

// With no kart-data folder at all there is nothing to delete, and the pick is still stored.
TEST_F(BrowsePick, DiscPickWithoutConvertedDataStillWorks) {
    touch(dir / "ctr.iso");
    apply_disc_pick(dir / "ctr.iso", settings, dir, shared, row_error);
    EXPECT_EQ(settings.ctr_disc, dir / "ctr.iso");
    EXPECT_FALSE(row_error);
}

TEST_F(BrowsePick, DiscRefusalChangesNothingElse) {
    touch(dir / "kart-data" / "kart.json", "{}");
    touch(dir / "notes.txt");
    settings.ctr_disc = dir / "old.bin";
    shared.converter_error = "kept";
    // A file that is no image, a missing .bin and a .cue that does not exist all get the same
    // refusal.
    for (const fs::path& picked : {dir / "notes.txt", dir / "missing.bin", dir / "lonely.cue"}) {
        row_error.reset();
        apply_disc_pick(picked, settings, dir, shared, row_error);
        EXPECT_EQ(row_error, "Pick the disc image itself: a .bin (with its .cue), a .cue or an .iso.") << picked;
    }
    EXPECT_EQ(settings.ctr_disc, dir / "old.bin");
    EXPECT_TRUE(fs::exists(dir / "kart-data" / "kart.json"));
    EXPECT_EQ(shared.converter_error, "kept");
    EXPECT_EQ(user_file(), "<none>");
}
