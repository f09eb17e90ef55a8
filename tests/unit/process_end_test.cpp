// The gate at the end of the process: a step in progress is waited for, none starts after
// the end is announced, and a step that never ends holds the end only so long.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/platform.h"

using namespace std::chrono_literals;

TEST(EndGate, WaitsForAStepInProgressAndAdmitsNoneAfterTheEnd) {
    platform::EndGate gate;
    std::atomic<bool> step_over{false};
    auto hold = gate.hold();
    ASSERT_TRUE(hold);
    std::thread step([&step_over, hold = std::move(*hold)]() mutable {
        std::this_thread::sleep_for(300ms);
        step_over = true;
        [[maybe_unused]] const auto released = std::move(hold);
    });
    EXPECT_TRUE(gate.wait_for_holds(10s));
    EXPECT_TRUE(step_over);
    EXPECT_TRUE(gate.announced());
    EXPECT_FALSE(gate.hold());
    step.join();
}

TEST(EndGate, AnAnnouncedEndGrantsNoHoldAndAStuckStepHoldsItOnlyToTheBound) {
    platform::EndGate gate;
    EXPECT_FALSE(gate.announced());
    EXPECT_TRUE(gate.wait_for_holds(0ms));  // nothing held: at once

    platform::EndGate stuck;
    const auto hold = stuck.hold();
    ASSERT_TRUE(hold);
    stuck.announce();
    EXPECT_FALSE(stuck.hold());
    EXPECT_FALSE(stuck.wait_for_holds(50ms));
}
