// The one record that the GUI thread and the worker threads (update, search, converter)
// share. Every access is one short locked step on `mutex`; see the writers' modules for
// when each field changes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

struct Progress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool operator==(const Progress&) const = default;
};

struct SharedState {
    std::mutex mutex;

    std::optional<Progress> progress;
    std::string status = "Checking for updates\u2026";
    std::optional<std::string> detail;
    std::optional<std::filesystem::path> found_wow_dir;
    std::optional<std::filesystem::path> found_disc;
    std::optional<std::string> converter_error;
    bool update_finished = false;
    bool scan_finished = false;
    bool converter_running = false;
    bool conversion_needed = false;
    bool quit_requested = false;
};

using SharedRef = std::shared_ptr<SharedState>;
