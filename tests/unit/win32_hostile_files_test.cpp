// Windows names that open something other than a file on a disk: device names and pipes.
// Every reader must come back at once with "unreadable"; one that reads from the console or
// from a pipe nobody writes to waits for good, and the test program hangs.
#ifdef _WIN32

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "digest/digest.h"
#include "locations/locations.h"
#include "platform/platform.h"
#include "scratch_folder.h"
#include "settings/settings.h"

namespace fs = std::filesystem;

namespace {

void expect_unreadable(const fs::path& path) {
    SCOPED_TRACE(platform::display(path));
    EXPECT_FALSE(platform::is_regular_file(path));
    EXPECT_FALSE(platform::is_folder(path));
    EXPECT_EQ(platform::read_file(path), std::nullopt);
    EXPECT_EQ(sha256_file(path), std::nullopt);
    EXPECT_TRUE(read_cfg(path).empty());
}

TEST(Win32HostileFiles, DeviceNamesAreUnreadable) {
    ScratchFolder dir;
    dir.file("track.bin", "image");
    for (const fs::path& device : {fs::path(L"CON"), fs::path(L"CONIN$"), fs::path(L"NUL"), fs::path(L"\\\\.\\NUL"),
                                   fs::path(L"nul"), fs::path(L"COM1"), fs::path(L"AUX"), dir / L"NUL"})
        expect_unreadable(device);
    // A sheet whose name is a device: no sheet, so not even the image beside it.
    EXPECT_EQ(resolve_disc(L"\\\\.\\NUL"), std::nullopt);
}

TEST(Win32HostileFiles, PipesAreUnreadable) {
    // A pipe whose end is held here and never written to. Every open by a reader takes one
    // instance of it, so there are enough for all of them.
    const std::wstring name = L"\\\\.\\pipe\\brimwheel-test-" + std::to_wstring(GetCurrentProcessId()) + L"-ctr.cue";
    std::vector<HANDLE> instances;
    for (int i = 0; i < 8; ++i) {
        const HANDLE h = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                          PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << platform::last_os_error_text();
        instances.push_back(h);
    }
    expect_unreadable(name);
    EXPECT_EQ(resolve_disc(name), std::nullopt);
    for (const HANDLE h : instances) CloseHandle(h);
}

}  // namespace

#endif  // _WIN32
