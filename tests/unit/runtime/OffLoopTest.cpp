/*
 * Checks offLoop, which runs a function away from the event loop and hands its result or exception
 * to the awaiting task. The answer() coroutine records each stage in a shared list, so the tests
 * can compare exact order. ManualLoop runs the work in place by default; with holdOffLoopWork set
 * it keeps the work until landOffLoopWork() is called, which stands for work still in progress.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/runtime/Error.h"
#include "core/runtime/ManualLoop.h"
#include "core/runtime/OffLoop.h"
#include "support/RunningTask.h"

using namespace std::chrono_literals;
using namespace orvex;
using namespace orvex::testing;

namespace {

Task<int> answer(EventLoop& loop, std::vector<std::string>& order, int value) {
    order.push_back("before");
    // The work holds order by reference, so the test's list must outlive both the task and any
    // held work. A negative value makes it throw instead of returning.
    auto working = offLoop<int>(loop, [&order, value] {
        order.push_back("work");
        if (value < 0) {
            throw Error("test", value, "refused");
        }
        return value;
    });
    const int result = co_await working;
    order.push_back("after");
    co_return result;
}

TEST(OffLoop, OnTheManualLoopTheWorkRunsInPlaceWithoutATurnOfTheLoop) {
    ManualLoop loop;
    std::vector<std::string> order;
    const auto running = startTask(loop, answer(loop, order, 7));
    loop.post([&] { order.push_back("posted"); });
    loop.runUntilIdle();
    EXPECT_EQ(running->value, 7);
    // "posted" was queued before the loop ran but comes last, because the task goes from "before"
    // to "after" within a single turn.
    EXPECT_EQ(order, (std::vector<std::string>{"before", "work", "after", "posted"}));
}

TEST(OffLoop, WhatTheWorkThrowsIsThrownIntoTheTask) {
    ManualLoop loop;
    std::vector<std::string> order;
    const auto running = startTask(loop, answer(loop, order, -3));
    loop.runUntilIdle();
    EXPECT_EQ(running->error, Error("test", -3, "refused"));
    // There is no "after": the exception leaves co_await working, so the rest of the coroutine is
    // skipped.
    EXPECT_EQ(order, (std::vector<std::string>{"before", "work"}));
}

TEST(OffLoop, WhileTheWorkRunsTheLoopGoesOnAndTheTaskResumesOnceItLands) {
    ManualLoop loop;
    loop.holdOffLoopWork = true;
    std::vector<std::string> order;
    const auto running = startTask(loop, answer(loop, order, 7));
    loop.schedule(100ms, [&] { order.push_back("timer"); });
    // Advancing well past the 100ms timer shows that the loop still serves other events while the
    // task is suspended.
    loop.advance(1s);
    EXPECT_FALSE(running->finished);
    EXPECT_EQ(order, (std::vector<std::string>{"before", "timer"}));

    // Landing runs the held function and resumes the task within this call, so the result is there
    // without another turn of the loop. The second call returns false, as nothing is held any
    // more.
    ASSERT_TRUE(loop.landOffLoopWork());
    EXPECT_EQ(running->value, 7);
    EXPECT_EQ(order, (std::vector<std::string>{"before", "timer", "work", "after"}));
    EXPECT_FALSE(loop.landOffLoopWork());
}

TEST(OffLoop, ATaskEndedWhileItsWorkRunsEndsTheWorkAndIsNeverResumed) {
    ManualLoop loop;
    loop.holdOffLoopWork = true;
    std::vector<std::string> order;
    const auto running = startTask(loop, answer(loop, order, 7));
    loop.runUntilIdle();
    // The work must be held before the tasks are destroyed, otherwise the test would not cover a
    // task suspended on it.
    ASSERT_EQ(loop.heldOffLoopCount(), 1u);

    // What the application does as it quits.
    loop.destroyDetachedTasks();
    EXPECT_EQ(loop.endedOffLoopCount(), 1u);
    EXPECT_EQ(loop.heldOffLoopCount(), 0u);
    EXPECT_FALSE(loop.landOffLoopWork());
    EXPECT_FALSE(running->finished);
    // Neither "work" nor "after" appears, so the held function was dropped without being run.
    EXPECT_EQ(order, (std::vector<std::string>{"before"}));
}

}  // namespace
