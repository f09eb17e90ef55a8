// The Windows process starter with real child processes: tests/windows/fake_program.cpp,
// built beside this test program, stands in for the converter, the game and a launcher.
#ifdef _WIN32

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <thread>

#include <gtest/gtest.h>

#include "converter/converter.h"
#include "launch/launch.h"
#include "digest/digest.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "platform/win32/win32.h"
#include "process_test_support.h"
#include "shared_state/names.h"

using namespace testsupport;

namespace {

fs::path fake_program() { return platform::current_exe()->parent_path() / "fake_program.exe"; }

// Copies the fake program to `exe` and gives it its script.
void install_fake(const fs::path& exe, const std::string& script) {
    fs::create_directories(exe.parent_path());
    fs::copy_file(fake_program(), exe, fs::copy_options::overwrite_existing);
    auto script_path = exe;
    script_path += ".script";
    write_text(script_path, script);
}

// What the system's own parser makes of a command line.
std::vector<std::string> system_arguments(const std::wstring& line) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(line.c_str(), &argc);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(platform::win32::narrow(argv[i]));
    LocalFree(argv);
    return args;
}

const std::vector<std::string> AWKWARD_ARGUMENTS = {
    "plain", "with space", "", "tab\there", "quote\"inside", "trailing\\", "C:\\dir with space\\",
    "a\\\\b c\\\\", "\\\\\"", "\" \"", "x\ty\"z\\", "\xC3\xBCn\xC3\xAF c\xC3\xB8" "d\xC3\xA9"};

TEST(Win32CommandLine, ReadsBackAsTheSameArgumentsAndQuotesTheProgram) {
    const fs::path program = platform::path_from_utf8("C:\\Games\\Br\xC3\xAFm wheel\\dev-ozudiri.exe");
    const auto line = platform::win32::command_line(program, AWKWARD_ARGUMENTS);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->starts_with(L"\"" + program.native() + L"\" "));
    EXPECT_EQ(system_arguments(*line), AWKWARD_ARGUMENTS);
    // Only what needs quotes gets them.
    EXPECT_EQ(*platform::win32::command_line("C:\\a.exe", {"x", "y z", ""}), L"\"C:\\a.exe\" x \"y z\" \"\"");

    EXPECT_FALSE(platform::win32::command_line("C:\\a.exe", {std::string("nul\0byte", 8)}));
    EXPECT_FALSE(platform::win32::command_line("C:\\a\"b.exe", {}));
}

TEST(Win32Environment, AddedVariablesReplaceAnySpellingAndTheBlockIsSorted) {
    const std::vector<std::string> own = {"Path=C:\\Windows", "wow_host=old", "=C:=C:\\Games", "ZED=z", "apple=1"};
    const std::wstring block = platform::win32::environment_block(own, {{"WOW_HOST", "new"}, {"WOW_DATA", "D:\\W"}});
    std::vector<std::wstring> entries;
    for (const wchar_t* p = block.c_str(); *p; p += wcslen(p) + 1) entries.emplace_back(p);
    EXPECT_EQ(entries, (std::vector<std::wstring>{L"=C:=C:\\Games", L"apple=1", L"Path=C:\\Windows", L"WOW_DATA=D:\\W",
                                                  L"WOW_HOST=new", L"ZED=z"}));
    EXPECT_EQ(block.back(), L'\0');
    EXPECT_EQ(block[block.size() - 2], L'\0');
}

class Win32Process : public ::testing::Test {
protected:
    TempDir tmp;
    // Spaces and non-ASCII characters in every path the child sees.
    fs::path dir = tmp.path() / platform::path_from_utf8("Pr\xC3\xB6" "cess f\xC3\xB6lder \xC3\xB1");
    fs::path program = dir / "fake.exe";
    fs::path record = dir / "record.txt";

    platform::ProcessSpec spec() const {
        platform::ProcessSpec s;
        s.program = program;
        s.working_dir = dir;
        return s;
    }
};

TEST_F(Win32Process, PassesArgumentsWorkingFolderEnvironmentAndNoInput) {
    install_fake(program, "record " + platform::display(record) + "\nexit 0\n");
    ScopedEnv replaced("BRIMWHEEL_TEST_REPLACED", "old");
    ScopedEnv kept("BRIMWHEEL_TEST_KEPT", "kept value");
    auto s = spec();
    s.args = AWKWARD_ARGUMENTS;
    s.no_window = true;
    // Windows compares names without case: the lower-case spelling replaces the variable.
    s.env = {{"brimwheel_test_replaced", "new v\xC3\xA4lue"}, {"BRIMWHEEL_TEST_ADDED", "with = sign"}};

    const auto outcome = platform::run_and_wait(s);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->exit_code, 0u);
    const auto r = parse_record(read_text(record));
    EXPECT_EQ(r.args, AWKWARD_ARGUMENTS);
    EXPECT_EQ(fs::path(platform::path_from_utf8(r.cwd)), dir);
    EXPECT_EQ(r.stdin_text, "");
    std::size_t spellings = 0;
    for (const auto& [name, value] : r.env) spellings += text::ascii_iequals(name, "BRIMWHEEL_TEST_REPLACED");
    EXPECT_EQ(spellings, 1u);
    EXPECT_EQ(r.var("brimwheel_test_replaced"), "new v\xC3\xA4lue");
    EXPECT_EQ(r.var("BRIMWHEEL_TEST_ADDED"), "with = sign");
    EXPECT_EQ(r.var("BRIMWHEEL_TEST_KEPT"), "kept value");
}

TEST_F(Win32Process, ReportsExitCodesAndStandardError) {
    for (const std::uint32_t code : {0u, 3u, 0xC0000005u}) {
        install_fake(program, "out to stdout\\n\nerr to stderr\\r\\n\nexit " + std::to_string(code) + "\n");
        std::string err;
        const auto outcome = platform::run_and_wait(spec(), [&err](std::string_view b) { err += b; });
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(outcome->exit_code, code);
        EXPECT_EQ(err, "to stderr\r\n");
    }
}

TEST_F(Win32Process, ReadsLargeStandardOutputAndErrorTogether) {
    // Far more than a pipe holds on either stream: read one after the other, this would stall.
    install_fake(program, "flood 4194304\nexit 0\n");
    std::size_t err_size = 0;
    const auto outcome = platform::run_and_wait(spec(), [&err_size](std::string_view b) { err_size += b.size(); });
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(err_size, 4194304u);
}

TEST_F(Win32Process, StoppedWaitReturnsWhileTheChildFloodsAndTheChildRunsOn) {
    // As at the launcher's end: the reads stop without waiting for the child, which goes on
    // to its end with writes that fail.
    install_fake(program, "flood 200000000\nrecord " + platform::display(record) + "\nexit 0\n");
    struct Allow {
        ~Allow() { platform::win32::allow_process_waits(); }
    } allow;
    std::atomic<std::size_t> err_size{0};
    std::expected<platform::ProcessOutcome, std::string> outcome;
    std::thread waiting([&] { outcome = platform::run_and_wait(spec(), [&](std::string_view b) { err_size += b.size(); }); });
    for (int i = 0; i < 3000 && err_size == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(err_size, 0u);  // reading

    EXPECT_TRUE(platform::win32::stop_process_waits(std::chrono::seconds(20)));
    waiting.join();
    ASSERT_FALSE(outcome);  // it gave up on the child, which has not ended
    EXPECT_TRUE(wait_for_file(record));
    // Once stopped, a wait refuses at once.
    const auto later = platform::run_and_wait(spec());
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(), outcome.error());
}

TEST_F(Win32Process, StartFailuresGiveTheSystemsText) {
    fs::create_directories(dir);
    auto missing = platform::run_and_wait(spec());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), platform::os_error_text(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(platform::spawn_detached(spec()));

    write_text(program, "not a program");
    const auto not_a_program = platform::run_and_wait(spec());
    ASSERT_FALSE(not_a_program);
    EXPECT_TRUE(not_a_program.error().ends_with(")")) << not_a_program.error();
    EXPECT_NE(not_a_program.error().find("(os error "), std::string::npos) << not_a_program.error();
}

TEST_F(Win32Process, DetachedStartDoesNotWaitAndPassesItsVariables) {
    const auto go = dir / "go";
    install_fake(program, "wait-for " + platform::display(go) + "\nrecord " + platform::display(record) + "\n");
    auto s = spec();
    s.env = {{"BRIMWHEEL_TEST_ADDED", "yes"}};
    ASSERT_TRUE(platform::spawn_detached(s));  // returns while the child waits for `go`
    EXPECT_FALSE(fs::exists(record));
    write_text(go, "");
    ASSERT_TRUE(wait_for_file(record));
    // Under Wine a freshly renamed file can still read short for a moment: read it again
    // until it holds the variable, for a while, before judging.
    std::optional<std::string> added;
    for (int i = 0; i < 200 && added != "yes"; ++i) {
        added = parse_record(read_text(record)).var("BRIMWHEEL_TEST_ADDED");
        if (added != "yes") std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(added, "yes");
}

// A windowed launcher started from Explorer has no standard streams at all.
TEST_F(Win32Process, DetachedStartWithoutStandardStreams) {
    install_fake(program, "record " + platform::display(record) + "\n");
    const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE saved[3];
    for (int i = 0; i < 3; ++i) {
        saved[i] = GetStdHandle(ids[i]);
        SetStdHandle(ids[i], nullptr);
    }
    const auto started = platform::spawn_detached(spec());
    for (int i = 0; i < 3; ++i) SetStdHandle(ids[i], saved[i]);
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(wait_for_file(record));
}

// The self-update's swap: Windows lets a running program's file be renamed (not replaced
// or deleted), so the running launcher moves aside to ".old" and the new one takes its name.
TEST_F(Win32Process, RunningExecutableCanBeMovedAsideAndReplaced) {
    const auto exe = dir / "Brimwheel Launcher.exe";
    const auto go = dir / "go";
    install_fake(exe, "wait-for " + platform::display(go) + "\n");
    platform::ProcessSpec s;
    s.program = exe;
    s.working_dir = dir;
    ASSERT_TRUE(platform::spawn_detached(s));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let it map its image

    const auto old_path = fs::path(exe) += ".old";
    const auto new_path = fs::path(exe) += ".new";
    write_text(new_path, "the new launcher");
    EXPECT_TRUE(platform::rename_replace(exe, old_path));
    EXPECT_TRUE(platform::rename_replace(new_path, exe));
    EXPECT_EQ(read_text(exe), "the new launcher");
    EXPECT_TRUE(platform::is_regular_file(old_path));
    write_text(go, "");
}

// The converter run end to end with a Windows converter.
class Win32ConverterRun : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(job.data_dir / CONVERTED_DIR);
        write_text(job.disc, "not really a disc");
        job.shared = std::make_shared<SharedState>();
        job.shared->converter_running = true;
    }

    fs::path converter() const { return job.game_dir / CONVERTER_EXE; }
    fs::path stamp() const { return job.data_dir / CONVERTED_DIR / CONVERTER_STAMP; }

    TempDir tmp;
    fs::path record = tmp.path() / "record.txt";
    ConverterJob job{.data_dir = tmp.path() / platform::path_from_utf8("D\xC3\xA4t\xC3\xA4 folder"),
                     .game_dir = tmp.path() / "Game folder",
                     .disc = tmp.path() / "My Discs" / "Crash Team Racing (USA).bin",
                     .shared = nullptr};
};

TEST_F(Win32ConverterRun, SuccessWritesTheStampAndFailureTheLastMessage) {
    install_fake(converter(), "record " + platform::display(record) + "\ntouch-in-arg 2 kart.json\nexit 0\n");
    converter_thread(job);
    EXPECT_FALSE(job.shared->converter_running);
    EXPECT_FALSE(job.shared->converter_error);
    EXPECT_EQ(read_text(stamp()), sha256_file(converter()).value());
    EXPECT_TRUE(fs::exists(job.data_dir / CONVERTED_DIR / "kart.json"));
    EXPECT_EQ(parse_record(read_text(record)).args,
              (std::vector<std::string>{platform::display(job.disc), platform::display(job.data_dir / CONVERTED_DIR),
                                        "--all"}));

    job.shared->converter_running = true;
    install_fake(converter(), "err dev-ozudiri: reading\\r\\ndev-ozudiri: bad disc\\r\\ntrace\\r\\n\nexit 2\n");
    converter_thread(job);
    EXPECT_FALSE(job.shared->converter_running);
    EXPECT_EQ(job.shared->converter_error, "bad disc");

    job.shared->converter_running = true;
    fs::remove(converter());
    converter_thread(job);
    EXPECT_EQ(job.shared->converter_error, "The converter didn't start: " + platform::os_error_text(ERROR_FILE_NOT_FOUND));
}

// PLAY on Windows: Brimwheel.exe starts in the data folder with its four variables, which
// replace the launcher's own whatever their case.
TEST(Win32GameLaunch, StartsTheGameWithItsVariablesAndReportsAMissingGame) {
    TempDir tmp;
    const fs::path wow = tmp.path() / platform::path_from_utf8("World of W\xC3\xA4rcraft");
    const fs::path game_dir = tmp.path() / "Game";
    const fs::path data_dir = tmp.path() / platform::path_from_utf8("D\xC3\xA4ta");
    const fs::path record = tmp.path() / "record.txt";
    write_text(wow / "Data" / "dbc.MPQ", "mpq");
    fs::create_directories(data_dir);
    install_fake(game_dir / GAME_EXE, "record " + platform::display(record) + "\n");
    ScopedEnv stale("wow_host", "stale.example");
    Settings settings;
    settings.wow_dir = wow / "data";  // the Data folder itself, in another case
    settings.server = "kart.example.org";
    SharedState shared;

    ASSERT_EQ(start_game(game_dir, data_dir, settings, shared), LaunchOutcome::started);
    ASSERT_TRUE(wait_for_file(record));
    const auto r = parse_record(read_text(record));
    EXPECT_TRUE(r.args.empty());
    EXPECT_EQ(platform::path_from_utf8(r.cwd), data_dir);
    EXPECT_EQ(r.var("WOW_DATA"), platform::display(wow / "Data"));
    EXPECT_EQ(r.var("WOW_KART_DATA"), platform::display(data_dir / "kart-data"));
    EXPECT_EQ(r.var("VELMORA_HOME"), platform::display(data_dir / "velmora-config"));
    EXPECT_EQ(r.var("WOW_HOST"), "kart.example.org");
    EXPECT_FALSE(r.var("wow_host"));
    EXPECT_TRUE(settings.account_seen);

    // The game may still be running after writing its record, and Windows keeps a running
    // program's file from being removed: try until it has ended.
    std::error_code removed;
    for (int i = 0; i < 1000 && !fs::remove(game_dir / GAME_EXE, removed) && removed; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(fs::exists(game_dir / GAME_EXE));
    EXPECT_EQ(start_game(game_dir, data_dir, settings, shared), LaunchOutcome::failed);
    EXPECT_EQ(shared.detail, "The game didn't start: " + platform::os_error_text(ERROR_FILE_NOT_FOUND));
}

}  // namespace

#endif  // _WIN32
