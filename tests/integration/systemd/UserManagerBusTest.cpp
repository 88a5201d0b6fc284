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

}  // namespace
}  // namespace orvex::testing_support
