/*
 * Checks the helpers that decide whether converted game data must be redone and that record the
 * converter stamp (kart-data/.converter) and version.txt. StampTest gives each test a fresh game
 * folder in the temporary directory. marker() is kart-data/kart.json, whose presence stands for
 * converted data. Without it, the outdated check reports false and migration writes nothing. The
 * fork and sparse-file tests are skipped on Windows.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "converter/converter.h"
#include "peak_memory.h"
#include "platform/platform.h"
#include "shared_state/names.h"
#include "update/update_thread.h"

namespace fs = std::filesystem;

namespace {

class StampTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        // Two random_device draws make a clash with another run sharing the temporary directory
        // unlikely. TearDown deletes the whole folder.
        dir = fs::temp_directory_path() / ("brimwheel-stamp-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        fs::create_directories(dir / "kart-data");
    }
    void TearDown() override { fs::remove_all(dir); }
    // An ASSERT inside a void helper only leaves the helper, so a failed write is reported but the
    // test goes on.
    void put(const fs::path& p, std::string_view bytes) { ASSERT_TRUE(platform::write_file(p, bytes)); }
    fs::path stamp() const { return dir / "kart-data" / ".converter"; }
    fs::path marker() const { return dir / "kart-data" / "kart.json"; }
    static Manifest with_converter(std::optional<std::string> c) { return Manifest{"1", {}, std::move(c)}; }
    fs::path dir;
};

}  // namespace

// Only an entry whose path equals LAUNCHER_ENTRY exactly goes to launcher. Case variants and
// subfolder copies stay in game, in their original order.
TEST(SplitLauncherEntries, LauncherEntryByExactPathOthersInOrder) {
    const std::vector<FileEntry> entries{{"a", "", "", 0},
                                         {std::string(LAUNCHER_ENTRY), "1", "", 0},
                                         {"brimwheel launcher.exe", "", "", 0},
                                         {"x/Brimwheel Launcher.exe", "", "", 0},
                                         {"b", "", "", 0}};
    const auto split = split_launcher_entries(entries);
    ASSERT_EQ(split.launcher.size(), 1u);
    EXPECT_EQ(split.launcher[0].sha256, "1");
    std::vector<std::string> game;
    for (const auto& e : split.game) game.push_back(e.path);
    EXPECT_EQ(game, (std::vector<std::string>{"a", "brimwheel launcher.exe", "x/Brimwheel Launcher.exe", "b"}));
}

// The stamp is trimmed of white space, including CRLF, NBSP (C2 A0) and the ideographic space (E3
// 80 80), but the manifest's converter is not, so "abc " differs. The comparison is
// case-sensitive. A missing stamp matches only an empty converter, and a manifest without a
// converter never makes data outdated.
TEST_F(StampTest, ConverterOutdatedComparesTheTrimmedStampExactly) {
    put(marker(), "{}");
    const struct {
        std::optional<std::string> stamp;
        std::optional<std::string> converter;
        bool outdated;
    } cases[] = {
        {"abc", "abc", false},
        {"abc\r\n", "abc", false},
        {" \t\xC2\xA0" "abc\xE3\x80\x80", "abc", false},
        {"abc", "abc ", true},
        {"ABC", "abc", true},
        {"abd", "abc", true},
        {std::nullopt, "abc", true},
        {std::nullopt, "", false},
        {"\xFF", "", false},  // invalid UTF-8 reads as empty
        {"\xFF", "x", true},
        {"abc", std::nullopt, false},
    };
    for (const auto& c : cases) {
        fs::remove(stamp());
        if (c.stamp) put(stamp(), *c.stamp);
        EXPECT_EQ(converter_outdated(dir, with_converter(c.converter)), c.outdated)
            << c.stamp.value_or("<none>") << " / " << c.converter.value_or("<none>");
    }
    // Without converted data there is nothing to redo.
    fs::remove(marker());
    // With kart.json removed, even a different stamp is not outdated.
    put(stamp(), "other");
    EXPECT_FALSE(converter_outdated(dir, with_converter("abc")));
}

// A stamp of exactly CONVERTER_STAMP_LIMIT bytes is read. One byte more makes it count as no
// stamp, so it is outdated against the real text but matches an empty converter.
TEST_F(StampTest, StampOverItsLimitCountsAsNone) {
    put(marker(), "{}");
    const std::string real(64, 'a');
    // White space pads the stamp to the limit: still read, trimmed and equal.
    put(stamp(), real + std::string(CONVERTER_STAMP_LIMIT - real.size(), ' '));
    EXPECT_FALSE(converter_outdated(dir, with_converter(real)));
    put(stamp(), real + std::string(CONVERTER_STAMP_LIMIT + 1 - real.size(), ' '));
    EXPECT_TRUE(converter_outdated(dir, with_converter(real)));
    EXPECT_FALSE(converter_outdated(dir, with_converter("")));
}

TEST_F(StampTest, HugeSparseStampIsNeverReadWhole) {
#ifdef _WIN32
    GTEST_SKIP() << "a 2 GiB file is not sparse on every Windows file system";
#else
    put(marker(), "{}");
    const std::string real(64, 'a');
    put(stamp(), real);
    // 2 << 30 bytes is 2 GiB. Resizing leaves it sparse, so the disk holds only the 64 real bytes.
    fs::resize_file(stamp(), std::uintmax_t{2} << 30);
    // peak_growth_kib gives no value if the reading ended the process. A bound of 32 MiB (scaled
    // under sanitizers) shows that the file was not loaded whole.
    const auto growth = testsupport::peak_growth_kib([&] { (void)converter_outdated(dir, with_converter(real)); });
    ASSERT_TRUE(growth) << "reading the stamp ended the process";
    EXPECT_LT(*growth, 32 * 1024 * testsupport::SANITIZER_MEMORY_SCALE) << "KiB of peak memory for a 2 GiB stamp";
    EXPECT_TRUE(converter_outdated(dir, with_converter(real)));
#endif
}

TEST_F(StampTest, MigrationFillsOnlyAMissingStampWhenDataIsPresent) {
    // No kart.json yet, so nothing is written.
    migrate_converter_stamp(dir, with_converter("abc"));
    EXPECT_FALSE(fs::exists(stamp()));  // no converted data

    put(marker(), "{}");
    migrate_converter_stamp(dir, with_converter(std::nullopt));
    EXPECT_FALSE(fs::exists(stamp()));

    // An empty converter is written as an empty stamp, which then counts as up to date.
    migrate_converter_stamp(dir, with_converter(""));
    EXPECT_EQ(platform::read_file(stamp()), "");
    EXPECT_FALSE(converter_outdated(dir, with_converter("")));

    put(stamp(), "made by another");
    // An existing stamp is never overwritten by migration, whatever its text.
    migrate_converter_stamp(dir, with_converter("abc"));
    EXPECT_EQ(platform::read_file(stamp()), "made by another");

    // version.txt gets the manifest version verbatim, and a default Manifest gives an empty file.
    write_version_file(dir, Manifest{"2.0 beta", {}, std::nullopt});
    EXPECT_EQ(platform::read_file(dir / "version.txt"), "2.0 beta");
    write_version_file(dir, Manifest{});
    EXPECT_EQ(platform::read_file(dir / "version.txt"), "");
}

// The converter stamp and version.txt are replaced whole: a process killed at any moment of
// their writes leaves the old text or the new, never an empty or a partial file.
TEST_F(StampTest, AKillDuringTheWritesLeavesTheOldStampOrTheNew) {
#ifdef _WIN32
    GTEST_SKIP() << "the writer is killed in a forked child, and Windows has no fork";
#else
    // Two full-length texts for each file, so a partial write could not pass as either one.
    const std::string stamps[] = {std::string(64, 'a'), std::string(64, 'b')};
    const Manifest versions[] = {with_converter(std::nullopt), Manifest{"2.0.0-long-version", {}, std::nullopt}};
    write_converter_stamp(dir, stamps[0]);
    write_version_file(dir, versions[0]);
    // A fixed seed makes the kill delays the same on every run.
    std::mt19937 random(12345);
    // Each of the 40 trials kills a child that alternates between the two texts forever. The kill
    // comes after 200 to 3199 microseconds, and afterwards each file must equal one whole text.
    for (int trial = 0; trial < 40; ++trial) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child never leaves this loop, because SIGKILL ends it. i starts at 1, so its first
        // writes switch to the second texts.
        if (child == 0) {
            for (unsigned i = 1;; ++i) {
                write_converter_stamp(dir, stamps[i % 2]);
                write_version_file(dir, versions[i % 2]);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 3000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // The reads come after waitpid, so no write is still in progress.
        const auto stamp_text = platform::read_file(stamp());
        const auto version_text = platform::read_file(dir / "version.txt");
        ASSERT_TRUE(stamp_text == stamps[0] || stamp_text == stamps[1]) << "trial " << trial << ": " << stamp_text.value_or("(none)");
        ASSERT_TRUE(version_text == versions[0].version || version_text == versions[1].version)
            << "trial " << trial << ": " << version_text.value_or("(none)");
    }
#endif
}
