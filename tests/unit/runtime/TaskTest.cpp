/*
 * Exercises the coroutine runtime on a ManualLoop, whose clock moves only when a test advances it.
 * Tasks are lazy: spawn queues them, the loop starts them, and Pause or Completion suspends them
 * until a timer or an answer arrives. Errors travel through co_await to the awaiting task, or to
 * the unhandled failure handler if a spawned task lets them out. The fixture counts calls to that
 * handler.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/runtime/Completion.h"
#include "core/runtime/ManualLoop.h"
#include "core/runtime/Pause.h"
#include "core/runtime/Spawn.h"
#include "core/runtime/Task.h"

using namespace std::chrono_literals;
using namespace orvex;

namespace {

Task<int> answer(std::vector<std::string>& trace) {
    trace.push_back("answer");
    co_return 42;
}

Task<int> failing() {
    throw orvexError(8, "The background service did not become ready.");
    // Never reached, but the co_return makes this function a coroutine. Without it the throw would
    // happen at the call, before there was a task to await.
    co_return 0;
}

Task<void> collect(ManualLoop& loop, std::vector<std::string>& trace) {
    trace.push_back("before pause");
    co_await Pause(loop, 400ms);
    trace.push_back("after pause");
    trace.push_back(std::to_string(co_await answer(trace)));
}

class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        setUnhandledFailureHandler([this](std::exception_ptr) { ++unhandled; });
    }
    // The handler captures the fixture, so it has to be removed before the fixture is destroyed.
    void TearDown() override { setUnhandledFailureHandler({}); }

    ManualLoop loop;
    int unhandled = 0;
};

TEST_F(RuntimeTest, ATaskDoesNothingUntilItIsStartedAndThenRunsInOrder) {
    std::vector<std::string> trace;
    Task<void> task = collect(loop, trace);
    // Running the loop here shows that creating a task queues nothing; only spawn does.
    loop.runUntilIdle();
    EXPECT_TRUE(trace.empty());

    spawn(loop, std::move(task));
    EXPECT_TRUE(trace.empty()) << "spawn starts the task on the loop, not inside the caller";
    loop.runUntilIdle();
    EXPECT_EQ(trace, (std::vector<std::string>{"before pause"}));

    // 399ms leaves the 400ms pause one step short, and the next 1ms completes it. Everything after
    // the pause then runs in that same advance.
    loop.advance(399ms);
    EXPECT_EQ(trace.size(), 1u);
    loop.advance(1ms);
    EXPECT_EQ(trace, (std::vector<std::string>{"before pause", "after pause", "answer", "42"}));
    EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST_F(RuntimeTest, AFailureReachesWhoeverAwaitsTheTask) {
    std::string caught;
    // The string is passed as a parameter because the coroutine frame keeps its parameters, while
    // this temporary closure is gone before the loop runs the body.
    spawn(loop, [](std::string& out) -> Task<void> {
        try {
            co_await failing();
        } catch (const Error& error) {
            out = error.description();
        }
    }(caught));
    loop.runUntilIdle();
    EXPECT_EQ(caught,
              "The background service did not become ready. (com.quorlan.orvex error 8)");
    EXPECT_EQ(unhandled, 0);
}

TEST_F(RuntimeTest, AFailureEscapingADetachedTaskIsReported) {
    spawn(loop, []() -> Task<void> { co_await failing(); }());
    loop.runUntilIdle();
    EXPECT_EQ(unhandled, 1);
}

TEST_F(RuntimeTest, CompletionResumesWithAnAnswerGivenAtOnceOrLater) {
    Completion<int>::Done later;
    std::vector<int> results;
    // This closure is a named local, so its captures are still valid when the loop runs the two
    // tasks later in the test.
    auto use = [&](bool immediately) -> Task<void> {
        results.push_back(co_await Completion<int>([&](Completion<int>::Done done) {
            if (immediately) {
                done(1);
            } else {
                later = std::move(done);
            }
        }));
    };
    spawn(loop, use(true));
    spawn(loop, use(false));
    loop.runUntilIdle();
    // Only the first task has its answer. The second is suspended, and later holds the means to
    // resume it.
    EXPECT_EQ(results, (std::vector<int>{1}));

    // The task resumes inside this call, so 2 is in results without running the loop again.
    later(2);
    later(3);  // a second answer is ignored
    EXPECT_EQ(results, (std::vector<int>{1, 2}));
}

TEST_F(RuntimeTest, CompletionThrowsAnErrorOutcome) {
    std::string caught;
    spawn(loop, [&]() -> Task<void> {
        try {
            co_await Completion<void>(
                [](Completion<void>::Done done) { done(std::unexpected(posixError(13))); });
        } catch (const Error& error) {
            caught = error.domain() + ":" + std::to_string(error.code());
        }
    }());
    loop.runUntilIdle();
    EXPECT_EQ(caught, "posix:13");
}

TEST_F(RuntimeTest, ARepeatingTimerTicksUntilInvalidated) {
    int ticks = 0;
    RepeatingTimer timer(loop, 2s, [&] { ++ticks; });
    loop.advance(1999ms);
    EXPECT_EQ(ticks, 0);
    // This brings the clock to 8000ms, where ticks have fallen due at 2, 4, 6 and 8 seconds. One
    // large advance must deliver each of them, not a single combined tick.
    loop.advance(6001ms);
    EXPECT_EQ(ticks, 4);
    timer.invalidate();
    loop.advance(10s);
    EXPECT_EQ(ticks, 4);
    EXPECT_EQ(loop.pendingCount(), 0u);
}

TEST_F(RuntimeTest, WorkDueAtTheSameMomentRunsInSchedulingOrder) {
    std::string order;
    loop.schedule(1s, [&] { order += "a"; });
    // Posted work is due at the current time, so "b" runs ahead of "a" although it was queued
    // after it.
    loop.post([&] { order += "b"; });
    const auto cancelled = loop.schedule(1s, [&] { order += "x"; });
    loop.schedule(1s, [&] { order += "c"; });
    loop.cancel(cancelled);
    EXPECT_TRUE(loop.runUntil([&] { return order.size() == 3; }, 5s));
    EXPECT_EQ(order, "bac");
    // The clock stops at the moment the condition became true and does not run on to the 5s limit.
    EXPECT_EQ(loop.now(), 1s);
}

// Counts how many tasks have let go of what they held.
struct Holding {
    int& released;
    // Runs when the coroutine frame holding this local is destroyed, whether the body finished or
    // was cut off at a suspension.
    ~Holding() { ++released; }
};

Task<void> waitForAnswer(Completion<int>::Done& answerLater, int& released, bool& resumed) {
    Holding holding{released};
    // Moves the answer callback out to the test, which can then call it after this frame no longer
    // exists.
    Completion<int> answer([&](Completion<int>::Done done) { answerLater = std::move(done); });
    co_await answer;
    resumed = true;
}

Task<void> pauseLong(ManualLoop& loop, int& released, bool& resumed) {
    Holding holding{released};
    co_await Pause(loop, 1h);
    resumed = true;
}

TEST_F(RuntimeTest, DetachedTasksStillWaitingEndWithoutResumingWhenTheOwnerSaysSo) {
    Completion<int>::Done answerLater;
    int released = 0;
    bool answered = false;
    bool paused = false;
    spawn(loop, waitForAnswer(answerLater, released, answered));
    spawn(loop, pauseLong(loop, released, paused));
    // Both bodies have to reach their co_await first: a frame that never started has no Holding
    // local, and released would stay too low.
    loop.runUntilIdle();
    ASSERT_TRUE(answerLater);
    EXPECT_EQ(loop.pendingCount(), 1u) << "the pause's timer";

    loop.destroyDetachedTasks();
    EXPECT_EQ(released, 2) << "both frames were destroyed with their locals";
    EXPECT_EQ(loop.pendingCount(), 0u) << "the pause took its timer with it";

    answerLater(7);  // an answer after the task is gone is dropped
    // Two hours is past the one-hour pause, so a timer left behind would fire here and show up in
    // paused.
    loop.advance(2h);
    EXPECT_FALSE(answered);
    EXPECT_FALSE(paused);
    EXPECT_EQ(unhandled, 0);

    loop.destroyDetachedTasks();  // nothing left: a second call does nothing
    EXPECT_EQ(released, 2);
}

}  // namespace
