// A worker thread that cannot be started ends the launcher with status 101 and a report
// on standard error.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <cstdio>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/spawn.h"

namespace {

std::atomic<int> ran{0};
void count_job(int n) { ran += n; }

}  // namespace

TEST(AppSpawn, RunsTheJobDetached) {
    ran = 0;
    spawn_worker(count_job, 5);
    for (int i = 0; i < 500 && ran.load() != 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ran.load(), 5);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
TEST(AppSpawnDeathTest, NoThreadEndsTheLauncher) {
    GTEST_SKIP() << "the sanitizers need the address space that this test takes away";
}
#elif defined(_WIN32)
TEST(AppSpawnDeathTest, NoThreadEndsTheLauncher) {
    GTEST_SKIP() << "takes the address space away with setrlimit, which Windows lacks";
}
#else
namespace {

// The process's virtual memory size in bytes, from /proc/self/statm (in pages).
rlim_t address_space_in_use() {
    unsigned long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

TEST(AppSpawnDeathTest, NoThreadEndsTheLauncher) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // No room for another thread's stack: the address space may grow by 1 MiB.
            rlimit limit{};
            getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = address_space_in_use() + (1u << 20);
            setrlimit(RLIMIT_AS, &limit);
            spawn_worker(count_job, 1);
            std::fputs("spawned after all\n", stderr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(101), "failed to spawn thread: .+ \\(os error [0-9]+\\)");
}
#endif
