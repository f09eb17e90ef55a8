// Starting processes on Linux with posix_spawn.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/spawn_signals.h"

extern char** environ;

namespace platform {

namespace {

// The launcher's environment with the ProcessSpec's variables replacing those of the same name
// (Linux names are case-sensitive).
std::vector<std::string> build_environment(const ProcessSpec& spec) {
    std::vector<std::string> inherited;
    for (char** e = environ; *e; ++e) inherited.emplace_back(*e);
    return merge_environment(inherited, spec.env, false);
}

void close_all(std::initializer_list<int> fds) {
    for (int fd : fds)
        if (fd >= 0) ::close(fd);
}

struct Spawned {
    pid_t pid = 0;
    int out = -1;
    int err = -1;
};

// Starts the program. With `capture`, standard input reads /dev/null and standard output
// and standard error go into pipes whose read ends the result holds, and the child inherits
// the launcher's ignored SIGPIPE; without it the child shares the launcher's standard
// streams and has SIGPIPE at its default.
std::expected<Spawned, std::string> spawn(const ProcessSpec& spec, bool capture) {
    std::vector<std::string> argv_strings{spec.program.native()};
    argv_strings.insert(argv_strings.end(), spec.args.begin(), spec.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env_strings = build_environment(spec);
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    // O_CLOEXEC keeps the pipes out of processes that other threads start meanwhile.
    if (capture && (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)) {
        const auto text = last_os_error_text();
        close_all({out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]});
        return std::unexpected(text);
    }

    posix_spawn_file_actions_t actions;
    int rc = posix_spawn_file_actions_init(&actions);
    if (rc != 0) {
        close_all({out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]});
        return std::unexpected(os_error_text(rc));
    }
    if (capture) {
        if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
        if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    }
    if (rc == 0 && !spec.working_dir.empty())
        rc = posix_spawn_file_actions_addchdir_np(&actions, spec.working_dir.c_str());

    posix_spawnattr_t attributes;
    bool with_attributes = false;
    if (rc == 0 && !capture) {
        rc = posix::init_default_sigpipe(attributes);
        with_attributes = rc == 0;
    }

    Spawned s;
    // glibc reports a failed exec (missing file, no access, not a program) as the result.
    if (rc == 0)
        rc = ::posix_spawn(&s.pid, spec.program.c_str(), &actions, with_attributes ? &attributes : nullptr,
                           argv.data(), envp.data());
    if (with_attributes) posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close_all({out_pipe[1], err_pipe[1]});
    if (rc != 0) {
        close_all({out_pipe[0], err_pipe[0]});
        return std::unexpected(os_error_text(rc));
    }
    s.out = out_pipe[0];
    s.err = err_pipe[0];
    return s;
}

// Reads both pipes at the same time until each reaches its end, so that the child never
// stalls on a full pipe; standard output is dropped as it comes, standard error handed to
// `on_err`. Closes both. An error text when reading fails.
std::expected<void, std::string> drain(int out_fd, int err_fd, const std::function<void(std::string_view)>& on_err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    const std::function<void(std::string_view)>* sinks[2] = {nullptr, &on_err};
    int open_count = 2;
    std::string failure;
    char buf[65536];
    while (open_count > 0 && failure.empty()) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            failure = last_os_error_text();
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const auto n = ::read(fds[i].fd, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                failure = last_os_error_text();
                break;
            }
            if (n == 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            } else if (sinks[i] && *sinks[i]) {
                (*sinks[i])(std::string_view(buf, static_cast<std::size_t>(n)));
            }
        }
    }
    close_all({fds[0].fd, fds[1].fd});
    if (!failure.empty()) return std::unexpected(failure);
    return {};
}

}  // namespace

std::expected<ProcessOutcome, std::string> run_and_wait(const ProcessSpec& spec,
                                                        const std::function<void(std::string_view)>& on_stderr) {
    // The child inherits an ignored SIGPIPE, and no write of the launcher's own needs it.
    static std::once_flag ignored;
    std::call_once(ignored, [] { std::signal(SIGPIPE, SIG_IGN); });

    auto spawned = spawn(spec, true);
    if (!spawned) return std::unexpected(spawned.error());

    ProcessOutcome outcome;
    const auto drained = drain(spawned->out, spawned->err, on_stderr);

    // Reaped in every case, also when its output could not be collected.
    int status = 0;
    while (::waitpid(spawned->pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(last_os_error_text());
    }
    if (!drained) return std::unexpected(drained.error());
    if (WIFEXITED(status))
        outcome.exit_code = static_cast<std::uint32_t>(WEXITSTATUS(status));
    else if (WIFSIGNALED(status))  // the shell's convention; never 0
        outcome.exit_code = 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    return outcome;
}

std::expected<void, std::string> spawn_detached(const ProcessSpec& spec) {
    auto spawned = spawn(spec, false);
    if (!spawned) return std::unexpected(spawned.error());
    // Nobody waits for it; a reaper thread keeps it from lingering as a zombie while we run.
    // Without that thread the child still runs and is reaped when the launcher ends.
    try {
        std::thread([pid = spawned->pid] { ::waitpid(pid, nullptr, 0); }).detach();
    } catch (const std::system_error&) {
    }
    return {};
}

void end_process(int status) {
    (void)process_end_gate().wait_for_holds(END_HOLD_LIMIT);
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace platform
