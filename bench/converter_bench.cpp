// Measures what a failing converter with a flood of standard error costs the launcher: a fake
// dev-ozudiri.exe writes N MB of bare line feeds to standard error, then one
// "dev-ozudiri: " line, and exits 1; converter_thread runs it as the launcher does. Prints
// the process's peak resident memory, the time the run took and the longest time a thread
// standing in for the window waited for the shared-state lock meanwhile.
//
// Usage: converter_bench [--megabytes N] [--dir FOLDER]
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "converter/converter.h"
#include "platform/platform.h"
#include "shared_state/names.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    long megabytes = 200;
    fs::path dir = fs::temp_directory_path() / fmt::format("converter-bench-{}", ::getpid());
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--megabytes") megabytes = std::atol(argv[i + 1]);
        else if (option == "--dir") dir = argv[i + 1];
        else {
            std::fprintf(stderr, "usage: converter_bench [--megabytes N] [--dir FOLDER]\n");
            return 2;
        }
    }
    fs::create_directories(dir / CONVERTED_DIR);
    const fs::path converter = dir / CONVERTER_EXE;
    (void)platform::write_file(
        converter, fmt::format("#!/bin/sh\nhead -c {} /dev/zero | tr '\\000' '\\n' >&2\n"
                               "printf 'dev-ozudiri: the disc is scratched\\n' >&2\nexit 1\n",
                               megabytes * 1000 * 1000));
    ::chmod(converter.c_str(), 0755);

    auto shared = std::make_shared<SharedState>();
    shared->converter_running = true;
    const long rss_before = peak_rss_kib();

    // The window takes the lock once per frame; here once per millisecond.
    std::atomic<bool> done = false;
    Clock::duration longest_wait{};
    std::thread window([&] {
        while (!done) {
            const auto asked = Clock::now();
            { std::lock_guard lock(shared->mutex); }
            longest_wait = std::max(longest_wait, Clock::now() - asked);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    const auto start = Clock::now();
    converter_thread(ConverterJob{dir, dir, dir / "ctr.bin", shared});
    const auto took = Clock::now() - start;
    done = true;
    window.join();

    std::string message;
    {
        std::lock_guard lock(shared->mutex);
        message = shared->converter_error.value_or("<none>");
    }
    std::printf("standard error:         %ld MB of line feeds, then one message line\n", megabytes);
    std::printf("message found:          %s\n", message.c_str());
    std::printf("peak resident memory:   %.1f MB (%.1f MB before the run)\n", static_cast<double>(peak_rss_kib()) / 1024,
                static_cast<double>(rss_before) / 1024);
    std::printf("run took:               %.2f s\n", seconds(took));
    std::printf("longest wait for lock:  %.3f s\n", seconds(longest_wait));
    fs::remove_all(dir);
    return message == "the disc is scratched" ? 0 : 1;
}
