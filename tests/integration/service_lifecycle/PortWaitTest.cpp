/*
 * Checks how long waiting for an available port lasts, with a real bind probe on a real socket but
 * virtual time. Each test holds a port, builds the application on that port number, then runs the
 * supervisor's wait to its end and reads its error and finishing time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "core/app/OrvexApplication.h"
#include "core/runtime/ManualLoop.h"
#include "platform/linux/posix/LoopbackPort.h"
#include "support/AppOverFakes.h"
#include "support/FakeHttpClient.h"
#include "support/HeldPort.h"
#include "support/RunningTask.h"
#include "support/TemporaryDirectory.h"

using namespace std::chrono_literals;
using namespace orvex;
using namespace orvex::testing;

namespace {

// The port wait with the configuration's real bind probe, on the virtual clock.
class PortWaitTest : public ::testing::Test, protected AppOverFakes<ManualLoop, FakeHttpClient> {
  protected:
    void build(std::uint16_t port) {
        makeApp(ServiceConfiguration(writeBundle(directory.path(), port), &preferences,
                                     directory.path() / "home"),
                [port] { return loopbackPortIsAvailable(port); });
    }

    std::shared_ptr<RunningTask<void>> wait() {
        auto running = startTask(loop, app->supervisor().jobs().waitForAvailablePort());
        // The minute is virtual and only a guard: it exceeds the 15 s after which the wait itself
        // gives up.
        loop.runUntil([&] { return running->finished; }, 1min);
        return running;
    }

    TemporaryDirectory directory;
};

TEST_F(PortWaitTest, AHeldPortIsError11AfterFifteenSeconds) {
    HeldPort holder;
    build(holder.port());
    const auto running = wait();
    ASSERT_TRUE(running->error);
    EXPECT_TRUE(running->error->is(domains::orvex, 11));
    EXPECT_TRUE(running->error->message().starts_with("The local port " +
                                                      std::to_string(holder.port()) + " is"));
    EXPECT_EQ(running->finishedAt, 15s);
}

TEST_F(PortWaitTest, APortReleasedDuringTheWaitEndsIt) {
    auto holder = std::make_unique<HeldPort>();
    build(holder->port());
    // Released at 1050 ms and expected to be noticed at 1100 ms, so the port must be probed again
    // within 50 ms of its release.
    loop.schedule(1050ms, [&] { holder.reset(); });
    const auto running = wait();
    EXPECT_FALSE(running->error);
    EXPECT_EQ(running->finishedAt, 1100ms);
}

}  // namespace
