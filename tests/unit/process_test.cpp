// The Linux process starter, exercised with real child processes.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include "platform/platform.h"
#include "peak_memory.h"
#include "process_test_support.h"

using namespace testsupport;

namespace {

// Each entry is "name=value", and the name is compared whole, so WOW_HOSTNAME is kept when
// WOW_HOST is replaced. Replaced entries leave their place, and added ones are appended in order
// after every kept entry.
TEST(MergeEnvironment, ReplacesByNameAndKeepsEverythingElse) {
    const std::vector<std::string> inherited = {"PATH=/bin", "wow_host=lower", "WOW_HOST=old",
                                                "=C:=C:\\games", "EMPTY=", "WOW_HOSTNAME=x"};
    const std::vector<std::pair<std::string, std::string>> added = {{"WOW_HOST", "new"}, {"NEW", "a=b"}};

    // Linux: names are case-sensitive, so only the exact name is replaced.
    EXPECT_EQ(platform::merge_environment(inherited, added, false),
              (std::vector<std::string>{"PATH=/bin", "wow_host=lower", "=C:=C:\\games", "EMPTY=",
                                        "WOW_HOSTNAME=x", "WOW_HOST=new", "NEW=a=b"}));
    // Windows: any spelling of the name is replaced; the hidden "=C:" entry stays.
    EXPECT_EQ(platform::merge_environment(inherited, added, true),
              (std::vector<std::string>{"PATH=/bin", "=C:=C:\\games", "EMPTY=", "WOW_HOSTNAME=x",
                                        "WOW_HOST=new", "NEW=a=b"}));
    // A later added variable of the same name wins over an earlier one.
    EXPECT_EQ(platform::merge_environment({}, {{"A", "1"}, {"a", "2"}}, true), (std::vector<std::string>{"a=2"}));
    // With nothing added, the inherited list comes back as it was.
    EXPECT_EQ(platform::merge_environment({"A=0"}, {}, false), (std::vector<std::string>{"A=0"}));
}

// The Microsoft C runtime's reading of a command line's arguments (after the program name).
std::vector<std::string> msvcrt_arguments(std::string_view line) {
    std::vector<std::string> args;
    // This assumes the line starts with a quoted program name, which every line built in this file
    // does. Parsing starts just past its closing quote.
    std::size_t i = line.find('"', 1) + 1;  // past the quoted program name
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i == line.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            // Backslashes count only when a quote follows them. Before a quote, n of them give n/2
            // backslashes, and an odd count also makes the quote literal. For example, a\\\"b has
            // three backslashes and a quote, giving a\"b.
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
            if (i < line.size() && line[i] == '"') {
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    arg += '"';
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';
                    ++i;
                } else {
                    // An even run of backslashes before a quote lets the quote open or close
                    // quoting, and the quote itself is dropped.
                    quoted = !quoted;
                }
                ++i;
            } else {
                // Backslashes not followed by a quote are kept as written. The guard covers a run
                // that ends the line or stops at a blank outside quotes.
                arg.append(backslashes, '\\');
                if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
            }
        }
        // The argument is pushed even when empty, so "" reads back as one empty argument.
        args.push_back(arg);
    }
    return args;
}

TEST(WindowsCommandLine, QuotesWhatNeedsItAndReadsBackUnchanged) {
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const Case cases[] = {
        {{R"(C:\My Discs\CTR (USA).bin)", R"(C:\Games\Brimwheel\kart-data)", "--all"},
         R"("C:\Games\dev-ozudiri.exe" "C:\My Discs\CTR (USA).bin" C:\Games\Brimwheel\kart-data --all)"},
        {{""}, R"("C:\Games\dev-ozudiri.exe" "")"},
        {{"tab\there"}, "\"C:\\Games\\dev-ozudiri.exe\" \"tab\there\""},
        {{R"(C:\with space\)"}, R"("C:\Games\dev-ozudiri.exe" "C:\with space\\")"},
        {{R"(C:\no_space\)"}, R"("C:\Games\dev-ozudiri.exe" C:\no_space\)"},
        {{R"(say "hi")"}, R"("C:\Games\dev-ozudiri.exe" "say \"hi\"")"},
        {{R"(a\"b)"}, R"("C:\Games\dev-ozudiri.exe" a\\\"b)"},
        {{"ünï cødé"}, R"("C:\Games\dev-ozudiri.exe" "ünï cødé")"},
    };
    for (const auto& c : cases) {
        const auto line = platform::windows_command_line(R"(C:\Games\dev-ozudiri.exe)", c.args);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(msvcrt_arguments(line), c.args) << line;
    }
    // Repeated quotes, backslashes next to quotes and blanks, and trailing backslashes are checked
    // only by reading them back, with no expected line.
    const std::vector<std::string> awkward = {"\\\\\"", "\" \"", "\\ \\", "a\\\\b c\\\\", "\"\"", "x\ty\"z\\"};
    EXPECT_EQ(msvcrt_arguments(platform::windows_command_line("p.exe", awkward)), awkward);
}

// The result has no arguments and no added environment, so each test sets only what it checks.
platform::ProcessSpec command(const fs::path& program, const fs::path& working_dir) {
    platform::ProcessSpec spec;
    spec.program = program;
    spec.working_dir = working_dir;
    return spec;
}

class RealProcess : public ::testing::Test {
protected:
    // Every real-process test is skipped where shell scripts cannot run.
    void SetUp() override { SKIP_WITHOUT_SHELL_SCRIPTS(); }

    TempDir tmp;
    // Spaces and non-ASCII characters in every path the child sees.
    fs::path dir = tmp.path() / "Pröcess földer ñ";
    fs::path record = dir / "record.txt";
};

TEST_F(RealProcess, PassesArgumentsWorkingFolderAndEnvironment) {
    const fs::path program = dir / "bin dir" / "recörder.exe";
    write_script(program, record_lines(record) + "exit 0\n");
    const fs::path work = dir / "wörk dir";
    fs::create_directories(work);

    ScopedEnv replaced("BRIMWHEEL_TEST_REPLACED", "old");
    ScopedEnv kept("BRIMWHEEL_TEST_KEPT", "kept value");
    platform::ProcessSpec spec;
    spec.program = program;
    spec.working_dir = work;
    // An empty argument and one holding a tab are included, so each must arrive as one argument,
    // unchanged.
    spec.args = {"disc image.bin", "ünïcødé ✓", "", "tab\there", "--all"};
    spec.env = {{"BRIMWHEEL_TEST_REPLACED", "new välue"}, {"BRIMWHEEL_TEST_ADDED", "with = sign"}};
    spec.no_window = true;

    const auto outcome = platform::run_and_wait(spec);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->exit_code, 0u);
    const auto r = parse_record(read_text(record));
    EXPECT_EQ(r.args, spec.args);
    EXPECT_EQ(fs::path(r.cwd), fs::canonical(work));
    EXPECT_EQ(r.stdin_text, "");  // standard input is empty, not the launcher's
    // One entry shows the variable was replaced, not present twice.
    EXPECT_EQ(r.env.count("BRIMWHEEL_TEST_REPLACED"), 1u);
    EXPECT_EQ(r.var("BRIMWHEEL_TEST_REPLACED"), "new välue");
    EXPECT_EQ(r.var("BRIMWHEEL_TEST_ADDED"), "with = sign");
    EXPECT_EQ(r.var("BRIMWHEEL_TEST_KEPT"), "kept value");
}

TEST_F(RealProcess, ReportsExitCodesAndCrashes) {
    struct Case {
        std::string body;
        std::uint32_t exit_code;
    };
    const Case cases[] = {
        {"exit 0\n", 0},
        {"exit 1\n", 1},
        {"exit 255\n", 255},
        {"ulimit -c 0; kill -SEGV $$\n", 128 + 11},  // a crash never looks like success
        {"ulimit -c 0; kill -KILL $$\n", 128 + 9},
    };
    const fs::path program = dir / "exits.exe";
    for (const auto& c : cases) {
        write_script(program, c.body);
        const auto outcome = platform::run_and_wait(command(program, dir));
        ASSERT_TRUE(outcome) << c.body << outcome.error();
        EXPECT_EQ(outcome->exit_code, c.exit_code) << c.body;
    }
}

TEST_F(RealProcess, DrainsLargeStandardOutputAndErrorTogether) {
    // Standard error fills up first: a reader that waited for standard output's end before
    // touching standard error would stall the child for ever.
    const fs::path program = dir / "chatty.exe";
    write_script(program,
                 "head -c 1048576 /dev/zero | tr '\\0' e >&2\n"
                 "head -c 1048576 /dev/zero | tr '\\0' o\n"
                 "printf 'dev-ozudiri: done' >&2\n"
                 "exit 3\n");
    std::string err;
    // Only standard error goes to the callback, in chunks, and err collects them. Standard
    // output's megabyte must be read too, or the child blocks.
    const auto outcome = platform::run_and_wait(command(program, dir), [&err](std::string_view b) { err += b; });
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->exit_code, 3u);
    // The whole of standard error arrives in order, ending with the text written after standard
    // output's megabyte. That shows both pipes were drained while the child ran.
    EXPECT_EQ(err, std::string(1048576, 'e') + "dev-ozudiri: done");
}

TEST_F(RealProcess, StartFailuresGiveTheSystemsText) {
    fs::create_directories(dir);
    const fs::path not_program = dir / "plain.exe";
    // The file exists but is not executable, so starting it fails with EACCES rather than ENOENT.
    write_text(not_program, "#!/bin/sh\nexit 0\n");  // mode 0644

    const auto missing = platform::run_and_wait(command(dir / "missing.exe", dir));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), platform::os_error_text(ENOENT));
    // This pins the exact wording of os_error_text for ENOENT: the system's message followed by
    // the error number.
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

    const auto denied = platform::run_and_wait(command(not_program, dir));
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error(), platform::os_error_text(EACCES));

    const fs::path program = dir / "ok.exe";
    write_script(program, "exit 0\n");
    // A working folder that does not exist fails the start with the same ENOENT as a missing
    // program.
    const auto no_folder = platform::run_and_wait(command(program, dir / "gone"));
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), platform::os_error_text(ENOENT));

    // spawn_detached reports start failures the same way run_and_wait does.
    const auto detached = platform::spawn_detached(command(dir / "missing.exe", dir));
    ASSERT_FALSE(detached);
    EXPECT_EQ(detached.error(), platform::os_error_text(ENOENT));
}

TEST_F(RealProcess, DetachedStartDoesNotWait) {
    // The child waits for a file that the test creates only after spawn_detached returned.
    const fs::path go = dir / "go";
    const fs::path program = dir / "game dir" / "Brimwheel.exe";
    // If spawn_detached waited for the child, it would never return, because the file the child
    // waits for is created only afterwards.
    write_script(program, "while [ ! -e " + sh_quote(platform::display(go)) + " ]; do sleep 0.01; done\n" +
                              record_lines(record, false));
    auto spec = command(program, dir);
    spec.args = {"a b"};
    spec.env = {{"BRIMWHEEL_TEST_ADDED", "yes"}};
    const auto started = platform::spawn_detached(spec);
    ASSERT_TRUE(started) << started.error();
    write_text(go, "");
    ASSERT_TRUE(wait_for_file(record));
    const auto r = parse_record(read_text(record));
    EXPECT_EQ(r.args, std::vector<std::string>{"a b"});
    EXPECT_EQ(fs::path(r.cwd), fs::canonical(dir));
    EXPECT_EQ(r.var("BRIMWHEEL_TEST_ADDED"), "yes");
}

#ifndef _WIN32
// Whether SIGPIPE is ignored in a started program, from its SigIgn mask.
bool sigpipe_ignored_in(const std::string& sig_ign_hex) {
    // SigIgn is a hex mask with bit n-1 for signal n. SIGPIPE is 13 on Linux, so a mask of 1000 in
    // hex has bit 12 set and reads as ignored.
    return (std::stoull(sig_ign_hex, nullptr, 16) >> (SIGPIPE - 1)) & 1u;
}
#endif

TEST_F(RealProcess, OnlyTheConverterStartsWithSigpipeIgnored) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no SIGPIPE: a write to a closed pipe fails there";
#else
    // The converter must outlive the pipes it writes to; the game starts as programs do.
    const fs::path program = dir / "signals.exe";
    const fs::path converter_mask = dir / "converter-mask";
    const fs::path game_mask = dir / "game-mask";
    // The mask is written to a .part file and then moved, so wait_for_file never sees a
    // half-written file.
    write_script(program, "sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status > \"$1.part\" && mv \"$1.part\" \"$1\"\n");
    auto converter = command(program, dir);
    converter.args = {platform::display(converter_mask)};
    // run_and_wait is the converter's start and must leave SIGPIPE ignored. spawn_detached is the
    // game's start and must not.
    ASSERT_TRUE(platform::run_and_wait(converter));
    auto game = command(program, dir);
    game.args = {platform::display(game_mask)};
    ASSERT_TRUE(platform::spawn_detached(game));
    ASSERT_TRUE(wait_for_file(game_mask));
    EXPECT_TRUE(sigpipe_ignored_in(read_text(converter_mask)));
    EXPECT_FALSE(sigpipe_ignored_in(read_text(game_mask)));
#endif
}

TEST_F(RealProcess, PickerOutputIsBoundedAndTooLongIsNoPick) {
#ifdef _WIN32
    GTEST_SKIP() << "the Linux pickers are zenity, whose answer comes through a pipe";
#else
    const fs::path bin = dir / "bin";
    // The scratch bin folder comes first in PATH, so the fake zenity is found before any real one.
    ScopedEnv path("PATH", (platform::display(bin) + ":/usr/bin:/bin").c_str());
    write_script(bin / "zenity", "printf '%s\\n' " + sh_quote(platform::display(dir / "WoW")) + "\n");
    // The script prints the path with a trailing newline, and pick_folder gives back the path
    // without it.
    EXPECT_EQ(platform::pick_folder("title"), dir / "WoW");
    // An answer far longer than any path, from a picker gone wrong.
    write_script(bin / "zenity", "head -c 100000000 /dev/zero | tr '\\0' a\n");
    // The cost is measured in a forked child, so memory the test process already held cannot hide
    // growth. The bound is 16 MiB, scaled under sanitizers, against 100 MB of output, so the
    // output must not be kept whole.
    const auto growth = peak_growth_kib([] { (void)platform::pick_folder("title"); });
    ASSERT_TRUE(growth);
    EXPECT_LT(*growth, 16 * 1024 * SANITIZER_MEMORY_SCALE) << "KiB of peak memory for 100 MB of picker output";
    // An answer longer than any path counts as no pick at all, not a truncated path.
    EXPECT_EQ(platform::pick_folder("title"), std::nullopt);
#endif
}

}  // namespace
