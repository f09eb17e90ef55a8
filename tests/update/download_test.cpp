// download_files and needs_download against the test server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "digest/digest.h"
#include "shared_state/names.h"
#include "test_server.h"
#include "update/download.h"

using namespace testing_support;
using ::testing::HasSubstr;

namespace {

// Each test publishes gzip files under root(), serves them with TestServer, and installs them into
// game() inside a fresh TempDir.
class DownloadTest : public ::testing::Test {
protected:
    fs::path root() const { return dir.path() / "root"; }
    fs::path game() const { return dir.path() / "game"; }

    // Publishes `content` gzip-compressed as `gz` and returns its manifest entry.
    FileEntry publish(std::string path, std::string_view content, std::string gz = {}) {
        // Without a given name, entries are numbered in publishing order: files/0.gz, files/1.gz
        // and so on.
        if (gz.empty()) gz = "files/" + std::to_string(count++) + ".gz";
        const auto packed = gzip_bytes(content);
        write_bytes(root() / gz, packed);
        // The digest is taken over the unpacked content through a scratch file, while gz_size is
        // the packed size.
        write_bytes(dir.path() / "digest-tmp", content);
        return FileEntry{std::move(path), *sha256_file(dir.path() / "digest-tmp"), gz, packed.size()};
    }

    // Reads the server's log of request paths; a failed request gives an empty string.
    std::string requests(const TestServer& server) {
        HttpClient client;
        auto r = client.get(server.url() + "/__requests");
        return r ? r->read_text().value_or("") : "";
    }

    // Masking with 0777 keeps only the permission bits. A failed stat leaves st zeroed and gives
    // 0.
    static mode_t mode_of(const fs::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 0777;
    }

    TempDir dir;
    int count = 0;
    // The launcher path under bin/ is where the launcher entry's .new file is expected to land.
    UpdateContext context{dir.path() / "bin" / "launcher", HttpSettings{std::chrono::milliseconds(2000),
                                                                        std::chrono::milliseconds(700)}};
};

}  // namespace

TEST_F(DownloadTest, InstallsEntriesWithProgressAndThenNeedsNothing) {
    const std::string big(200'000, 'b');
    std::vector<FileEntry> entries{publish("a.txt", "alpha"), publish("data\\sub/big.bin", big),
                                   publish("Brimwheel.exe", "#!/bin/sh\n"), publish("empty", "")};
    std::uint64_t sum = 0;
    for (auto& e : entries) sum += e.gz_size;
    // A leftover .download file from an earlier attempt must not survive a successful install.
    write_bytes(game() / "a.txt.download", "left from an earlier attempt");
    TestServer server(root());

    for (const auto& e : entries) EXPECT_TRUE(needs_download(game(), e, context));
    auto shared = std::make_shared<SharedState>();
    // 12345 is the caller's total, reported back unchanged beside the compressed byte count.
    auto result = download_files(server.url(), game(), entries, ProgressSink{shared, 12345}, context);
    ASSERT_TRUE(result) << result.error();

    EXPECT_EQ(read_bytes(game() / "a.txt"), "alpha");
    EXPECT_EQ(read_bytes(game() / "data" / "sub" / "big.bin"), big);
    EXPECT_EQ(read_bytes(game() / "empty"), "");
    EXPECT_FALSE(fs::exists(game() / "a.txt.download"));
    // Brimwheel.exe gets 0755 and the other files 0644.
    EXPECT_EQ(mode_of(game() / "Brimwheel.exe"), 0755u);
    EXPECT_EQ(mode_of(game() / "a.txt"), 0644u);
    // The count is of compressed bytes, against the caller's total.
    EXPECT_EQ(shared->progress, (Progress{sum, 12345}));
    for (const auto& e : entries) EXPECT_FALSE(needs_download(game(), e, context)) << e.path;

    // A digest in capitals never matches.
    auto upper = entries[0];
    // The comparison is case-sensitive: the same digest in capitals counts as different.
    for (auto& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(needs_download(game(), upper, context));
    fs::create_directories(game() / "folder");
    // A folder at the entry's path needs a download even though the digest is right.
    EXPECT_TRUE(needs_download(game(), FileEntry{"folder", entries[0].sha256, "", 0}, context));
}

TEST_F(DownloadTest, StopsAtTheFirstFailureAndLeavesTheRestAlone) {
    auto first = publish("first", "1");
    auto second = publish("second", "2");
    // Only the second entry's .gz is missing, so the server answers 404 for it alone.
    second.gz = "missing.gz";
    auto third = publish("third", "3");
    write_bytes(game() / "second", "old");
    TestServer server(root());
    auto shared = std::make_shared<SharedState>();
    auto result = download_files(server.url(), game(), {first, second, third}, ProgressSink{shared, 9}, context);
    ASSERT_FALSE(result);
    // The error names the entry's path, then the URL, then the status.
    EXPECT_EQ(result.error(), "second: " + server.url() + "/missing.gz: status code 404");
    EXPECT_EQ(read_bytes(game() / "first"), "1");
    EXPECT_EQ(read_bytes(game() / "second"), "old");
    EXPECT_FALSE(fs::exists(game() / "second.download"));
    EXPECT_FALSE(fs::exists(game() / "third"));
    // After the failure, the third file is never requested.
    EXPECT_THAT(requests(server), Not(HasSubstr(third.gz)));
    // Progress counts only the first file's compressed bytes.
    EXPECT_EQ(shared->progress, (Progress{first.gz_size, 9}));
}

TEST_F(DownloadTest, FailureTextsAndWhatTheyLeaveBehind) {
    auto damaged = publish("damaged", "content");
    // The bytes arrive intact, but the digest in capitals can never match, so the download counts
    // as damaged.
    for (auto& c : damaged.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto plain = publish("plain", "x");
    // The published .gz is overwritten with bytes that are not gzip.
    write_bytes(root() / plain.gz, "<html>an error page</html>");
    auto coded = publish("coded", "y");
    auto cut = publish("cut", std::string(50'000, 'c'));
    // With the "cut/" prefix the request ends early; the check below expects a closed transfer.
    cut.gz = "cut/" + cut.gz;
    auto stalled = publish("stalled", std::string(50'000, 's'));
    stalled.gz = "stall/" + stalled.gz;
    auto onto_folder = publish("folder", "z");
    fs::create_directories(game() / "folder");
    auto escaping = publish("../outside", "evil");
    auto absolute = publish((dir.path() / "abs").string(), "evil");
    fs::create_directories(game());
    // The blocker is made outside game() and moved in only after the other entries are published.
    write_bytes(dir.path() / "blocker", "a file where a folder should be");
    auto no_folder = publish("blocker/inside/f", "f");
    TestServer server(root());

    // Gives the error text, or "<ok>" when the download succeeds.
    auto fail = [&](const FileEntry& e, const std::string& base) {
        auto r = download_files(base, game(), {e}, std::nullopt, context);
        return r ? std::string("<ok>") : r.error();
    };
    EXPECT_EQ(fail(damaged, server.url()), "the download of damaged is damaged; try again");
    EXPECT_FALSE(fs::exists(game() / "damaged.download"));
    EXPECT_FALSE(fs::exists(game() / "damaged"));

    EXPECT_EQ(fail(plain, server.url()), "plain: invalid gzip header");
    EXPECT_FALSE(fs::exists(game() / "plain.download"));

    // A server that marks the .gz file itself as gzip-coded: the client removes the
    // coding, so the decoder sees the unpacked bytes. Compressed once more, it works.
    EXPECT_EQ(fail(coded, server.url() + "/markgz"), "coded: invalid gzip header");
    EXPECT_EQ(fail(coded, server.url() + "/gzipenc"), "<ok>");

    EXPECT_THAT(fail(cut, server.url()), HasSubstr("cut: transfer closed with"));
    EXPECT_FALSE(fs::exists(game() / "cut.download"));
    // 110, 21 and 20 are errno numbers as on Linux: ETIMEDOUT, EISDIR and ENOTDIR.
    EXPECT_EQ(fail(stalled, server.url()), "stalled: Connection timed out (os error 110)");
    EXPECT_FALSE(fs::exists(game() / "stalled.download"));

    EXPECT_EQ(fail(onto_folder, server.url()), "folder: Is a directory (os error 21)");
    EXPECT_EQ(read_bytes(game() / "folder.download"), "z");  // complete: only the rename failed

    EXPECT_EQ(fail(escaping, server.url()), "../outside: the path leaves the game folder");
    EXPECT_EQ(fail(absolute, server.url()), absolute.path + ": the path leaves the game folder");
    EXPECT_FALSE(fs::exists(dir.path() / "outside"));
    EXPECT_FALSE(fs::exists(dir.path() / "abs"));
    EXPECT_FALSE(fs::exists(dir.path() / "outside.download"));

    // Folder creation fails when a file stands in the way: the bare os error text.
    fs::rename(dir.path() / "blocker", game() / "blocker");
    // Unlike the other failures, this text carries no entry path in front.
    EXPECT_EQ(fail(no_folder, server.url()), "Not a directory (os error 20)");
}

// The launcher entry must not touch the running file; it arrives beside it as launcher.new with
// mode 0755.
TEST_F(DownloadTest, LauncherEntryArrivesAsNewBesideTheRunningExecutable) {
    write_bytes(*context.launcher_exe, "running launcher");
    auto launcher = publish(std::string(LAUNCHER_ENTRY), "new launcher");
    TestServer server(root());
    EXPECT_TRUE(needs_download(game(), launcher, context));
    auto result = download_files(server.url(), game(), {launcher}, std::nullopt, context);
    ASSERT_TRUE(result) << result.error();
    const auto new_path = dir.path() / "bin" / "launcher.new";
    EXPECT_EQ(read_bytes(new_path), "new launcher");
    EXPECT_EQ(mode_of(new_path), 0755u);
    EXPECT_EQ(read_bytes(*context.launcher_exe), "running launcher");
    EXPECT_FALSE(fs::exists(game() / "Brimwheel Launcher.exe.new"));

    // Without a known launcher path it lands in the game folder.
    UpdateContext unknown{std::nullopt, context.http};
    // With no launcher path known, the .new file lands in the game folder under the launcher's
    // name.
    ASSERT_TRUE(download_files(server.url(), game(), {launcher}, std::nullopt, unknown));
    EXPECT_EQ(read_bytes(game() / "Brimwheel Launcher.exe.new"), "new launcher");
}

TEST_F(DownloadTest, GzPathsWithASpaceOrNonAsciiAreRequestedPercentEncoded) {
    std::vector<FileEntry> entries{publish("a.txt", "alpha", "files/with space.gz"),
                                   publish("b.txt", "beta", "files/K\xC3\xA4se \xE2\x80\xA6.gz")};
    TestServer server(root());
    auto result = download_files(server.url(), game(), entries, std::nullopt, context);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read_bytes(game() / "a.txt"), "alpha");
    EXPECT_EQ(read_bytes(game() / "b.txt"), "beta");
    // A space becomes %20 and each UTF-8 byte becomes its own %XX, both in the order the entries
    // were given.
    EXPECT_EQ(requests(server), "/files/with%20space.gz\n/files/K%C3%A4se%20%E2%80%A6.gz\n");
}

// An empty list still reports progress once, as 0 of 77, sends no request, and does not create the
// game folder.
TEST_F(DownloadTest, EmptyListReportsOnceAndRequestsNothing) {
    TestServer server(root());
    auto shared = std::make_shared<SharedState>();
    ASSERT_TRUE(download_files(server.url(), game(), {}, ProgressSink{shared, 77}, context));
    EXPECT_EQ(shared->progress, (Progress{0, 77}));
    EXPECT_EQ(requests(server), "");
    EXPECT_FALSE(fs::exists(game()));
}
