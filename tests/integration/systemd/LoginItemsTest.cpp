/*
 * Drives SystemdLoginItems through the life of a registration against a real user manager:
 * register, log in again, lose the bundle, lack a definition, meet a masked unit, unregister. Each
 * step is checked from several sides, namely the status the object reports, the manager's own view
 * through systemctl, launchctl print, and whether the service answers on its port. A login is
 * imitated by stopping the unit, reloading the manager and starting default.target. The tests that
 * register share one unit name, so they depend on the unit being absent when they begin.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/linux/systemd/SystemdError.h"
#include "platform/linux/systemd/SystemdLoginItems.h"
#include "systemd/UserManagerFixture.h"

namespace orvex::testing_support {
namespace {

using LoginItemsTest = UserManagerTest;

TEST_F(LoginItemsTest, RegisteringTheBundledAgentRunsTheServiceUntilUnregistered) {
    SystemdLoginItems service(bundle(), plistName);
    const int port = bundlePort(bundle());
    // If something already held the port, the health check further down could succeed without the
    // registered service.
    ASSERT_TRUE(portIsFree(port));
    EXPECT_EQ(service.status(), LoginItemStatus::notRegistered);

    service.registerService();
    EXPECT_EQ(service.status(), LoginItemStatus::enabled);
    EXPECT_TRUE(std::filesystem::exists(home() / ".local/share/systemd/user" /
                                        "com.quorlan.orvex.service.service"));
    // The enabled status speaks of the registration and not of a listening socket, so readiness is
    // polled separately.
    EXPECT_TRUE(eventually([&] { return healthy(port); }))
        << "the reference service never answered healthz on port " << port;
    const ChildResult printed = launchctl({"print", target(label)});
    EXPECT_EQ(printed.status, 0) << printed.standardError;

    // Catching the Error here puts its description into the failure message.
    try {
        service.unregister();
    } catch (const Error& error) {
        FAIL() << error.description();
    }
    EXPECT_EQ(service.status(), LoginItemStatus::notRegistered);
    // The port gets up to 15 seconds to come free, while the status above must already have
    // changed when unregister returns.
    EXPECT_TRUE(eventually([&] { return portIsFree(port); }, std::chrono::seconds(15)));
    EXPECT_FALSE(std::filesystem::exists(service.unitPath()));
    EXPECT_EQ(launchctl({"print", target(label)}).status, 113);
}

TEST_F(LoginItemsTest, ARegisteredServiceStartsAtLogin) {
    SystemdLoginItems service(bundle(), plistName);
    service.registerService();
    const int port = bundlePort(bundle());
    ASSERT_TRUE(eventually([&] { return healthy(port); }));
    const std::string unit = "com.quorlan.orvex.service.service";

    // Logged out: the service is stopped. The next login: the manager reads the units again
    // and starts what default.target wants, with no Orvex launched.
    manager.checkedSystemctl({"stop", "--", unit});
    // A single probe is enough, because systemctl stop waits until the unit's stop job has
    // finished.
    ASSERT_FALSE(healthy(port));
    manager.checkedSystemctl({"daemon-reload"});
    // The unit is not named in this command, so it can come back only as a dependency of the
    // target, which is what enabling it is meant to achieve.
    manager.checkedSystemctl({"start", "default.target"});

    EXPECT_TRUE(eventually([&] { return healthy(port); }));
    EXPECT_EQ(manager.status(unit).activeState, "active");
    EXPECT_EQ(service.status(), LoginItemStatus::enabled);
}

TEST_F(LoginItemsTest, AUnitLeftBehindByARemovedBundleIsSkippedAtLoginAndSaysWhy) {
    const auto removable = home() / "Removable/Orvex.app";
    std::filesystem::create_directories(removable.parent_path());
    std::filesystem::copy(
        bundle(), removable,
        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    const std::string unit = "com.quorlan.orvex.service.service";
    // Registered from the removable copy, the unit refers to a program inside that copy, so
    // deleting the copy takes the program away from it.
    SystemdLoginItems service(removable, plistName);
    service.registerService();
    ASSERT_TRUE(eventually([&] { return healthy(bundlePort(removable)); }));

    // The bundle goes, as a package removal takes it; the unit stays in the user's directory.
    std::filesystem::remove_all(removable);
    // The next login: the manager reads the units again and starts what default.target wants.
    manager.checkedSystemctl({"stop", "--", unit});
    manager.checkedSystemctl({"daemon-reload"});
    manager.checkedSystemctl({"start", "default.target"});

    const UnitStatus status = manager.status(unit);
    // An unmet condition makes systemd skip the start without counting it as a failure. That is
    // why the unit is inactive and not failed, and why the condition result has to be read to
    // learn the cause.
    EXPECT_TRUE(status.conditionFailed);
    EXPECT_EQ(status.activeState, "inactive");
    // Uses systemctl instead of checkedSystemctl, because is-failed exits with a nonzero status
    // for a unit that has not failed. The same goes for status below, which does so for an
    // inactive unit.
    EXPECT_EQ(manager.systemctl({"is-failed", "--", unit}).standardOutput, "inactive\n");
    const ChildResult shown = manager.systemctl({"status", "--no-pager", "--", unit});
    const std::string reason = "ConditionFileIsExecutable=" + removable.string() +
                               "/Contents/Helpers/orvex-service was not met";
    EXPECT_NE(shown.standardOutput.find(reason), std::string::npos) << shown.standardOutput;
    EXPECT_EQ(launchctl({"print", target(label)}).status, 113);

    // Starting it by hand says the same instead of succeeding without a service.
    try {
        service.start();
        ADD_FAILURE() << "a start without the program succeeded";
    } catch (const Error& error) {
        // Compares the domain and the code, so an error thrown for another reason does not pass
        // the test.
        EXPECT_TRUE(
            error.is(systemdDomain, static_cast<std::int64_t>(SystemdErrorCode::programMissing)))
            << error.description();
    }
}

TEST_F(LoginItemsTest, AMissingDefinitionIsNotFoundAndCannotBeRegistered) {
    const auto empty = home() / "Empty.app";
    // The directory looks like a bundle but holds no plist. A registration that throws must also
    // leave the status at notFound, not half registered.
    std::filesystem::create_directories(empty / "Contents");
    SystemdLoginItems service(empty, plistName);
    EXPECT_EQ(service.status(), LoginItemStatus::notFound);
    EXPECT_THROW(service.registerService(), Error);
    EXPECT_EQ(service.status(), LoginItemStatus::notFound);
}

TEST_F(LoginItemsTest, AMaskedUnitFailsRegistrationUntilTheUserUnmasksIt) {
    std::string opened;
    // The callback stores the address instead of opening it, so the test can read the page that
    // openSettings produces.
    SystemdLoginItems service(bundle(), plistName, [&](const std::string& url) { opened = url; });
    // The mask is set before anything is registered, so registration meets it on its first
    // attempt.
    manager.checkedSystemctl({"mask", "--", "com.quorlan.orvex.service.service"});
    EXPECT_EQ(service.status(), LoginItemStatus::requiresApproval);

    try {
        service.registerService();
        ADD_FAILURE() << "registration of a masked unit succeeded";
    } catch (const Error& error) {
        EXPECT_TRUE(
            error.is(systemdDomain, static_cast<std::int64_t>(SystemdErrorCode::unitMasked)))
            << error.description();
    }
    // The failed registration must leave the mask in place: the status is unchanged, no job is
    // loaded and nothing listens on the port.
    EXPECT_EQ(service.status(), LoginItemStatus::requiresApproval);
    EXPECT_EQ(launchctl({"print", target(label)}).status, 113);
    EXPECT_TRUE(portIsFree(bundlePort(bundle())));

    // Opening the settings explains what to do, with the exact command.
    service.openSettings();
    ASSERT_TRUE(opened.starts_with("file:///")) << opened;
    const std::string page = readWholeFile(opened.substr(7));
    EXPECT_NE(page.find("systemctl --user unmask com.quorlan.orvex.service.service"),
              std::string::npos);

    // Approval: the user unmasks, and the next registration runs the service.
    manager.checkedSystemctl({"unmask", "--", "com.quorlan.orvex.service.service"});
    // Unmasking only lifts the block. It registers nothing, so the status goes to notRegistered
    // and a new registerService call is needed.
    EXPECT_EQ(service.status(), LoginItemStatus::notRegistered);
    service.registerService();
    EXPECT_EQ(service.status(), LoginItemStatus::enabled);
    EXPECT_TRUE(eventually([&] { return healthy(bundlePort(bundle())); }));
}

}  // namespace
}  // namespace orvex::testing_support
