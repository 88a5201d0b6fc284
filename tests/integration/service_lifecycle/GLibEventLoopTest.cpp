#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/runtime/Pause.h"
#include "platform/linux/glib/GLibEventLoop.h"
#include "support/RunningTask.h"

using namespace std::chrono_literals;
using namespace orvex;
using namespace orvex::testing;

namespace {

Task<void> pauseFor(EventLoop& loop, Duration span) {
    co_await Pause(loop, span);
}

TEST(GLibEventLoop, RunsWorkInDueOrderAndForgetsCancelledWork) {
    GLibEventLoop loop;
    std::vector<std::string> order;
    loop.schedule(30ms, [&] { order.push_back("later"); });
    loop.post([&] { order.push_back("first"); });
    loop.post([&] { order.push_back("second"); });
    const auto cancelled = loop.schedule(10ms, [&] { order.push_back("cancelled"); });
    loop.cancel(cancelled);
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

}  // namespace
