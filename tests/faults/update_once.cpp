// Runs the real update thread once on a game folder and prints, as one JSON object, what it
// left in the shared state; driver.py runs it against its fault-injecting servers.
//   fault_update_once <base_url> <game_dir> [--launcher PATH] [--read-timeout-ms N]
//                     [--connect-timeout-ms N] [--file-size-limit BYTES]
// Without arguments it does nothing and exits 0. The Windows build (tests/windows) has no
// --file-size-limit.
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "update/update_thread.h"

int main(int argc, char** argv) {
    if (argc < 3) return 0;
    UpdateJob job;
    job.base_url = argv[1];
    job.game_dir = argv[2];
    job.data_dir = argv[2];
    job.shared = std::make_shared<SharedState>();

    UpdateContext context;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--launcher") {
            context.launcher_exe = std::filesystem::path(value);
        } else if (option == "--read-timeout-ms") {
            context.http.read_timeout = std::chrono::milliseconds(std::stoll(value));
        } else if (option == "--connect-timeout-ms") {
            context.http.connect_timeout = std::chrono::milliseconds(std::stoll(value));
#ifndef _WIN32
        } else if (option == "--file-size-limit") {
            // A full disk where no small file system can be mounted: writes past the limit
            // fail with EFBIG instead of killing the process.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(std::stoll(value)), static_cast<rlim_t>(std::stoll(value))};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
#endif
        } else {
            std::cerr << "unknown option " << option << "\n";
            return 2;
        }
    }

    update_thread_with(job, context);

    nlohmann::json out;
    {
        std::lock_guard lock(job.shared->mutex);
        const auto& s = *job.shared;
        out["status"] = s.status;
        out["detail"] = s.detail ? nlohmann::json(*s.detail) : nlohmann::json(nullptr);
        out["progress"] = s.progress ? nlohmann::json::array({s.progress->done, s.progress->total})
                                     : nlohmann::json(nullptr);
        out["update_finished"] = s.update_finished;
        out["quit_requested"] = s.quit_requested;
        out["conversion_needed"] = s.conversion_needed;
    }
    std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
    return 0;
}
