// A registered service that the manager has stopped or given up on is seen as such and
// started again; a manager that is not there is seen before anything is asked of it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/linux/systemd/SystemdLoginItems.h"
#include "systemd/UserManagerFixture.h"

namespace orvex::testing_support {
namespace {

using State = ServiceActivity::State;

// Adds helpers for tests that break the service on purpose. They work on a copy under the home
// directory, because bundle() is the one build output that the tests share.
class RecoveryTest : public UserManagerTest {
  protected:
    // A copy of the bundle at `where`; its service's entry module can then be changed.
    std::filesystem::path copyOfBundle(const std::filesystem::path& where) {
        std::filesystem::create_directories(where.parent_path());
        // Links are recreated as links, so the copy keeps the layout of the original.
        std::filesystem::copy(bundle(), where,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::copy_symlinks);
        return where;
    }
    static std::filesystem::path entryModule(const std::filesystem::path& of) {
        return of / "Contents/Resources/service/server.mjs";
    }
};

TEST_F(RecoveryTest, AUnitStoppedByHandReadsStoppedAndStartBringsItBack) {
    SystemdLoginItems service(bundle(), plistName);
    const int port = bundlePort(bundle());
    service.registerService();
    ASSERT_TRUE(eventually([&] { return healthy(port); }));
    EXPECT_EQ(service.activity().state, State::running);

    // Stops the unit through the manager, behind the object's back, so activity() has to learn of
    // it by asking and cannot rely on what start or register did last.
    manager.checkedSystemctl({"stop", "--", service.unitName()});
    const ServiceActivity stopped = service.activity();
    EXPECT_EQ(stopped.state, State::stopped);
    EXPECT_TRUE(stopped.isDown());
    // Registration and activity are separate answers: the unit stays enabled while nothing runs,
    // and this is the combination that calls for start() and not for registerService().
    EXPECT_EQ(service.status(), LoginItemStatus::enabled) << "still registered";

    service.start();
    EXPECT_TRUE(eventually([&] { return healthy(port); }));
    EXPECT_EQ(service.activity().state, State::running);
}

TEST_F(RecoveryTest, AUnitPastItsStartLimitReadsFailedWithItsExitAndStartClearsIt) {
    const auto copy = copyOfBundle(home() / "Crashing/Orvex.app");
    // Truncating replaces the whole entry module, so each run ends at once with exit code 3, the
    // value expected in lastExit below.
    std::ofstream(entryModule(copy), std::ios::trunc)
        << "console.error('cannot start: bad configuration');\nprocess.exit(3);\n";
    SystemdLoginItems service(copy, plistName);
    service.registerService();

    ServiceActivity activity;
    // The unit goes through several restarts before the manager gives up. The captured variable
    // keeps the last reading, so the checks that follow look at the same answer that ended the
    // wait.
    EXPECT_TRUE(eventually([&] {
        activity = service.activity();
        return activity.state == State::failed;
    }));
    // Tells a unit stopped by the start limit from one that failed for another reason.
    EXPECT_TRUE(activity.startLimitHit);
    ASSERT_TRUE(activity.lastExit.has_value());
    EXPECT_EQ(activity.lastExit->kind, ServiceActivity::Exit::Kind::exited);
    EXPECT_EQ(activity.lastExit->value, 3);

    // Mended, it comes back once its failed state is cleared.
    std::filesystem::copy_file(entryModule(bundle()), entryModule(copy),
                               std::filesystem::copy_options::overwrite_existing);
    // With the original module back in place, a plain start could still be turned away by the
    // limit reached above, so start() has to clear that state first.
    service.start();
    EXPECT_TRUE(eventually([&] { return healthy(bundlePort(copy)); }));
    EXPECT_EQ(service.activity().state, State::running);
}

TEST_F(RecoveryTest, AProgramKilledBySignalNamesTheSignal) {
    const auto copy = copyOfBundle(home() / "Aborting/Orvex.app");
    // The process sends the signal to itself, so it ends by a signal and has no exit code to
    // report.
    std::ofstream(entryModule(copy), std::ios::trunc) << "process.kill(process.pid, 'SIGABRT');\n";
    SystemdLoginItems service(copy, plistName);
    service.registerService();
    ServiceActivity activity;
    EXPECT_TRUE(eventually([&] {
        activity = service.activity();
        return activity.state == State::failed;
    }));
    ASSERT_TRUE(activity.lastExit.has_value());
    // systemd distinguishes a process that was killed from one that also dumped core, and which of
    // them applies depends on the machine's core dump settings. The test therefore excludes only a
    // normal exit and checks the signal by name.
    EXPECT_NE(activity.lastExit->kind, ServiceActivity::Exit::Kind::exited);
    EXPECT_EQ(activity.lastExit->signalName, "SIGABRT");
}

// Both copies use the same unit name, so finding an enabled unit is not enough: status() also has
// to tell which bundle it was installed for.
TEST_F(RecoveryTest, AUnitInstalledForAnotherCopyIsNotThisCopysRegistration) {
    const auto other = copyOfBundle(home() / "Other/Orvex.app");
    SystemdLoginItems theirs(other, plistName);
    theirs.registerService();
    EXPECT_EQ(theirs.status(), LoginItemStatus::enabled);
    SystemdLoginItems ours(bundle(), plistName);
    EXPECT_EQ(ours.status(), LoginItemStatus::notRegistered);
}

TEST_F(RecoveryTest, TheManagerIsSeenRunningOnlyWhereItsSocketAnswers) {
    SystemdLoginItems service(bundle(), plistName);
    EXPECT_TRUE(service.isAvailable());

    // Copied into a string because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    const auto elsewhere = home() / "runtime-without-manager";
    std::filesystem::create_directories(elsewhere / "systemd");
    // A socket file that nothing listens on any more.
    std::ofstream(elsewhere / "systemd/private") << "";
    ::setenv("XDG_RUNTIME_DIR", elsewhere.c_str(), 1);
    // Both answers are stored and checked only after the variable is restored, so that code
    // running later finds the real manager again. Here a file exists at the socket's path, which
    // shows that existence alone must not count as available.
    const bool staleFile = service.isAvailable();
    ::unsetenv("XDG_RUNTIME_DIR");
    // With no runtime directory set there is no path to try, and the answer must be false instead
    // of an error.
    const bool unset = service.isAvailable();
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    EXPECT_FALSE(staleFile);
    EXPECT_FALSE(unset);
}

}  // namespace
}  // namespace orvex::testing_support
