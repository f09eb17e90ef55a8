// Starting the worker threads (update, search, converter): detached, never joined.
// GUI thread.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/platform.h"

// Starts body(job) on a detached thread. When the system cannot start a thread the
// launcher cannot do its work: it reports "failed to spawn thread" with the system's error
// text on standard error and ends at once with exit status 101, without a message box.
template <class Job>
void spawn_worker(void (*body)(Job), Job job) {
    try {
        std::thread(body, std::move(job)).detach();
    } catch (const std::system_error& e) {
        const auto report = fmt::format("failed to spawn thread: {}\n", platform::error_code_text(e.code()));
        std::fputs(report.c_str(), stderr);
        std::fflush(stderr);
        // Other threads keep running: leave without running exit handlers under them.
        std::_Exit(101);
    }
}
