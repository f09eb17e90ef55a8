// How much a piece of work raises a process's peak resident memory, measured in a child
// process of its own, so that what the test process held before cannot hide the growth.
// Linux only: Windows builds leave the tests that use it skipped.
#pragma once

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>

namespace testsupport {

// The sanitizers keep shadow memory beside what a program uses (ThreadSanitizer several
// times its size): bounds on memory are scaled by this.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr long SANITIZER_MEMORY_SCALE = 4;
#else
inline constexpr long SANITIZER_MEMORY_SCALE = 1;
#endif

// The process's peak resident set size (VmHWM) in KiB; 0 when /proc cannot tell.
inline long peak_resident_kib() {
    long kib = 0;
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
        std::fclose(f);
    }
    return kib;
}

// Runs `work` in a forked child and gives how far the child's peak resident memory grew
// meanwhile, in KiB; nothing when the child died before it could tell (std::bad_alloc
// ends it, for one).
inline std::optional<long> peak_growth_kib(const std::function<void()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        ::close(fds[0]);
        const long before = peak_resident_kib();
        work();
        const long growth = peak_resident_kib() - before;
        const bool told = ::write(fds[1], &growth, sizeof growth) == static_cast<ssize_t>(sizeof growth);
        ::_exit(told ? 0 : 1);
    }
    ::close(fds[1]);
    long growth = 0;
    const bool told = ::read(fds[0], &growth, sizeof growth) == static_cast<ssize_t>(sizeof growth);
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (!told || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return growth;
}

}  // namespace testsupport
#endif
