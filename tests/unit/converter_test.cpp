// The converter's command, its error rule and the thread's report, with a recording
// script standing in for dev-ozudiri.exe.
#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "converter/converter.h"
#include "digest/digest.h"
#include "peak_memory.h"
#include "process_test_support.h"
#include "shared_state/names.h"

using namespace testsupport;

namespace {

const std::string WRONG_DISC(WRONG_DISC_TEXT);

TEST(ConverterErrorText, PicksTheRestOfTheLastPrefixedLine) {
    struct Case {
        std::string stderr_bytes;
        std::string message;
    };
    const Case cases[] = {
        {"", WRONG_DISC},
        {"\n\n", WRONG_DISC},
        {"something went wrong\n", WRONG_DISC},
        {"dev-ozudiri: bad disc\n", "bad disc"},
        {"dev-ozudiri: bad disc", "bad disc"},
        {"dev-ozudiri: first\nnoise\ndev-ozudiri: second\nmore noise\n", "second"},
        // CR LF loses its CR; a final piece without LF keeps it.
        {"dev-ozudiri: crlf\r\n", "crlf"},
        {"dev-ozudiri: crlf\r\nother\r\n", "crlf"},
        {"dev-ozudiri: trailing cr\r", "trailing cr\r"},
        {"dev-ozudiri: a\r\r\n", "a\r"},
        // The rest is neither trimmed nor required.
        {"dev-ozudiri: \n", ""},
        {"dev-ozudiri: \r\n", ""},
        {"dev-ozudiri:   spaced  \n", "  spaced  "},
        {"dev-ozudiri: a: b\n", "a: b"},
        // Only the exact prefix at the very start of a line counts.
        {" dev-ozudiri: indented\n", WRONG_DISC},
        {"\tdev-ozudiri: tabbed\n", WRONG_DISC},
        {"DEV-OZUDIRI: loud\n", WRONG_DISC},
        {"dev-ozudiri:no space\n", WRONG_DISC},
        {"dev-ozudiri:\n", WRONG_DISC},
        {"x dev-ozudiri: inside\n", WRONG_DISC},
        {"dev-ozudiri: kept\n dev-ozudiri: indented\n", "kept"},
        // A lone CR does not end a line.
        {"noise\rdev-ozudiri: hidden\n", WRONG_DISC},
        // Ill-formed bytes become U+FFFD and never stop the scan.
        {"dev-ozudiri: bad \xFF byte\n", "bad \xEF\xBF\xBD byte"},
        {"dev-ozudiri: cut \xE2\x80", "cut \xEF\xBF\xBD"},
        {"\xC0\xAF junk\ndev-ozudiri: after junk\n\xFE\n", "after junk"},
        {"dev-ozudiri: \xC3\xA9t\xC3\xA9\n", "\xC3\xA9t\xC3\xA9"},
        {std::string("dev-ozudiri: nul\0byte\n", 22), std::string("nul\0byte", 8)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(converter_error_text(c.stderr_bytes), c.message) << testing::PrintToString(c.stderr_bytes);
        // Read from a pipe, the output comes in pieces of any size.
        for (std::size_t piece = 1; piece < c.stderr_bytes.size(); ++piece) {
            ConverterMessageScan scan;
            for (std::size_t at = 0; at < c.stderr_bytes.size(); at += piece)
                scan.feed(std::string_view(c.stderr_bytes).substr(at, piece));
            EXPECT_EQ(scan.message(), c.message) << testing::PrintToString(c.stderr_bytes) << " in pieces of " << piece;
        }
    }
}

TEST(ConverterErrorText, AMessageOverTheLimitIsCutToWholeCharacters) {
    struct Case {
        std::string stderr_bytes;
        std::string message;
    };
    // A limit of 8 bytes of message.
    const Case cases[] = {
        {"dev-ozudiri: 12345678\n", "12345678"},
        {"dev-ozudiri: 12345678\r\n", "12345678"},  // the CR was never part of the message
        {"dev-ozudiri: 12345678\r", "12345678"},    // here it was, and is cut off
        {"dev-ozudiri: 123456789\n", "12345678"},
        {"dev-ozudiri: 123456789", "12345678"},
        {"dev-ozudiri: " + std::string(100000, 'a') + "\nnoise\n", "aaaaaaaa"},
        // A character across the cut goes whole; one that ends at it stays.
        {"dev-ozudiri: 1234567\xC3\xA9\n", "1234567"},
        {"dev-ozudiri: 123456\xC3\xA9z\n", "123456\xC3\xA9"},
        {"dev-ozudiri: 1234567\xFFz\n", "1234567"},
        {"dev-ozudiri: 123456\xFF\xFFz\n", "123456\xEF\xBF\xBD"},
        // The last qualifying line decides, long or short.
        {"dev-ozudiri: " + std::string(100000, 'a') + "\ndev-ozudiri: short\n", "short"},
        {"dev-ozudiri: short\n" + std::string(100000, 'x') + "\n", "short"},
        {"dev-ozudiri: short\ndev-ozudiri: " + std::string(100000, 'b'), "bbbbbbbb"},
        {std::string(100000, 'x') + "dev-ozudiri: inside\n", WRONG_DISC},
    };
    for (const auto& c : cases) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, c.stderr_bytes.size()}) {
            ConverterMessageScan scan(8);
            for (std::size_t at = 0; at < c.stderr_bytes.size(); at += piece)
                scan.feed(std::string_view(c.stderr_bytes).substr(at, piece));
            EXPECT_EQ(scan.message(), c.message) << testing::PrintToString(c.stderr_bytes.substr(0, 40)) << " in pieces of " << piece;
        }
    }
    // The launcher's own limit.
    const std::string rest(CONVERTER_MESSAGE_LIMIT, 'm');
    EXPECT_EQ(converter_error_text("dev-ozudiri: " + rest + "\r\n"), rest);
    EXPECT_EQ(converter_error_text("dev-ozudiri: " + rest + "mm"), rest);
}

TEST(ConverterErrorText, WrongDiscTextIsTheFixedSentence) {
    EXPECT_EQ(WRONG_DISC_TEXT.size(), 124u);
    EXPECT_EQ(WRONG_DISC_TEXT,
              "That isn't the disc the game needs: it has to be the US Crash Team Racing (SCUS-94426), as a "
              ".bin with its .cue, or an .iso.");
}

TEST(ConverterCommand, RunsInTheDataFolderWithThreeArguments) {
    const auto spec = converter_command("/games/Brim wheel", "/games/Brim wheel/dev-ozudiri.exe",
                                        "/discs/CTR (USA).bin");
    EXPECT_EQ(spec.program, fs::path("/games/Brim wheel/dev-ozudiri.exe"));
    EXPECT_EQ(spec.working_dir, fs::path("/games/Brim wheel"));
    EXPECT_EQ(spec.args, (std::vector<std::string>{"/discs/CTR (USA).bin",
                                                   platform::display(fs::path("/games/Brim wheel") / "kart-data"),
                                                   "--all"}));
    EXPECT_TRUE(spec.env.empty());
    EXPECT_TRUE(spec.no_window);
}

// A game folder and a data folder (kept apart so that each path is seen to come from its
// own field), a disc image and a fresh shared state in the converter-running state.
class ConverterRun : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_SHELL_SCRIPTS();
        fs::create_directories(job.data_dir / CONVERTED_DIR);
        fs::create_directories(job.game_dir);
        write_text(job.disc, "not really a disc");
        job.shared = std::make_shared<SharedState>();
        job.shared->converter_running = true;
    }

    fs::path converter() const { return job.game_dir / CONVERTER_EXE; }
    fs::path stamp() const { return job.data_dir / CONVERTED_DIR / CONVERTER_STAMP; }

    TempDir tmp;
    fs::path record = tmp.path() / "record.txt";
    ConverterJob job{.data_dir = tmp.path() / "Dätä földer",
                     .game_dir = tmp.path() / "Gäme folder",
                     .disc = tmp.path() / "My Discs" / "Crash Team Racing (USA) ñ.bin",
                     .shared = nullptr};
};

TEST_F(ConverterRun, SuccessWritesTheStampAndStoresNoError) {
    write_script(converter(), record_lines(record) +
                                  "echo '{}' > \"$2/kart.json\"\n"
                                  "echo 'dev-ozudiri: only a warning' >&2\n"
                                  "exit 0\n");
    // As the window does: watch the shared state from another thread. Once the running
    // flag reads false, the stamp must already be on disk.
    std::thread worker(converter_thread, job);
    for (bool running = true; running;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard lock(job.shared->mutex);
        running = job.shared->converter_running;
        if (!running) {
            EXPECT_FALSE(job.shared->converter_error);
            EXPECT_TRUE(fs::exists(stamp()));
        }
    }
    // Joined only so that the thread's exit (and the digest library's per-thread clean-up)
    // is over before the test ends.
    worker.join();
    EXPECT_EQ(read_text(stamp()), sha256_file(converter()).value());
    EXPECT_EQ(read_text(stamp()).size(), 64u);
    const auto r = parse_record(read_text(record));
    EXPECT_EQ(r.args, (std::vector<std::string>{platform::display(job.disc), platform::display(job.data_dir / "kart-data"), "--all"}));
    EXPECT_EQ(fs::path(r.cwd), fs::canonical(job.data_dir));
    EXPECT_EQ(r.stdin_text, "");
    EXPECT_TRUE(fs::exists(job.data_dir / "kart-data" / "kart.json"));
}

TEST_F(ConverterRun, SuccessWithoutKartDataFolderReportsNothing) {
    fs::remove_all(job.data_dir / CONVERTED_DIR);
    write_script(converter(), "exit 0\n");
    converter_thread(job);
    EXPECT_FALSE(job.shared->converter_running);
    EXPECT_FALSE(job.shared->converter_error);
    EXPECT_FALSE(fs::exists(stamp()));
}

TEST_F(ConverterRun, FailureStoresTheConvertersLastMessageAndKeepsAnOldStamp) {
    write_text(stamp(), "old stamp");
    write_script(converter(),
                 "echo 'dev-ozudiri: reading the disc' >&2\n"
                 "echo 'dev-ozudiri: stdout does not count'\n"
                 "printf 'dev-ozudiri: bad disc\\r\\n' >&2\n"
                 "echo 'traceback line' >&2\n"
                 "exit 2\n");
    job.shared->converter_error = "an earlier error";
    converter_thread(job);
    EXPECT_FALSE(job.shared->converter_running);
    EXPECT_EQ(job.shared->converter_error, "bad disc");
    EXPECT_EQ(read_text(stamp()), "old stamp");
}

TEST_F(ConverterRun, FailureWithoutMessageOrByCrashGivesTheWrongDiscText) {
    for (const std::string body : {"echo 'dev-ozudiri: only on stdout'\nexit 1\n", "ulimit -c 0; kill -SEGV $$\n"}) {
        job.shared->converter_running = true;
        job.shared->converter_error.reset();
        write_script(converter(), body);
        converter_thread(job);
        EXPECT_FALSE(job.shared->converter_running) << body;
        EXPECT_EQ(job.shared->converter_error, WRONG_DISC) << body;
        EXPECT_FALSE(fs::exists(stamp())) << body;
    }
}

TEST_F(ConverterRun, AGigabyteOfStandardErrorKeepsMemorySmall) {
#ifdef _WIN32
    GTEST_SKIP() << "measures the peak memory of a forked child";
#else
    write_script(converter(),
                 "printf 'dev-ozudiri: ' >&2\n"
                 "head -c 1000000000 /dev/zero | tr '\\0' a >&2\n"
                 "exit 1\n");
    const fs::path message = tmp.path() / "message.txt";
    const auto growth = testsupport::peak_growth_kib([&] {
        converter_thread(job);
        write_text(message, job.shared->converter_error.value_or("<none>"));
    });
    ASSERT_TRUE(growth) << "the converter's output ended the process";
    EXPECT_LT(*growth, 32 * 1024 * SANITIZER_MEMORY_SCALE) << "KiB of peak memory for 1 GB of standard error";
    EXPECT_EQ(read_text(message), std::string(CONVERTER_MESSAGE_LIMIT, 'a'));
#endif
}

TEST_F(ConverterRun, ConverterThatCannotStartIsReported) {
    converter_thread(job);  // no dev-ozudiri.exe at all
    EXPECT_FALSE(job.shared->converter_running);
    EXPECT_EQ(job.shared->converter_error, "The converter didn't start: No such file or directory (os error 2)");

    job.shared->converter_running = true;
    write_text(converter(), "#!/bin/sh\nexit 0\n");  // not executable
    converter_thread(job);
    EXPECT_FALSE(job.shared->converter_running);
    EXPECT_EQ(job.shared->converter_error, "The converter didn't start: " + platform::os_error_text(EACCES));
    EXPECT_FALSE(fs::exists(stamp()));
}

}  // namespace
