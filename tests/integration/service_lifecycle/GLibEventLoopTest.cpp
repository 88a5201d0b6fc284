/*
 * Checks the order, timing and threads of GLibEventLoop by driving a real loop from the test's own
 * thread. Callbacks record what happened in local variables, and iterateUntil runs the loop until
 * a condition on them holds; its generous limits only keep a broken loop from hanging the run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/Pause.h"
#include "platform/linux/glib/GLibEventLoop.h"
#include "support/RunningTask.h"

using namespace std::chrono_literals;
using namespace orvex;
using namespace orvex::testing;

namespace {

// Holds the loop by reference across the suspension, so the loop must outlive the task.
Task<void> pauseFor(EventLoop& loop, Duration span) {
    co_await Pause(loop, span);
}

TEST(GLibEventLoop, RunsWorkInDueOrderAndForgetsCancelledWork) {
    GLibEventLoop loop;
    std::vector<std::string> order;
    loop.schedule(30ms, [&] { order.push_back("later"); });
    loop.post([&] { order.push_back("first"); });
    loop.post([&] { order.push_back("second"); });
    // Due before the 30 ms entry: if it ran, it would become the third entry in place of "later"
    // and fail the comparison.
    const auto cancelled = loop.schedule(10ms, [&] { order.push_back("cancelled"); });
    loop.cancel(cancelled);
    // Cancelling the same work again must do no harm.
    loop.cancel(cancelled);
    ASSERT_TRUE(loop.iterateUntil([&] { return order.size() == 3; }, std::chrono::seconds(60)));
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "later"}));
}

TEST(GLibEventLoop, APauseLastsAtLeastItsSpan) {
    GLibEventLoop loop;
    const auto before = loop.now();
    const auto running = startTask(loop, pauseFor(loop, 50ms));
    ASSERT_TRUE(loop.iterateUntil([&] { return running->finished; }, std::chrono::seconds(60)));
    EXPECT_GE(loop.now() - before, 50ms);
}

TEST(GLibEventLoop, OffLoopWorkBlocksAWorkerNotTheLoopAndLandsOnTheLoopsThread) {
    GLibEventLoop loop;
    // Atomic because the loop's thread sets it while the worker polls it.
    std::atomic<bool> ticked = false;
    RepeatingTimer timer(loop, 10ms, [&] { ticked = true; });
    std::thread::id worker;
    std::thread::id landing;
    bool landed = false;
    loop.runOffLoop(
        [&] {
            worker = std::this_thread::get_id();
            // Blocks until the loop has run a timer meanwhile.
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            while (!ticked && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(1ms);
            }
        },
        [&] {
            landing = std::this_thread::get_id();
            landed = true;
        });
    // Longer than the worker's own 60 s limit, so a timer that never ticks still lets the work
    // land and shows up in the expectation below.
    ASSERT_TRUE(loop.iterateUntil([&] { return landed; }, std::chrono::seconds(120)));
    EXPECT_TRUE(ticked);
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_EQ(landing, std::this_thread::get_id());
}

}  // namespace
