// The Windows platform layer's files, paths and texts, and the Windows path rules that the
// game locations rely on.
#ifdef _WIN32

#include <windows.h>

#include <algorithm>
#include <regex>

#include <gtest/gtest.h>

#include "converter/converter.h"
#include "launch/launch.h"
#include "locations/locations.h"
#include "search/search.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "platform/win32/win32.h"
#include "scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// Each of the three codes must give the system's message followed by " (os error N)", with nothing
// left of the line break or trailing space the system text may carry. Then come the fallback for a
// code without a message, the mapping of the C++ library's errc values, and the reader of the
// thread's last error.
TEST(Win32ErrorText, SystemMessageWithoutTrailingWhiteSpaceAndTheCode) {
    for (const int code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_ALREADY_EXISTS}) {
        const std::string text = platform::os_error_text(code);
        const std::string suffix = " (os error " + std::to_string(code) + ")";
        ASSERT_TRUE(text.ends_with(suffix)) << text;
        // The message is whatever precedes the suffix. For code 2 the suffix " (os error 2)" is 13
        // characters, so the last 13 characters are cut off.
        const std::string message = text.substr(0, text.size() - suffix.size());
        EXPECT_FALSE(message.empty()) << text;
        // A CR or LF anywhere in the message fails, not only a trailing one.
        EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << text;
        EXPECT_NE(message.back(), ' ') << text;
    }
    // A code the system has no message for.
    EXPECT_TRUE(std::regex_match(platform::os_error_text(0x3FFFFFFF),
                                 std::regex(R"(OS Error 1073741823 \(FormatMessageW\(\) returned error \d+\))")))
        << platform::os_error_text(0x3FFFFFFF);
    // The C++ library's errno codes (a thread that cannot start) become Windows errors.
    EXPECT_EQ(platform::error_code_text(std::make_error_code(std::errc::resource_unavailable_try_again)),
              platform::os_error_text(ERROR_NOT_ENOUGH_MEMORY));
    // A system_category code is already a Windows code, so it must give exactly the text
    // os_error_text gives for the same number.
    EXPECT_EQ(platform::error_code_text(std::error_code(ERROR_ACCESS_DENIED, std::system_category())),
              platform::os_error_text(ERROR_ACCESS_DENIED));
    // last_os_error_text reads the calling thread's last-error value, which SetLastError has just
    // set to ERROR_FILE_NOT_FOUND.
    SetLastError(ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(platform::last_os_error_text(), platform::os_error_text(ERROR_FILE_NOT_FOUND));
}

// display turns a wide path into UTF-8 for showing. path_from_external and path_from_utf8 go the
// other way, from UTF-8 text to a native wide path.
TEST(Win32Paths, DisplayAndTextFromOutside) {
    // The two-byte character becomes C3 B6. The character beyond U+FFFF, held as two wchar_t
    // surrogates, becomes a single four-byte UTF-8 sequence.
    EXPECT_EQ(platform::display(fs::path(L"C:\\W\u00f6W\\\U0001F3C1")), "C:\\W\xC3\xB6W\\\xF0\x9F\x8F\x81");
    // A low surrogate with no high one before it has no UTF-8 form and becomes U+FFFD (EF BF BD).
    // The literal is split so that "b" is not read as one more hex digit of \xBD.
    EXPECT_EQ(platform::display(fs::path(std::wstring{L'a', wchar_t(0xDC00), L'b'})), "a\xEF\xBF\xBD" "b");
    // Both separators stay as given; Windows reads both.
    EXPECT_EQ(platform::path_from_external("sub/dir\\f\xC3\xA9.bin").native(), L"sub/dir\\f\u00e9.bin");
    EXPECT_EQ(platform::path_from_utf8("C:\\Games\\W\xC3\xB6W").native(), L"C:\\Games\\W\u00f6W");
    // The dereference assumes current_exe succeeded. The name must match the file name of this
    // test program.
    EXPECT_EQ(platform::current_exe()->filename(), fs::path("unit_tests.exe"));
}

// A path with an unpaired surrogate cannot reach a child process as UTF-8. path_argument and the
// converter and game commands built from such a path put U+FFFD in its place.
TEST(Win32Paths, UnshowableNamesReachProcessesAsReplacementCharacters) {
    // 0xD800 is a high surrogate with nothing after it, so it stays unpaired.
    const fs::path odd(std::wstring{L'C', L':', L'\\', L'W', wchar_t(0xD800)});
    EXPECT_EQ(platform::path_argument(odd), "C:\\W\xEF\xBF\xBD");
    // The first argument of the converter command is the disc image path, here odd with ctr.bin
    // appended.
    EXPECT_EQ(converter_command(odd, odd / "dev-ozudiri.exe", odd / "ctr.bin").args.front(),
              "C:\\W\xEF\xBF\xBD\\ctr.bin");
    Settings settings;
    // Only the value of the game command's first environment entry is compared: the odd folder
    // with "\Data" appended.
    EXPECT_EQ(game_command(odd, settings, odd / "Brimwheel.exe", odd).env.front().second,
              "C:\\W\xEF\xBF\xBD\\Data");
}

// cue_data_file reads a FILE line of a cue sheet and resolves its name against the sheet's folder,
// D:\Images.
TEST(Win32Paths, CueSheetNamesWithDrivesSharesAndSeparators) {
    const fs::path sheet = L"D:\\Images\\ctr.cue";
    struct Case {
        std::string name;
        fs::path want;
    };
    // Relative names are joined to D:\Images, and a forward slash comes out as a backslash. For
    // example, "sub/ctr.bin" gives D:\Images\sub\ctr.bin. A ".." component is kept, not folded
    // away.
    const Case cases[] = {
        {"Crash Team Racing (Track 1).bin", L"D:\\Images\\Crash Team Racing (Track 1).bin"},
        {"sub\\ctr.bin", L"D:\\Images\\sub\\ctr.bin"},
        {"sub/ctr.bin", L"D:\\Images\\sub\\ctr.bin"},
        {"..\\Other\\ctr.bin", L"D:\\Images\\..\\Other\\ctr.bin"},
        // A drive or a share stands alone; a leading separator stays on the sheet's drive.
        {"E:\\ctr.bin", L"E:\\ctr.bin"},
        {"\\\\server\\share\\ctr.bin", L"\\\\server\\share\\ctr.bin"},
        {"\\Discs\\ctr.bin", L"D:\\Discs\\ctr.bin"},
        {"/Discs/ctr.bin", L"D:\\Discs\\ctr.bin"},
    };
    for (const auto& c : cases) {
        // Each case is wrapped in a one-line sheet such as FILE "sub\ctr.bin" BINARY, and the
        // sheet's own path is passed for resolving.
        const auto got = cue_data_file("FILE \"" + c.name + "\" BINARY\n", sheet);
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(*got, c.want) << c.name << " gave " << platform::display(*got);
    }
}

TEST(Win32Paths, ParentsOfDrivesSharesAndDevicePaths) {
    struct Case {
        const wchar_t* path;
        const wchar_t* parent;  // nullptr: no parent
        const wchar_t* name;
    };
    // A trailing separator still yields the last name ("...\Data\" gives Data). A parent that is a
    // root keeps its trailing backslash (D:\, \\server\share\), while a deeper parent has none.
    const Case cases[] = {
        {L"C:\\Games\\WoW\\Brimwheel", L"C:\\Games\\WoW", L"Brimwheel"},
        {L"C:\\Games\\WoW\\Data\\", L"C:\\Games\\WoW", L"Data"},
        {L"D:\\Brimwheel", L"D:\\", L"Brimwheel"},
        {L"E:\\", nullptr, nullptr},
        {L"\\\\srv\\share\\WoW\\Brimwheel", L"\\\\srv\\share\\WoW", L"Brimwheel"},
        {L"\\\\server\\share\\Brimwheel", L"\\\\server\\share\\", L"Brimwheel"},
        {L"\\\\srv\\share\\WoW\\Data", L"\\\\srv\\share\\WoW", L"Data"},
        {L"\\\\server\\share", nullptr, nullptr},
        {L"\\\\server\\share\\", nullptr, nullptr},
        {L"\\\\?\\C:\\Games\\WoW", L"\\\\?\\C:\\Games", L"WoW"},
        {L"\\\\?\\C:\\", nullptr, nullptr},
        {L"\\\\?\\UNC\\srv\\share\\WoW\\Data", L"\\\\?\\UNC\\srv\\share\\WoW", L"Data"},
        {L"\\\\?\\UNC\\srv\\share\\Brimwheel", L"\\\\?\\UNC\\srv\\share\\", L"Brimwheel"},
        {L"\\\\?\\UNC\\srv\\share", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const auto tail = platform::split_last_component(c.path);
        const auto shown = platform::display(c.path);
        // A null parent marks a root, for which no split may come back.
        if (!c.parent) {
            EXPECT_FALSE(tail) << shown;
            continue;
        }
        ASSERT_TRUE(tail) << shown;
        // The texts themselves: fs::path's == takes \\srv and \srv for the same root.
        EXPECT_EQ(tail->parent.native(), c.parent) << shown << " gave " << platform::display(tail->parent);
        EXPECT_EQ(tail->name.native(), c.name) << shown;
    }
}

TEST(Win32Paths, CueSheetsOnSharesAndDevicePathsKeepTheirRoot) {
    struct Case {
        const wchar_t* sheet;
        std::string name;
        const wchar_t* want;
    };
    // In the third case the forward slashes are kept after \\srv\share. This differs from the
    // drive case above, where they came out as backslashes.
    const Case cases[] = {
        {L"\\\\srv\\share\\Images\\ctr.cue", "ctr.bin", L"\\\\srv\\share\\Images\\ctr.bin"},
        {L"\\\\srv\\share\\Images\\ctr.cue", "\\Discs\\ctr.bin", L"\\\\srv\\share\\Discs\\ctr.bin"},
        {L"\\\\srv\\share\\ctr.cue", "/Discs/ctr.bin", L"\\\\srv\\share/Discs/ctr.bin"},
        {L"\\\\?\\UNC\\srv\\share\\Images\\ctr.cue", "\\ctr.bin", L"\\\\?\\UNC\\srv\\share\\ctr.bin"},
        {L"\\\\?\\D:\\Images\\ctr.cue", "\\Discs\\ctr.bin", L"\\\\?\\D:\\Discs\\ctr.bin"},
        {L"\\\\?\\D:\\Images\\ctr.cue", "\\\\other\\discs\\ctr.bin", L"\\\\other\\discs\\ctr.bin"},
        {L"\\\\srv\\share\\Images\\ctr.cue", "\\\\?\\E:\\ctr.bin", L"\\\\?\\E:\\ctr.bin"},
    };
    for (const auto& c : cases) {
        const auto got = cue_data_file("FILE \"" + c.name + "\" BINARY\n", c.sheet);
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(got->native(), c.want) << c.name << " gave " << platform::display(*got);
    }
}

// A WoW folder on a network share, reached as \\localhost\c$ (drive C:, as Windows shares
// it for administrators; scripts/test-windows gives Wine the same share).
TEST(Win32Search, FindsTheWowFolderOnAShareThroughTheRootsParent) {
    ScratchFolder dir;
    const std::wstring local = dir.path().native();
    // The share path is built by replacing "C:" with \\localhost\c$, so the scratch folder must be
    // on C:. A lower-case drive letter is accepted too.
    if (local.size() < 3 || (local[0] != L'C' && local[0] != L'c') || local.substr(1, 2) != L":\\")
        GTEST_SKIP() << "the temporary folder is not on drive C:";
    // Without a reachable share the test is skipped rather than failed.
    if (!platform::is_folder(L"\\\\localhost\\c$\\")) GTEST_SKIP() << "no share \\\\localhost\\c$ on this machine";
    dir.file("WoW/Data/dbc.MPQ", "mpq");
    dir.folder("WoW/Brimwheel");

    for (const std::wstring share : {L"\\\\localhost\\c$", L"\\\\?\\UNC\\localhost\\c$"}) {
        // substr(2) drops "C:" but keeps the leading backslash. For example, C:\Temp\x becomes
        // \\localhost\c$\Temp\x\WoW.
        const std::wstring wow = share + local.substr(2) + L"\\WoW";
        const std::wstring root = wow + L"\\Brimwheel";
        const auto shown = platform::display(root);
        // Searching from the Brimwheel folder must list its parent, the WoW folder, in second
        // place. This depends on split_last_component handling share roots.
        const auto list = candidate_folders(root, {{}, std::nullopt});
        ASSERT_GE(list.size(), 2u) << shown;
        EXPECT_EQ(list[1].native(), wow) << shown << " gave the parent " << platform::display(list[1]);
        const auto found = find_wow_dir(root, {{}, std::nullopt});
        ASSERT_TRUE(found) << shown;
        EXPECT_EQ(found->native(), wow) << shown;
        // validate_wow_dir accepts the WoW folder, its Data folder in any case, or either with a
        // trailing separator. It always gives back the WoW folder itself.
        for (const wchar_t* tail : {L"\\Data", L"\\DATA\\", L""}) {
            const auto valid = validate_wow_dir(wow + tail);
            ASSERT_TRUE(valid) << platform::display(wow + tail);
            EXPECT_EQ(valid->native(), wow) << platform::display(wow + tail);
        }
    }
}

TEST(Win32Paths, WowFolderAndDiscImagesWithWindowsSeparators) {
    ScratchFolder dir;
    dir.file("WoW/Data/dbc.MPQ", "mpq");
    // The sheet uses a backslash inside the FILE name and a CRLF line end, as sheets written on
    // Windows do.
    dir.file("Discs/ctr.cue", "FILE \"sub\\Track 1.bin\" BINARY\r\n");
    dir.file("Discs/sub/Track 1.bin", "data");
    const std::wstring root = dir.path().native();
    // The tails mix case, a trailing ".", and forward slashes; every one must lead to the same WoW
    // folder.
    for (const wchar_t* tail : {L"\\WoW", L"\\WoW\\Data", L"\\WoW\\DATA\\", L"\\WoW\\data\\.", L"/WoW/Data/"})
        EXPECT_EQ(validate_wow_dir(root + tail), dir / "WoW") << platform::display(root + tail);
    // resolve_disc reads the sheet and returns its data file, taking the backslash in the name as
    // a separator.
    EXPECT_EQ(resolve_disc(root + L"\\Discs\\ctr.cue"), dir / "Discs" / "sub" / "Track 1.bin");
}

TEST(Win32Files, FoldersListingsAndRenames) {
    ScratchFolder dir;
    dir.file("a.bin", std::string(300, 'x'));
    dir.folder("Sub");
    // A file name with non-ASCII characters checks that reads, writes and listings use wide paths
    // throughout.
    const fs::path unicode = dir / fs::path(L"\u00e9\u4e2d");
    ASSERT_TRUE(platform::write_file(unicode, "abc"));
    EXPECT_EQ(platform::read_file(unicode), "abc");
    EXPECT_TRUE(platform::is_regular_file(unicode));
    EXPECT_FALSE(platform::is_folder(unicode));
    EXPECT_TRUE(platform::is_folder(dir / "Sub"));
    EXPECT_FALSE(platform::is_regular_file(dir / "Sub"));
    EXPECT_FALSE(platform::is_regular_file(dir / "missing"));
    EXPECT_FALSE(platform::is_folder(dir / "missing"));

    // list_folder gives the folder's direct entries only: a.bin, Sub and the non-ASCII file, three
    // in all. Keying the map by name would expose a duplicate entry as a count below three.
    const auto listing = platform::list_folder(dir.path());
    ASSERT_TRUE(listing);
    std::map<fs::path, std::uint64_t> sizes;
    for (const auto& e : *listing) sizes[e.name] = e.size;
    EXPECT_EQ(sizes.size(), 3u);
    EXPECT_EQ(sizes[fs::path("a.bin")], 300u);
    EXPECT_EQ(sizes[fs::path(L"\u00e9\u4e2d")], 3u);
    EXPECT_TRUE(sizes.contains(fs::path("Sub")));
    // A missing folder gives an error, not an empty listing.
    EXPECT_FALSE(platform::list_folder(dir / "missing"));

    // Renames replace an existing file; a folder in the way is an error with the system's text.
    ASSERT_TRUE(platform::write_file(dir / "new", "new"));
    // The target already exists, so this checks that rename_replace overwrites it.
    ASSERT_TRUE(platform::rename_replace(dir / "new", unicode));
    EXPECT_EQ(platform::read_file(unicode), "new");
    const auto onto_folder = platform::rename_replace(unicode, dir / "Sub");
    ASSERT_FALSE(onto_folder);
    EXPECT_NE(onto_folder.error().find("(os error "), std::string::npos);

    {
        // The scope closes the writer before the folder is cleaned up.
        auto writer = platform::FileWriter::create(dir / "written");
        ASSERT_TRUE(writer) << writer.error();
        EXPECT_TRUE(writer->write("part one, "));
        EXPECT_TRUE(writer->write(std::string(100000, 'x')));
        EXPECT_TRUE(writer->close());
        // 10 bytes of "part one, " plus 100000 bytes of x make 100010 bytes.
        EXPECT_EQ(platform::read_file(dir / "written")->size(), 100010u);
        EXPECT_FALSE(platform::FileWriter::create(dir / "Sub"));  // a folder
    }
    // Windows has a message for WSAETIMEDOUT; Wine has none and gives the fallback text.
    EXPECT_NE(platform::timed_out_text().find("10060"), std::string::npos) << platform::timed_out_text();

    // All three missing levels are created in one call.
    EXPECT_TRUE(platform::create_folders(dir / "x" / "y" / "z"));
    EXPECT_TRUE(platform::is_folder(dir / "x" / "y" / "z"));
    // A folder that already exists counts as success.
    EXPECT_TRUE(platform::create_folders(dir / "x"));
    // A file in the way of the folder is an error with the ERROR_ALREADY_EXISTS text.
    const auto blocked = platform::create_folders(dir / "a.bin");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), platform::os_error_text(ERROR_ALREADY_EXISTS));
}

TEST(Win32Machine, DrivesCToZAndTheProfileFromUserProfile) {
    const auto roots = platform::drive_roots();
    // C through Z are 24 letters; A: and B: are never offered.
    ASSERT_EQ(roots.size(), 24u);
    EXPECT_EQ(roots.front(), fs::path(L"C:\\"));
    EXPECT_EQ(roots.back(), fs::path(L"Z:\\"));
    // The buffer holds the largest value an environment variable can have, 32767 characters plus
    // the terminator.
    wchar_t old[32768];
    // n is 0 when USERPROFILE is unset; the variable is then left deleted at the end.
    const DWORD n = GetEnvironmentVariableW(L"USERPROFILE", old, 32768);
    SetEnvironmentVariableW(L"USERPROFILE", L"C:\\Users\\pl\u00e4yer");
    EXPECT_EQ(platform::profile_folder(), fs::path(L"C:\\Users\\pl\u00e4yer"));
    // A null value deletes the variable, so profile_folder has nothing to return.
    SetEnvironmentVariableW(L"USERPROFILE", nullptr);
    EXPECT_EQ(platform::profile_folder(), std::nullopt);
    if (n > 0) SetEnvironmentVariableW(L"USERPROFILE", old);
}

// The search on the machine's own drive C: (a Windows installation, or Wine's): the folders
// inside Program Files come first for the drive, the Windows folder is skipped.
TEST(Win32Search, DriveCGivesProgramFilesFoldersAndSkipsWindows) {
    ScratchFolder dir;
    SearchPlaces places{{fs::path(L"C:\\")}, std::nullopt};
    const auto list = candidate_folders(dir.path(), places);
    const auto program_files = subfolders(L"C:\\Program Files");
    ASSERT_FALSE(program_files.empty());
    // Gives the position of p in the list, or the list's size when p is absent, so the EXPECT_LT
    // checks below double as presence checks.
    auto at = [&](const fs::path& p) { return std::find(list.begin(), list.end(), p) - list.begin(); };
    for (const auto& p : program_files) EXPECT_LT(at(p), static_cast<std::ptrdiff_t>(list.size())) << platform::display(p);
    // The first folder inside Program Files must come before Program Files itself.
    EXPECT_LT(at(program_files.front()), at(fs::path(L"C:\\Program Files")));
    for (const auto& p : list) {
        // The text is lowered so that any spelling of c:\windows is caught.
        const auto text = text::ascii_lower(platform::display(p));
        EXPECT_FALSE(text.starts_with("c:\\windows")) << text;
    }
    EXPECT_EQ(platform::drive_roots().front(), fs::path(L"C:\\"));
    EXPECT_TRUE(platform::is_folder(L"C:\\"));
}

}  // namespace

#endif  // _WIN32
