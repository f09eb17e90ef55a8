// What the file system may hold where the launcher expects a settings file, a cue sheet or
// a file to hash: FIFOs nobody writes to, sockets, devices, and files far too large. Every
// reader must come back at once with "unreadable"; a reader that blocks hangs the test
// until its time-out.
#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "digest/digest.h"
#include "locations/locations.h"
#include "peak_memory.h"
#include "platform/platform.h"
#include "scratch_folder.h"
#include "settings/settings.h"

namespace fs = std::filesystem;

namespace {

#ifndef _WIN32
// A file of `size` bytes that begins with `head`; the rest reads as zero bytes and, where
// the file system allows, takes no room on the disk.
fs::path sized_file(const ScratchFolder& dir, const std::string& name, std::string_view head, std::uintmax_t size) {
    const auto path = dir.file(name, head);
    fs::resize_file(path, size);
    return path;
}

// A Unix socket bound at the path; the descriptor stays open for the test's time.
int bind_socket(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    return fd;
}
#endif

TEST(HostileFiles, WhatIsNotARegularFileIsUnreadableAtOnce) {
#ifdef _WIN32
    GTEST_SKIP() << "FIFOs, sockets and /dev exist on Linux only; win32_hostile_files_test covers devices and pipes";
#else
    // Socket paths must be short: a folder of its own right under /tmp.
    char tmpl[] = "/tmp/bwXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    ASSERT_EQ(::mkfifo((dir / "fifo.cue").c_str(), 0644), 0);
    fs::create_symlink(dir / "fifo.cue", dir / "fifo-link.cue");
    fs::create_symlink("/dev/zero", dir / "zero.cue");
    fs::create_symlink("/dev/null", dir / "null.cue");
    const int socket = bind_socket(dir / "socket.cue");

    for (const std::string name : {"fifo", "fifo-link", "zero", "null", "socket"}) {
        SCOPED_TRACE(name);
        const auto path = dir / (name + ".cue");
        // The image beside the sheet would be taken if the sheet were merely without a FILE line.
        std::ofstream(dir / (name + ".bin")) << "image";
        EXPECT_FALSE(platform::is_regular_file(path));
        EXPECT_EQ(platform::read_file(path), std::nullopt);
        EXPECT_EQ(sha256_file(path), std::nullopt);
        EXPECT_TRUE(read_cfg(path).empty());
        EXPECT_EQ(resolve_disc(path), std::nullopt);
    }
    ::close(socket);
    fs::remove_all(dir);
#endif
}

// A whole-file write goes through a temporary file of its own making: whatever already stands
// at a name (a leftover, a link, a FIFO) is never written through, and a failed write leaves
// nothing behind.
TEST(HostileFiles, ReplacedFilesNeverWriteThroughWhatStandsThere) {
    const ScratchFolder dir;
    const auto leftover = dir.file("brimwheel.cfg.0123456789abcdef.tmp", "another writer's");
    EXPECT_FALSE(platform::FileWriter::create_new(leftover));
    EXPECT_EQ(platform::read_file(leftover), "another writer's");
#ifndef _WIN32
    const auto target = dir.file("target", "kept");
    fs::create_symlink(target, dir / "link");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    for (const char* name : {"link", "dangling", "fifo"}) EXPECT_FALSE(platform::FileWriter::create_new(dir / name)) << name;
    EXPECT_EQ(platform::read_file(target), "kept");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
#endif

    const ScratchFolder clean;
    ASSERT_TRUE(platform::replace_file(clean / "brimwheel.cfg", "WOW_DIR=a\r\n"));
    ASSERT_TRUE(platform::replace_file(clean / "brimwheel.cfg", "WOW_DIR=b\r\n"));
    fs::create_directories(clean / "folder" / "inside");
    EXPECT_FALSE(platform::replace_file(clean / "folder", "x"));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(clean.path())) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"brimwheel.cfg", "folder"}));
    EXPECT_EQ(platform::read_file(clean / "brimwheel.cfg"), "WOW_DIR=b\r\n");
}

TEST(HostileFiles, ReadFileStopsOneBytePastItsLimit) {
    ScratchFolder dir;
    dir.file("abc", "abc");
    dir.file("empty");
    EXPECT_EQ(platform::read_file(dir / "abc", 3), "abc");
    EXPECT_EQ(platform::read_file(dir / "abc", 2), std::nullopt);
    EXPECT_EQ(platform::read_file(dir / "empty", 0), "");
    EXPECT_EQ(platform::read_file(dir / "abc", 0), std::nullopt);
    EXPECT_EQ(platform::read_file(dir / "abc"), "abc");
}

TEST(HostileFiles, CueSheetOverTheLimitCountsAsUnreadable) {
    ScratchFolder dir;
    dir.file("track.bin", "image");
    dir.file("big.bin", "image");
    const std::string head = "FILE \"track.bin\" BINARY\n";
    // Padded with line feeds, so that the sheet's text stays plain UTF-8 lines.
    dir.file("limit.cue", head + std::string(CUE_SHEET_LIMIT - head.size(), '\n'));
    dir.file("big.cue", head + std::string(CUE_SHEET_LIMIT + 1 - head.size(), '\n'));
    EXPECT_EQ(resolve_disc(dir / "limit.cue"), dir / "track.bin");
    EXPECT_EQ(resolve_disc(dir / "big.cue"), std::nullopt);  // and no fall-back to big.bin
}

TEST(HostileFiles, HugeSparseCueSheetIsNeverReadWhole) {
#ifdef _WIN32
    GTEST_SKIP() << "a 2 GiB file is not sparse on every Windows file system";
#else
    ScratchFolder dir;
    dir.file("track.bin", "image");
    dir.file("huge.bin", "image");
    const auto sheet = sized_file(dir, "huge.cue", "FILE \"track.bin\" BINARY\n", std::uintmax_t{2} << 30);
    EXPECT_EQ(resolve_disc(sheet), std::nullopt);
#endif
}

TEST(HostileFiles, SettingsFileOverTheLimitReadsAsEmpty) {
    ScratchFolder dir;
    const std::string head = "UPDATE_URL=http://127.0.0.1:1/\n";
    // Padded with line feeds, so that the file stays plain UTF-8 lines.
    dir.file("limit.cfg", head + std::string(SETTINGS_FILE_LIMIT - head.size(), '\n'));
    dir.file("big.cfg", head + std::string(SETTINGS_FILE_LIMIT + 1 - head.size(), '\n'));
    EXPECT_EQ(read_cfg(dir / "limit.cfg"), (CfgMap{{"UPDATE_URL", "http://127.0.0.1:1/"}}));
    EXPECT_TRUE(read_cfg(dir / "big.cfg").empty());
}

TEST(HostileFiles, SettingsFileOfManyKeysTakesLittleMemory) {
#ifdef _WIN32
    GTEST_SKIP() << "measures the peak memory of a forked child";
#else
    ScratchFolder dir;
    // The worst a file within the limit can do: as many distinct keys as fit, each a node
    // of the map while the file is read; and a huge sparse file beside it.
    std::string keys;
    for (unsigned i = 0; keys.size() + 16 < SETTINGS_FILE_LIMIT; ++i) keys += fmt::format("{:x}=\n", i);
    dir.file("brimwheel.cfg", keys);
    sized_file(dir, "defaults.cfg", "UPDATE_URL=http://127.0.0.1:1/\n", std::uintmax_t{64} << 20);
    const auto growth = testsupport::peak_growth_kib([&] { (void)Settings::load(dir.path(), dir.path()); });
    ASSERT_TRUE(growth) << "loading the settings ended the process";
    EXPECT_LT(*growth, 64 * 1024 * testsupport::SANITIZER_MEMORY_SCALE) << "KiB of peak memory for the settings";
    EXPECT_EQ(Settings::load(dir.path(), dir.path()).update_url, std::string(DEFAULT_UPDATE_URL));
#endif
}

}  // namespace
