#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/dbus/UserManagerBus.h"
#include "systemd/UserManagerFixture.h"

namespace orvex::testing_support {
namespace {

using UserManagerBusTest = UserManagerTest;

// The bus answers what `systemctl --user is-enabled` prints, in every state a unit passes
// through, "" for a unit without a file included.
TEST_F(UserManagerBusTest, UnitFileStatesMatchWhatSystemctlPrints) {
    const std::string unit = "orvex-bus-probe.service";
    const auto directory = UserManager::installedUnitDirectory();
    std::filesystem::create_directories(directory);

    const auto expectSameState = [&](const std::string& expected) {
        EXPECT_EQ(manager.unitFileState(unit), expected);
        EXPECT_EQ(UserManagerBus::unitFileState(unit), expected);
    };
    expectSameState("");
    std::ofstream(directory / unit) << "[Service]\nExecStart=/bin/sleep 60\n"
                                    << "[Install]\nWantedBy=default.target\n";
    manager.checkedSystemctl({"daemon-reload"});
    expectSameState("disabled");
    manager.checkedSystemctl({"enable", "--", unit});
    expectSameState("enabled");
    manager.checkedSystemctl({"disable", "--", unit});
    manager.checkedSystemctl({"mask", "--", unit});
    expectSameState("masked");
    manager.checkedSystemctl({"unmask", "--", unit});
    std::filesystem::remove(directory / unit);
    manager.checkedSystemctl({"daemon-reload"});
    expectSameState("");
}

// The bus reads the same activity as systemctl: running, stopped by hand, past its start
// limit with its exit, and not loaded at all.
TEST_F(UserManagerBusTest, UnitActivityMatchesWhatSystemctlShows) {
    const std::string unit = "orvex-bus-activity.service";
    const auto directory = UserManager::installedUnitDirectory();
    std::filesystem::create_directories(directory);
    const auto expectSameActivity = [&](ServiceActivity::State state) {
        const auto read = UserManagerBus::unitStatus(unit);
        ASSERT_TRUE(read.has_value());
        // A stopped unit may be unloaded between the two reads, which forgets its last exit.
        EXPECT_EQ(manager.status(unit).activity().state, state);
        EXPECT_EQ(read->activity().state, state);
    };
    expectSameActivity(ServiceActivity::State::stopped);

    std::ofstream(directory / unit) << "[Service]\nType=exec\nExecStart=/bin/sh -c \"exit 4\"\n"
                                    << "Restart=always\nRestartSec=50ms\n";
    manager.checkedSystemctl({"daemon-reload"});
    manager.systemctl({"start", "--", unit});
    EXPECT_TRUE(eventually([&] { return manager.status(unit).activeState == "failed"; }));
    expectSameActivity(ServiceActivity::State::failed);
    const auto failed = UserManagerBus::unitStatus(unit)->activity();
    EXPECT_EQ(failed, manager.status(unit).activity()) << "a failed unit stays loaded";
    EXPECT_TRUE(failed.startLimitHit);
    EXPECT_EQ(failed.lastExit, (ServiceActivity::Exit{.value = 4, .signalName = {}}));

    std::ofstream(directory / unit, std::ios::trunc)
        << "[Service]\nType=exec\nExecStart=/bin/sleep 60\n";
    manager.checkedSystemctl({"daemon-reload"});
    manager.checkedSystemctl({"reset-failed", "--", unit});
    manager.checkedSystemctl({"start", "--", unit});
    expectSameActivity(ServiceActivity::State::running);
    manager.checkedSystemctl({"stop", "--", unit});
    expectSameActivity(ServiceActivity::State::stopped);
}

}  // namespace
}  // namespace orvex::testing_support
