// Message box, pickers and links on Linux: zenity and xdg-open, found on PATH.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/spawn_signals.h"

extern char** environ;

namespace platform {

namespace {

// A picker answers with one path; Linux paths are at most 4096 bytes. Longer output is no
// answer, and only this much of it is kept however much the tool writes.
constexpr std::size_t TOOL_OUTPUT_LIMIT = 64u << 10;

struct ToolResult {
    int status = -1;  // exit status, or -1 when it could not be run
    std::string out;  // at most TOOL_OUTPUT_LIMIT + 1 bytes
};

// Runs a tool found on PATH with no standard input, collects its standard output and
// waits for it. Standard error is the launcher's own.
ToolResult run_tool(const std::vector<std::string>& argv, bool wait_for_it = true) {
    ToolResult result;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int out_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (wait_for_it)
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);

    posix_spawnattr_t attributes;
    const bool with_attributes = posix::init_default_sigpipe(attributes) == 0;
    pid_t pid = 0;
    const int rc =
        ::posix_spawnp(&pid, args[0], &actions, with_attributes ? &attributes : nullptr, args.data(), environ);
    if (with_attributes) posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    if (rc != 0) {
        ::close(out_pipe[0]);
        return result;
    }
    if (!wait_for_it) {
        ::close(out_pipe[0]);
        // Reap it in the background so that it leaves no zombie behind.
        std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
        result.status = 0;
        return result;
    }
    char buf[4096];
    for (;;) {
        const auto n = ::read(out_pipe[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const std::size_t room = TOOL_OUTPUT_LIMIT + 1 - result.out.size();
        result.out.append(buf, std::min(room, static_cast<std::size_t>(n)));
    }
    ::close(out_pipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::optional<fs::path> picked_path(const ToolResult& r) {
    if (r.status != 0 || r.out.size() > TOOL_OUTPUT_LIMIT) return std::nullopt;
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    if (out.empty()) return std::nullopt;
    return fs::path(out);
}

}  // namespace

void show_error_box(const std::string& title, const std::string& message) {
    run_tool({"zenity", "--error", "--no-markup", "--title=" + title, "--text=" + message});
}

std::optional<fs::path> pick_folder(const std::string& title) {
    return picked_path(run_tool({"zenity", "--file-selection", "--directory", "--title=" + title}));
}

std::optional<fs::path> pick_file(const std::string& title, const std::string& filter_name,
                                  const std::vector<std::string>& extensions) {
    // Windows matches a dialog's extensions without case; zenity's globs need it spelled out.
    std::string filter = "--file-filter=" + filter_name + " |";
    for (const auto& ext : extensions) {
        filter += " *.";
        for (const char c : ext) {
            const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
            filter += (upper == c) ? std::string(1, c) : std::string{'[', c, upper, ']'};
        }
    }
    return picked_path(run_tool({"zenity", "--file-selection", "--title=" + title, filter}));
}

void open_url(const std::string& url) { run_tool({"xdg-open", url}, false); }

}  // namespace platform
