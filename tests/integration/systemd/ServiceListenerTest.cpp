#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/platform/LoginItemsService.h"
#include "core/shared/ServiceListener.h"
#include "platform/linux/dbus/UserManagerBus.h"
#include "platform/linux/services/ProcPortInspector.h"
#include "systemd/UserManagerFixture.h"

extern char** environ;

namespace orvex::testing_support {
namespace {

using ServiceListenerTest = UserManagerTest;

constexpr int port = 47911;
const std::string unit = "orvex-listener-probe.service";

std::string listenScript() {
    return "require('node:net').createServer().listen(" + std::to_string(port) + ", '127.0.0.1')";
}

// The probe unit as the manager reports it over the bus, the way the application reads its
// own unit; the rest is never asked here.
class ProbeUnit final : public LoginItemsService {
  public:
    bool isAvailable() override { return true; }
    LoginItemStatus status() override { return LoginItemStatus::enabled; }
    void registerService() override {}
    void unregister() override {}
    ServiceActivity activity() override {
        const auto status = UserManagerBus::unitStatus(unit);
        if (!status) {
            throw Error("test", 1, "the manager did not answer");
        }
        return status->activity();
    }
    void start() override {}
    void openSettings() override {}
};

// The control group the manager reports for a unit is the one the process file system gives
// for the process that holds its socket: the service listening from its unit is proved, the
// same program of the same user listening from outside it is not.
TEST_F(ServiceListenerTest, TheUnitsListenerIsProvedAndTheSameProgramOutsideItIsNot) {
    const auto directory = UserManager::installedUnitDirectory();
    std::filesystem::create_directories(directory);
    std::ofstream(directory / unit)
        << "[Service]\nType=exec\nExecStart=/usr/bin/env node -e \"" << listenScript() << "\"\n";
    manager.checkedSystemctl({"daemon-reload"});
    manager.checkedSystemctl({"start", "--", unit});

    ProcPortInspector inspector;
    ProbeUnit probe;
    ServiceListener listener(&inspector, probe, port, ::getuid());
    ASSERT_TRUE(eventually([&] { return !inspector.listenersOf(port).empty(); }));
    const auto sockets = inspector.listenersOf(port);
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_EQ(sockets[0].owner, ::getuid());
    const std::string group = probe.activity().controlGroup;
    EXPECT_TRUE(group.ends_with("/" + unit)) << group;
    EXPECT_EQ(manager.status(unit).controlGroup, group) << "systemctl reads the same group";
    EXPECT_EQ(inspector.controlGroupsHolding(sockets[0].socket), std::vector<std::string>{group});
    EXPECT_EQ(listener.check(), ServiceListener::Verdict::service);

    manager.checkedSystemctl({"stop", "--", unit});
    EXPECT_EQ(probe.activity().controlGroup, "") << "a stopped unit runs nothing";
    ASSERT_TRUE(eventually([&] { return inspector.listenersOf(port).empty(); }));
    EXPECT_EQ(listener.check(), ServiceListener::Verdict::nothing);

    // The same program, started by this user outside the unit, while the unit runs again (it
    // cannot bind the port, but the manager restarts it and keeps its group).
    const std::string script = listenScript();
    std::vector<char*> argv{const_cast<char*>("node"), const_cast<char*>("-e"),
                            const_cast<char*>(script.c_str()), nullptr};
    pid_t stranger = 0;
    ASSERT_EQ(::posix_spawnp(&stranger, "node", nullptr, nullptr, argv.data(), environ), 0);
    ASSERT_TRUE(eventually([&] { return !inspector.listenersOf(port).empty(); }));
    std::ofstream(directory / unit, std::ios::trunc)
        << "[Service]\nType=exec\nExecStart=/bin/sleep 600\n";
    manager.checkedSystemctl({"daemon-reload"});
    manager.checkedSystemctl({"start", "--", unit});
    EXPECT_EQ(probe.activity().controlGroup, group);
    EXPECT_EQ(listener.check(), ServiceListener::Verdict::stranger);
    ::kill(stranger, SIGKILL);
    ::waitpid(stranger, nullptr, 0);
    manager.checkedSystemctl({"stop", "--", unit});
}

}  // namespace
}  // namespace orvex::testing_support
