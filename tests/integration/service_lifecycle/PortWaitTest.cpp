#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "core/app/OrvexApplication.h"
#include "support/AppHarness.h"
#include "support/HeldPort.h"
#include "support/RunningTask.h"

using namespace std::chrono_literals;
using namespace orvex;
using namespace orvex::testing;

namespace {

// The port wait with the configuration's real bind probe, on the virtual clock.
class PortWaitTest : public ::testing::Test {
  protected:
    void build(std::uint16_t port) {
        const auto bundle = directory.path() / "Orvex.app";
        AppHarness::writePlist(
            bundle / "Contents/Library/LaunchAgents/com.quorlan.orvex.service.plist",
            PropertyList::Dictionary{
                {"Label", "com.quorlan.orvex.service"},
                {"EnvironmentVariables",
                 PropertyList::fromStrings({{"EMRO_DURABLE_PORT", std::to_string(port)}})},
            });
        app = std::make_unique<OrvexApplication>(
            ServiceConfiguration(bundle, &preferences, directory.path() / "home"),
            ApplicationPorts{.loop = loop,
                             .service = service,
                             .session = session,
                             .processRunner = launchd,
                             .launchctlTool = "/nonexistent/launchctl",
                             .notificationCenter = notificationCenter,
                             .dialogs = dialogs,
                             .desktop = desktop,
                             .preferences = preferences,
                             .interfaceBuilder = interfaceBuilder});
    }

    std::shared_ptr<RunningTask<void>> wait() {
        auto running = startTask(loop, app->waitForAvailablePort());
        loop.runUntil([&] { return running->finished; }, 1min);
        return running;
    }

    TemporaryDirectory directory;
    ManualLoop loop;
    Trace trace;
    FakeHttpClient session{loop};
    FakeLoginItemsService service{trace};
    FakeLaunchd launchd{trace};
    FakeNotificationCenter notificationCenter{loop, trace};
    FakeDialogs dialogs{trace};
    FakeDesktop desktop{trace};
    FakePreferences preferences;
    FakeInterfaceBuilder interfaceBuilder{trace};
    std::unique_ptr<OrvexApplication> app;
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
    loop.schedule(1050ms, [&] { holder.reset(); });
    const auto running = wait();
    EXPECT_FALSE(running->error);
    EXPECT_EQ(running->finishedAt, 1100ms);
}

}  // namespace
