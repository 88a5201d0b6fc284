/*
 * Checks how the manager restarts a job whose process ends: one that is killed comes back, and one
 * that keeps exiting is given up after a fixed number of starts. The first test follows the
 * process by the pid in launchctl print, the second counts runs in a file the program itself
 * writes and compares them with ServiceUnit::startLimitBurst. Both poll, since restarts happen in
 * the manager and not in a call the test makes.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/linux/systemd/ServiceUnit.h"
#include "platform/linux/systemd/SystemdLoginItems.h"
#include "systemd/UserManagerFixture.h"

namespace orvex::testing_support {
namespace {

using RestartTest = UserManagerTest;

// Gives no value when the output has no pid line, as may happen between the death of one process
// and the start of the next.
std::optional<int> pidOf(const ChildResult& printed) {
    const auto pid = UserManagerTest::field(printed.standardOutput, "pid");
    return pid ? std::optional(std::stoi(*pid)) : std::nullopt;
}

TEST_F(RestartTest, AKilledServiceIsStartedAgain) {
    SystemdLoginItems service(bundle(), plistName);
    service.registerService();
    const int port = bundlePort(bundle());
    ASSERT_TRUE(eventually([&] { return healthy(port); }));
    const auto first = pidOf(launchctl({"print", target(label)}));
    ASSERT_TRUE(first.has_value());

    ASSERT_EQ(::kill(*first, SIGKILL), 0);
    std::optional<int> second;
    EXPECT_TRUE(eventually([&] {
        second = pidOf(launchctl({"print", target(label)}));
        // The health check alone would not prove a restart, so the pid must differ too. An empty
        // value during the gap just leads to another attempt.
        return second && *second != *first && healthy(port);
    })) << "the service did not come back after its process was killed";
    const ChildResult printed = launchctl({"print", target(label)});
    // Two runs are the first start and one restart; a higher number would mean the service came
    // back and died again.
    EXPECT_EQ(field(printed.standardOutput, "runs"), "2") << printed.standardOutput;
}

TEST_F(RestartTest, AProgramThatExitsAtOnceIsRestartedOnlyABoundedNumberOfTimes) {
    // Each run appends one line to this file, which gives a count of real starts that does not
    // depend on what the manager reports.
    const auto starts = home() / "starts";
    const auto definition = home() / "Library/LaunchAgents/local.crash.plist";
    writeDefinition(
        definition,
        {{"Label", "local.crash"},
         {"ProgramArguments",
          PropertyList::Array{"/bin/sh", "-c", "echo start >> \"$STARTS\"; exit 3"}},
         {"EnvironmentVariables", PropertyList::Dictionary{{"STARTS", starts.string()}}},
         {"KeepAlive", true}});
    ASSERT_EQ(launchctl({"bootstrap", domain(), definition.string()}).status, 0);

    // Once the manager has given up, the job stays failed: nothing restarts it any more.
    const auto state = [&] {
        // Asking for both properties in one call makes them describe the same moment.
        return manager
            .systemctl({"show", "--property=ActiveState,NRestarts", "--", "local.crash.service"})
            .standardOutput;
    };
    // The counter reaches the burst although the first start is no restart. With a burst of 5 the
    // program runs 5 times, 4 of them restarts, so the fifth counted restart is the one refused.
    const std::string restarts = "NRestarts=" + std::to_string(ServiceUnit::startLimitBurst) + "\n";
    EXPECT_TRUE(eventually(
        [&] {
            const std::string now = state();
            return now.find("ActiveState=failed\n") != std::string::npos &&
                   now.find(restarts) != std::string::npos;
        },
        std::chrono::seconds(120)))
        << state();
    std::ifstream lines(starts);
    std::stringstream content;
    content << lines.rdbuf();
    std::string expected;
    for (int i = 0; i < ServiceUnit::startLimitBurst; ++i) {
        expected += "start\n";
    }
    EXPECT_EQ(content.str(), expected);

    // Still a loaded job, as under launchd, until it is booted out or loaded again.
    const ChildResult printed = launchctl({"print", target("local.crash")});
    EXPECT_EQ(printed.status, 0);
    // The exit code of the last run has to survive the manager giving up, so that print can still
    // explain the failure.
    EXPECT_EQ(field(printed.standardOutput, "last exit code"), "3");
    EXPECT_EQ(launchctl({"bootout", target("local.crash")}).status, 0);
    EXPECT_EQ(launchctl({"bootstrap", domain(), definition.string()}).status, 0)
        << "a job that gave up is loaded again after bootout";
}

}  // namespace
}  // namespace orvex::testing_support
