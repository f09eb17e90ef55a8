// Starting processes on Linux with posix_spawn.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

extern char** environ;

namespace platform {

namespace {

// The launcher's environment with the spec's variables replacing those of the same name.
std::vector<std::string> build_environment(const ProcessSpec& spec) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry = *e;
        const auto name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [key, value] : spec.env)
            if (key == name) replaced = true;
        if (!replaced) env.emplace_back(entry);
    }
    for (const auto& [key, value] : spec.env) env.push_back(key + "=" + value);
    return env;
}

struct Spawned {
    pid_t pid = 0;
    int out = -1;
    int err = -1;
};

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
    if (capture && (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)) {
        const auto text = last_os_error_text();
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            if (fd >= 0) ::close(fd);
        return std::unexpected(text);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (capture) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    }
    if (!spec.working_dir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, spec.working_dir.c_str());

    Spawned s;
    const int rc = ::posix_spawn(&s.pid, spec.program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (capture) {
        ::close(out_pipe[1]);
        ::close(err_pipe[1]);
    }
    if (rc != 0) {
        if (capture) {
            ::close(out_pipe[0]);
            ::close(err_pipe[0]);
        }
        return std::unexpected(os_error_text(rc));
    }
    s.out = out_pipe[0];
    s.err = err_pipe[0];
    return s;
}

}  // namespace

std::expected<ProcessOutcome, std::string> run_and_wait(const ProcessSpec& spec) {
    auto spawned = spawn(spec, true);
    if (!spawned) return std::unexpected(spawned.error());

    ProcessOutcome outcome;
    pollfd fds[2] = {{spawned->out, POLLIN, 0}, {spawned->err, POLLIN, 0}};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    int open_count = 2;
    char buf[65536];
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const auto n = ::read(fds[i].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            } else {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    for (auto& p : fds)
        if (p.fd >= 0) ::close(p.fd);

    int status = 0;
    while (::waitpid(spawned->pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(last_os_error_text());
    }
    if (WIFEXITED(status))
        outcome.exit_code = static_cast<std::uint32_t>(WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        outcome.exit_code = 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    return outcome;
}

std::expected<void, std::string> spawn_detached(const ProcessSpec& spec) {
    auto spawned = spawn(spec, false);
    if (!spawned) return std::unexpected(spawned.error());
    // Nobody waits for it; a reaper thread keeps it from lingering as a zombie while we run.
    std::thread([pid = spawned->pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return {};
}

}  // namespace platform
