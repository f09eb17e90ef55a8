// The update thread's four ends, on the shared state and on the files it leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "digest/digest.h"
#include "shared_state/names.h"
#include "test_server.h"
#include "update/update_thread.h"

using namespace testing_support;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Snapshot of the shared state once the thread has ended, copied under its mutex by run.
struct Observed {
    std::optional<Progress> progress;
    std::string status;
    std::optional<std::string> detail;
    // These flags have no initializer; run sets each one through aggregate initialization.
    bool update_finished, conversion_needed, quit_requested;
};

// Everything lives under one TempDir: root() is what the server serves, game() is both install
// paths of the job, and launcher() is the running launcher's path. publish and serve_manifest
// prepare root() before a TestServer is started on it.
class UpdateThreadTest : public ::testing::Test {
protected:
    fs::path root() const { return dir.path() / "root"; }
    fs::path game() const { return dir.path() / "game"; }
    fs::path launcher() const { return dir.path() / "bin" / "The Launcher"; }

    // Writes the gzip of content to root/files/N.gz, with count keeping N unique, and hashes the
    // unpacked content through a scratch file. gz_prefix changes only the manifest's gz path, not
    // where the file is stored: the first call with "slow/20/" writes files/0.gz and returns gz
    // "slow/20/files/0.gz", which the server answers slowly. gz_size is the packed size.
    FileEntry publish(std::string path, std::string_view content, std::string gz_prefix = {}) {
        const std::string gz = "files/" + std::to_string(count++) + ".gz";
        const auto packed = gzip_bytes(content);
        write_bytes(root() / gz, packed);
        write_bytes(dir.path() / "digest-tmp", content);
        return FileEntry{std::move(path), *sha256_file(dir.path() / "digest-tmp"), gz_prefix + gz, packed.size()};
    }

    // Writes root/manifest.json; the converter key is present only when one is given.
    void serve_manifest(const std::string& version, const std::vector<FileEntry>& files,
                        std::optional<std::string> converter = std::nullopt) {
        nlohmann::json doc{{"version", version}, {"files", nlohmann::json::array()}};
        for (const auto& f : files)
            doc["files"].push_back({{"path", f.path}, {"sha256", f.sha256}, {"gz", f.gz}, {"gz_size", f.gz_size}});
        if (converter) doc["converter"] = *converter;
        write_bytes(root() / "manifest.json", doc.dump());
    }

    // Runs the thread to its end, noting every status text it showed on the way.
    Observed run(const std::string& base_url) {
        // The test thread polls the status every 2 ms under the mutex and notes it only when it
        // differs from the last one noted, so statuses is the sequence of distinct texts seen. A
        // status that lasts less than a poll can be missed, which is why tests add slow entries.
        auto shared = std::make_shared<SharedState>();
        std::atomic<bool> over{false};
        // The worker captures shared by value and the rest, over and context included, by
        // reference; run joins it before returning.
        std::thread worker([&, shared] {
            update_thread_with(UpdateJob{base_url, game(), game(), shared}, context);
            over = true;
        });
        statuses.clear();
        while (!over) {
            {
                std::lock_guard lock(shared->mutex);
                if (statuses.empty() || statuses.back() != shared->status) statuses.push_back(shared->status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        worker.join();
        std::lock_guard lock(shared->mutex);
        // The final status is checked again after the join, since it can change between the last
        // poll and the thread's end.
        if (statuses.back() != shared->status) statuses.push_back(shared->status);
        return Observed{shared->progress,        shared->status,           shared->detail,
                        shared->update_finished, shared->conversion_needed, shared->quit_requested};
    }

    // The server's request log, one line per request; any failure gives an empty string.
    std::string requests(const TestServer& server) {
        HttpClient client;
        auto r = client.get(server.url() + "/__requests");
        return r ? r->read_text().value_or("") : "";
    }

    TempDir dir;
    int count = 0;
    std::vector<std::string> statuses;
    // Two-second connect and read time-outs; a test may set end_gate on this context before
    // calling run.
    UpdateContext context{launcher(), HttpSettings{std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)}};
};

// Bytes that do not compress, so that a slow body takes a while.
std::string noise(std::size_t n) {
    // An xorshift generator with a fixed seed: equal lengths give equal bytes, so a test can
    // compare a downloaded file with a second call.
    std::string s(n, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

// A stand-in for the launcher that notes where it was started from.
std::string launcher_script(const fs::path& record, std::string_view tag) {
    // The script writes the tag and $0, the path it was started by, to record, showing which copy
    // ran and from where.
    return fmt::format("#!/bin/sh\necho \"{} $0\" > '{}'\n", tag, record.string());
}

}  // namespace

TEST_F(UpdateThreadTest, FirstRunDownloadsTheGameThenASecondRunFetchesNothing) {
    // The slow entry keeps the download going long enough to see its status.
    serve_manifest("1.0", {publish("Brimwheel.exe", "game"), publish("data\\a.bin", noise(1500), "slow/20/")},
                   "conv");
    write_bytes(launcher(), "the launcher");
    // Converted data without a .converter stamp, so the manifest's converter is written as its
    // stamp.
    write_bytes(game() / "kart-data" / "kart.json", "{}");
    TestServer server(root());

    auto end = run(server.url());
    EXPECT_EQ(end.status, "Up to date (1.0).");
    EXPECT_THAT(statuses, ElementsAre("Checking for updates\u2026", "Downloading the game\u2026", "Up to date (1.0)."));
    EXPECT_TRUE(end.update_finished);
    EXPECT_FALSE(end.progress);
    EXPECT_FALSE(end.detail);
    EXPECT_FALSE(end.conversion_needed);
    EXPECT_FALSE(end.quit_requested);
    EXPECT_EQ(read_bytes(game() / "Brimwheel.exe"), "game");
    EXPECT_EQ(read_bytes(game() / "data" / "a.bin"), noise(1500));
    EXPECT_EQ(read_bytes(game() / "version.txt"), "1.0");
    // The stamp is filled in for data that was already converted.
    EXPECT_EQ(read_bytes(game() / "kart-data" / ".converter"), "conv");

    // With version.txt gone, the second run must write it again though every file already matches.
    fs::remove(game() / "version.txt");
    end = run(server.url());
    EXPECT_THAT(statuses, ElementsAre("Checking for updates\u2026", "Up to date (1.0)."));
    EXPECT_EQ(read_bytes(game() / "version.txt"), "1.0");
    const auto log = requests(server);
    // The first run fetches one manifest and two files, the second only the manifest: 3 + 1 = 4
    // lines.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4) << log;  // two manifests, two files
}

TEST_F(UpdateThreadTest, UpdateWithTheGameInstalledNamesTheVersionAndFlagsAnotherConverter) {
    write_bytes(game() / "Brimwheel.exe", "old game");
    write_bytes(game() / "kart-data" / "kart.json", "{}");
    // The stamp with its trailing CRLF differs from the manifest's "made-by-new", so conversion is
    // flagged and the stamp is left untouched.
    write_bytes(game() / "kart-data" / ".converter", "made-by-old\r\n");
    serve_manifest("", {publish("Brimwheel.exe", noise(1500), "slow/20/")}, "made-by-new");
    TestServer server(root());
    auto end = run(server.url());
    EXPECT_THAT(statuses, ElementsAre("Checking for updates\u2026", "Updating to \u2026", "Up to date ()."));
    EXPECT_TRUE(end.conversion_needed);
    EXPECT_EQ(read_bytes(game() / "version.txt"), "");
    EXPECT_EQ(read_bytes(game() / "kart-data" / ".converter"), "made-by-old\r\n");
}

TEST_F(UpdateThreadTest, ServerUnreachableAndBadManifests) {
    TestServer server(root());
    write_bytes(game() / "version.txt", "0.9");
    // A manifest without a files list and a body that is not JSON; each ends with the unreachable
    // status and the reason as detail.
    const std::pair<std::string, std::string> cases[] = {
        {"{\"version\":\"1\"}", "the manifest lists no files"},
        {"<html>", "expected value at line 1 column 1"},
    };
    for (const auto& [body, detail] : cases) {
        write_bytes(root() / "manifest.json", body);
        auto end = run(server.url());
        EXPECT_EQ(end.status, "The update server can't be reached; starting the version you have.");
        EXPECT_EQ(end.detail, detail);
        EXPECT_TRUE(end.update_finished);
        EXPECT_FALSE(end.progress);
    }
    // A base path that answers 404 gives the request's own error text as detail, and version.txt
    // keeps its old value.
    auto end = run(server.url() + "/status/404");
    EXPECT_EQ(end.detail, server.url() + "/status/404/manifest.json: status code 404");
    EXPECT_EQ(read_bytes(game() / "version.txt"), "0.9");
}

TEST_F(UpdateThreadTest, AFailedGameFileEndsTheUpdateWithItsText) {
    write_bytes(game() / "version.txt", "0.9");
    auto good = publish("good", "g");
    auto bad = publish("bad", "b");
    // A hash the content cannot match makes the second entry fail: the first is already written,
    // the third is never fetched, no .download file remains, and version.txt is unchanged.
    bad.sha256 = std::string(64, '0');
    serve_manifest("2", {good, bad, publish("after", "a")});
    TestServer server(root());
    auto end = run(server.url());
    EXPECT_EQ(end.status, "The update failed: the download of bad is damaged; try again");
    EXPECT_EQ(end.detail, "the download of bad is damaged; try again");
    EXPECT_TRUE(end.update_finished);
    EXPECT_FALSE(end.progress);
    EXPECT_EQ(read_bytes(game() / "version.txt"), "0.9");
    EXPECT_EQ(read_bytes(game() / "good"), "g");
    EXPECT_FALSE(fs::exists(game() / "bad.download"));
    EXPECT_FALSE(fs::exists(game() / "after"));
}

TEST_F(UpdateThreadTest, FifosWhereFilesShouldBeCountAsUnreadableAndTheUpdateFinishes) {
    // Nobody writes to these FIFOs: opening one the usual way would wait for good.
    fs::create_directories(game() / "data");
    fs::create_directories(game() / "kart-data");
    ASSERT_EQ(::mkfifo((game() / "data" / "a.bin").c_str(), 0644), 0);
    // The stamp is a FIFO as well; the comment below describes how it is treated.
    ASSERT_EQ(::mkfifo((game() / "kart-data" / ".converter").c_str(), 0644), 0);
    write_bytes(game() / "kart-data" / "kart.json", "{}");
    serve_manifest("5", {publish("data/a.bin", "new data")}, "conv");
    TestServer server(root());
    auto end = run(server.url());
    EXPECT_EQ(end.status, "Up to date (5).");
    EXPECT_TRUE(end.update_finished);
    EXPECT_EQ(read_bytes(game() / "data" / "a.bin"), "new data");
    // A stamp that is no file is a missing stamp: a new one takes its place, as for data
    // converted before there were stamps.
    EXPECT_EQ(read_bytes(game() / "kart-data" / ".converter"), "conv");
    // The freshly written stamp equals the manifest's converter, so no conversion is flagged.
    EXPECT_FALSE(end.conversion_needed);
}

TEST_F(UpdateThreadTest, SelfUpdateSwapsTheLauncherAndStartsItFromItsOwnPath) {
    const auto record = dir.path() / "started.txt";
    write_bytes(launcher(), launcher_script(record, "old"));
    // owner_all replaces the permissions, making the script executable so it can be started.
    fs::permissions(launcher(), fs::perms::owner_all);
    // Named after the launcher, space and all.
    auto self = publish(std::string(LAUNCHER_ENTRY), launcher_script(record, "new"));
    // The packed launcher is moved to a name holding a space, and the entry's gz is updated to
    // match.
    fs::rename(root() / self.gz, root() / "files" / "Brimwheel Launcher.exe.gz");
    self.gz = "files/Brimwheel Launcher.exe.gz";
    // Though listed after game.bin, the launcher entry ends the run before any game file or
    // version.txt is written, as the checks below show.
    serve_manifest("3", {publish("game.bin", "g"), self});
    TestServer server(root());

    auto end = run(server.url());
    EXPECT_TRUE(end.quit_requested);
    EXPECT_FALSE(end.update_finished);
    EXPECT_FALSE(end.progress);
    EXPECT_EQ(end.status, "Updating the launcher\u2026");
    EXPECT_EQ(read_bytes(launcher()), launcher_script(record, "new"));
    EXPECT_EQ(read_bytes(launcher().string() + ".old"), launcher_script(record, "old"));
    EXPECT_FALSE(fs::exists(launcher().string() + ".new"));
    EXPECT_FALSE(fs::exists(game() / "game.bin"));
    EXPECT_FALSE(fs::exists(game() / "version.txt"));

    // Waits up to 500 × 10 ms = 5 s for the started script to write its record.
    for (int i = 0; i < 500 && read_bytes(record).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // $0 is the launcher's own path, not the ".new" file's.
    EXPECT_EQ(read_bytes(record), "new " + launcher().string() + "\n");
}

// Once the window has been asked to close, the launcher's own update is downloaded but
// neither swapped in nor started: ".new" waits for the next start, and the game goes on.
TEST_F(UpdateThreadTest, AfterACloseTheLauncherIsNeitherSwappedNorStarted) {
    const auto record = dir.path() / "started.txt";
    write_bytes(launcher(), launcher_script(record, "old"));
    fs::permissions(launcher(), fs::perms::owner_all);
    serve_manifest("3", {publish(std::string(LAUNCHER_ENTRY), launcher_script(record, "new")), publish("game.bin", "g")});
    TestServer server(root());
    platform::EndGate closing;
    // Announcing before the run means the close is already requested when the launcher entry is
    // reached.
    closing.announce();
    context.end_gate = &closing;

    auto end = run(server.url());
    EXPECT_FALSE(end.quit_requested);
    EXPECT_EQ(end.status, "Up to date (3).");
    EXPECT_EQ(read_bytes(launcher()), launcher_script(record, "old"));
    EXPECT_EQ(read_bytes(launcher().string() + ".new"), launcher_script(record, "new"));
    EXPECT_FALSE(fs::exists(launcher().string() + ".old"));
    EXPECT_EQ(read_bytes(game() / "game.bin"), "g");
    // Gives a wrongly started launcher 300 ms to write its record before checking that none did.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(UpdateThreadTest, AFailedLauncherUpdateIsSilentAndTheGameGoesOn) {
    write_bytes(launcher(), "old launcher");
    // The slow path keeps "Updating the launcher…" visible long enough to poll; the hash never
    // matches.
    auto damaged = publish(std::string(LAUNCHER_ENTRY), noise(1500), "slow/20/");
    damaged.sha256 = std::string(64, 'f');
    serve_manifest("4", {damaged, publish("game.bin", noise(1500), "slow/20/")});
    TestServer server(root());
    auto end = run(server.url());
    EXPECT_THAT(statuses, ElementsAre("Checking for updates\u2026", "Updating the launcher\u2026",
                                      "Downloading the game\u2026", "Up to date (4)."));
    EXPECT_FALSE(end.quit_requested);
    EXPECT_FALSE(end.detail);
    EXPECT_EQ(read_bytes(launcher()), "old launcher");
    EXPECT_FALSE(fs::exists(launcher().string() + ".new"));
    EXPECT_EQ(read_bytes(game() / "game.bin"), noise(1500));
}

TEST_F(UpdateThreadTest, SwapFailuresRollBackOrLeaveTheNewLauncherInPlace) {
    // Renaming the launcher onto a folder named "{}.old" fails: nothing changes, ".new" stays.
    write_bytes(launcher(), "old launcher");
    write_bytes(launcher().string() + ".new", "new launcher");
    write_bytes(launcher().string() + ".old/keep", "a folder in the way");
    // The folder at ".old" blocks moving the current launcher aside, so the call returns false and
    // both files keep their content.
    EXPECT_FALSE(apply_launcher_update(launcher()));
    EXPECT_EQ(read_bytes(launcher()), "old launcher");
    EXPECT_EQ(read_bytes(launcher().string() + ".new"), "new launcher");
    // No path, or a path with no ".new" beside it, also gives false.
    EXPECT_FALSE(apply_launcher_update(std::nullopt));
    EXPECT_FALSE(apply_launcher_update(dir.path() / "bin" / "no-new-beside-me"));

    // A new launcher that cannot be started stays in place; the old one is kept as ".old".
    fs::remove_all(launcher().string() + ".old");
    // The executable ".new" has no "#!" line, so starting it fails; the swap is kept, and the call
    // still returns false.
    fs::permissions(launcher().string() + ".new", fs::perms::owner_all);
    EXPECT_FALSE(apply_launcher_update(launcher()));
    EXPECT_EQ(read_bytes(launcher()), "new launcher");
    EXPECT_EQ(read_bytes(launcher().string() + ".old"), "old launcher");
}
