/*
 * Checks how the supervisor's ServiceJobs stops the bundled and the legacy background service,
 * waits for the service port, and restores the legacy service. A test prepares the harness's fakes
 * (launchd, service manager, port, plist on disk), drives one task on the harness loop, then
 * compares the result with the recorded commands, log lines and loop time. The exact command list
 * matters as much as the result, since it shows which job was touched and how often launchd was
 * polled. Failures are told apart by number and full message, so a reworded message or a changed
 * poll count shows up here.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "support/AppHarness.h"
#include "support/RunningTask.h"

using namespace std::chrono_literals;
using namespace orvex;
using namespace orvex::testing;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Both are full launchd targets, domain and label together, as they appear after "print" or
// "bootout" in the recorded command lines. The bare labels below are the keys of the fake's map of
// loaded jobs, so the two forms can't be swapped.
const std::string bundled = ServiceJobs::bundledTarget(::getuid());
const std::string legacy = ServiceJobs::legacyTarget(::getuid());
const std::string bundledLabel = "com.quorlan.orvex.service";
const std::string legacyLabel = "local.emro-durable-app";

// Builds a scripted launchctl answer. The output defaults to empty, which suits a bootout that
// succeeds silently.
ProcessResult result(int status, std::string output = {}) {
    return {status, std::move(output)};
}

// GoogleTest builds a new fixture for each test, so each starts from a fresh harness: no login
// item registered, no job loaded, the port free. Tests that loop over cases share one harness and
// have to reset its records themselves.
class StopServicesTest : public ::testing::Test {
  protected:
    explicit StopServicesTest(AppHarness::Options options = {}) : h(options) { h.attachWindow(); }

    // Drives the task on the harness loop until it finishes, with an hour as the limit. A failure
    // stays in the returned record instead of being thrown, which lets a test look at the error
    // and at finishedAt together.
    template <typename T>
    std::shared_ptr<RunningTask<T>> run(Task<T> task) {
        auto running = startTask(h.loop, std::move(task));
        h.loop.runUntil([&] { return running->finished; }, 1h);
        return running;
    }

    // Runs `task` to its end and gives its value, or throws its failure.
    template <typename T>
    T finish(Task<T> task) {
        auto running = run(std::move(task));
        if (running->error) {
            throw *running->error;
        }
        // A task of void has no value to move out, so this branch has to be dropped at compile
        // time. A plain if would not compile for such tasks.
        if constexpr (!std::is_void_v<T>) {
            return std::move(*running->value);
        }
    }

    AppHarness h;
};

// Same fixture with the takeover option on. stopLegacyService looks at the legacy service only
// under this option; with the plain fixture it answers false without running a command.
class StopLegacyServiceTest : public StopServicesTest {
  protected:
    StopLegacyServiceTest() : StopServicesTest({.replacesLegacyService = true}) {}
};

// For user id 501 the domain is "gui/501", and each target is that domain, a slash and the job's
// label. The other tests build their expected command lines from these same helpers, so this is
// where the literal format is pinned.
TEST(ServiceTargets, NameTheUsersGuiDomain) {
    const std::string domain = "gui/" + std::to_string(::getuid());
    EXPECT_EQ(ServiceJobs::userDomain(::getuid()), domain);
    EXPECT_EQ(bundled, domain + "/com.quorlan.orvex.service");
    EXPECT_EQ(legacy, domain + "/local.emro-durable-app");
}

TEST_F(StopServicesTest, LaunchctlRunsTheToolThePlatformGives) {
    h.loadBundledJob();
    const auto printed = finish(h.app->supervisor().jobs().launchctl({"print", bundled}));
    EXPECT_EQ(printed.status, 0);
    EXPECT_EQ(printed.output, FakeLaunchd::bundledJobText(h.bundle));
    EXPECT_THAT(h.launchd.tools, ElementsAre(h.launchctlTool));
}

// The first print asks whether there is a job to boot out. With none there, the wait for the job's
// departure still runs and its first check is the second print, which succeeds at once, hence 0
// ms.
TEST_F(StopServicesTest, NothingRegisteredAndNothingLoadedTakesTwoPrintsAndNoPause) {
    const auto running = run(h.app->supervisor().jobs().stopBundledService());
    EXPECT_FALSE(running->error);
    EXPECT_EQ(h.service.unregisterCalls, 0);
    EXPECT_THAT(h.launchd.commandLines(), ElementsAre("print " + bundled, "print " + bundled));
    EXPECT_EQ(running->finishedAt, 0ms);
}

TEST_F(StopServicesTest, ARegisteredAgentIsUnregisteredBeforeLaunchdIsAsked) {
    h.service.currentStatus = LoginItemStatus::enabled;
    h.loadBundledJob();
    // The job leaves with the unregistration, as it does under the real service manager.
    // Each call of the service manager is held where it runs, off the loop.
    h.loop.holdOffLoopWork = true;
    const auto running = startTask(h.loop, h.app->supervisor().jobs().stopBundledService());
    h.loop.runUntilIdle();
    // Held work is let through one piece at a time. This first piece reads the login item's
    // status; the loop must then run so that the task can resume and queue the next piece.
    ASSERT_TRUE(h.loop.landOffLoopWork()) << "the status read";
    h.loop.runUntilIdle();
    // One held piece and an empty trace together show that the unregistration has been handed off
    // the loop but has not run, so it does not block the loop's own thread.
    EXPECT_EQ(h.loop.heldOffLoopCount(), 1u);
    EXPECT_THAT(h.trace.events, IsEmpty()) << "the unregistration has not run yet";

    ASSERT_TRUE(h.loop.landOffLoopWork());
    h.loop.runUntilIdle();
    EXPECT_THAT(h.trace.events, ElementsAre("service.unregister"));
    EXPECT_FALSE(running->finished) << "waits for launchd's answer";
    // From here the order is settled, so holding is switched off and whatever is still held is let
    // through. The loop runs after each piece because a resumed task may already have queued
    // another.
    h.loop.holdOffLoopWork = false;
    while (h.loop.landOffLoopWork()) {
        h.loop.runUntilIdle();
    }
    h.loop.runUntilIdle();
    EXPECT_TRUE(running->finished);
    EXPECT_FALSE(running->error);
    // The service manager and launchd write to one trace, which is what makes their relative order
    // visible. There is no bootout, because the job is already gone at the first print.
    EXPECT_THAT(h.trace.events, ElementsAre("service.unregister", "launchctl print " + bundled,
                                            "launchctl print " + bundled));
}

// An agent still awaiting approval counts as registered, so unregistration is attempted for it
// too. Its error is passed on unchanged and ends the stop before launchd is asked anything.
TEST_F(StopServicesTest, AFailedUnregistrationIsTheFailureAndNoCommandRuns) {
    h.service.currentStatus = LoginItemStatus::requiresApproval;
    h.service.unregisterError = Error("systemd", 5, "Access denied");
    const auto running = run(h.app->supervisor().jobs().stopBundledService());
    ASSERT_TRUE(running->error);
    EXPECT_EQ(*running->error, Error("systemd", 5, "Access denied"));
    EXPECT_THAT(h.launchd.commands, IsEmpty());
}

// The bootout takes the job out of the fake at once, so the first check of the wait finds it gone
// and no pause is needed.
TEST_F(StopServicesTest, ALoadedJobIsBootedOutAndAwaited) {
    h.loadBundledJob();
    const auto running = run(h.app->supervisor().jobs().stopBundledService());
    EXPECT_FALSE(running->error);
    EXPECT_THAT(h.launchd.commandLines(),
                ElementsAre("print " + bundled, "bootout " + bundled, "print " + bundled));
    EXPECT_EQ(running->finishedAt, 0ms);
}

TEST_F(StopServicesTest, AFailedBootoutAfterWhichTheJobIsGoneCountsAsSuccess) {
    h.loadBundledJob();
    // A script sees each command first: a result it returns replaces the fake's answer, while
    // nullopt lets the fake answer from its loaded jobs. Because a scripted bootout bypasses the
    // fake, the script has to remove the job itself.
    h.launchd.script =
        [&](const std::vector<std::string>& arguments) -> std::optional<ProcessResult> {
        if (arguments.at(0) == "bootout") {
            h.launchd.loaded.erase(bundledLabel);
            return result(37, "Boot-out failed: 37: Operation already in progress\n");
        }
        return std::nullopt;
    };
    const auto running = run(h.app->supervisor().jobs().stopBundledService());
    EXPECT_FALSE(running->error);
    // The third command is the look taken after the failed bootout, to see whether the job is
    // there after all. Since it is gone, the ordinary wait follows and adds the fourth.
    EXPECT_THAT(h.launchd.commandLines(), ElementsAre("print " + bundled, "bootout " + bundled,
                                                      "print " + bundled, "print " + bundled));
}

// A refused bootout is followed by a single print. When that still finds the job, polling could
// not help, so error 9 comes at once instead of after the four seconds of the wait.
TEST_F(StopServicesTest, AFailedBootoutWithTheJobStillLoadedIsError9WithoutPolling) {
    h.loadBundledJob();
    h.launchd.script =
        [](const std::vector<std::string>& arguments) -> std::optional<ProcessResult> {
        if (arguments.at(0) == "bootout") {
            return result(1, "Boot-out failed: 1: Operation not permitted\n");
        }
        return std::nullopt;
    };
    const auto running = run(h.app->supervisor().jobs().stopBundledService());
    ASSERT_TRUE(running->error);
    EXPECT_EQ(*running->error, orvexError(9, "The bundled service could not be stopped safely."));
    EXPECT_THAT(h.launchd.commandLines(),
                ElementsAre("print " + bundled, "bootout " + bundled, "print " + bundled));
    EXPECT_EQ(running->finishedAt, 0ms);
}

TEST_F(StopServicesTest, AJobThatNeverLeavesIsError10AfterFortyChecksTenthOfASecondApart) {
    h.loadBundledJob();
    // "bootout" is accepted, but the job keeps showing up.
    h.launchd.script =
        [](const std::vector<std::string>& arguments) -> std::optional<ProcessResult> {
        if (arguments.at(0) == "bootout") {
            return result(0);
        }
        return std::nullopt;
    };
    const auto running = run(h.app->supervisor().jobs().stopBundledService());
    ASSERT_TRUE(running->error);
    EXPECT_EQ(*running->error, orvexError(10, "The bundled service is still stopping."));
    const auto lines = h.launchd.commandLines();
    // One print before the bootout, the bootout itself, and forty checks of the wait: 1 + 1 + 40 =
    // 42 commands, of which 41 are prints.
    ASSERT_EQ(lines.size(), 42u);
    EXPECT_EQ(lines[1], "bootout " + bundled);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "print " + bundled), 41);
    // Each of the forty checks is followed by a pause of 100 ms, the last one included, so the
    // failure arrives at 40 × 100 = 4000 ms and not at 3900.
    EXPECT_EQ(running->finishedAt, 4000ms);
}

TEST_F(StopServicesTest, AJobThatLeavesWhileAwaitedEndsTheWaitAtOnce) {
    h.loadBundledJob();
    int prints = 0;
    h.launchd.script =
        [&](const std::vector<std::string>& arguments) -> std::optional<ProcessResult> {
        if (arguments.at(0) == "bootout") {
            return result(0);
        }
        // Print 1 precedes the bootout; prints 2 and 3 are the checks at 0 and 100 ms. The job is
        // removed just before print 4 is answered, so the check at 200 ms is the first to miss it.
        if (++prints == 4) {
            h.launchd.loaded.clear();
        }
        return std::nullopt;
    };
    const auto running = run(h.app->supervisor().jobs().stopBundledService());
    EXPECT_FALSE(running->error);
    // Found at the first two checks of the wait, gone at the third.
    EXPECT_EQ(running->finishedAt, 200ms);
}

// A launchctl that fails to start is different from one that exits with a nonzero status: there is
// no status or output to interpret. Treating it as "job not loaded" would report a stop that never
// happened.
TEST_F(StopServicesTest, ALaunchctlThatCannotStartFailsEveryOperationWithItsError) {
    h.launchd.startError = posixError(ENOENT);
    EXPECT_EQ(run(h.app->supervisor().jobs().stopBundledService())->error, posixError(ENOENT));
    EXPECT_THROW(finish(h.app->supervisor().jobs().bundledServiceState()), Error);
    EXPECT_THROW(finish(h.app->supervisor().jobs().restoreLegacyService()), Error);
}

TEST_F(StopServicesTest, TheLoadedJobIsClassifiedAgainstThisBundle) {
    EXPECT_EQ(finish(h.app->supervisor().jobs().bundledServiceState()), BundledServiceState::unloaded);
    h.loadBundledJob();
    EXPECT_EQ(finish(h.app->supervisor().jobs().bundledServiceState()), BundledServiceState::current);
    // Replaces the printed text under the same label. A job is therefore stale because of what
    // launchd prints about it, not because of its label.
    h.launchd.loaded[bundledLabel] = FakeLaunchd::otherBundleJobText();
    EXPECT_EQ(finish(h.app->supervisor().jobs().bundledServiceState()), BundledServiceState::stale);
    EXPECT_THAT(h.launchd.commandLines(),
                ElementsAre("print " + bundled, "print " + bundled, "print " + bundled));
}

TEST_F(StopServicesTest, AFreePortIsReportedAtTheFirstCheck) {
    const auto running = run(h.app->supervisor().jobs().waitForAvailablePort());
    EXPECT_FALSE(running->error);
    EXPECT_EQ(h.portChecks, 1);
    EXPECT_EQ(running->finishedAt, 0ms);
}

TEST_F(StopServicesTest, APortThatFreesUpEndsTheWaitAtTheNextCheck) {
    h.portFree = false;
    // Checks fall at 0, 100, 200 ms and so on. The one at 1900 ms is the twentieth and still finds
    // the port held; the twenty-first, at 2000 ms, is the first after the release at 1950 ms.
    h.loop.schedule(1950ms, [&] { h.portFree = true; });
    const auto running = run(h.app->supervisor().jobs().waitForAvailablePort());
    EXPECT_FALSE(running->error);
    EXPECT_EQ(h.portChecks, 21);
    EXPECT_EQ(running->finishedAt, 2000ms);
}

TEST_F(StopServicesTest, APortHeldThroughAllChecksIsError11NamingThePort) {
    h.portFree = false;
    const auto running = run(h.app->supervisor().jobs().waitForAvailablePort());
    ASSERT_TRUE(running->error);
    EXPECT_EQ(*running->error,
              orvexError(11,
                         "The local port 4790 is still in use after waiting for the previous "
                         "service to stop. Quit any other application using this port, then "
                         "retry."));
    // 150 checks, each followed by a 100 ms pause, give the 15000 ms below.
    EXPECT_EQ(h.portChecks, 150);
    EXPECT_EQ(running->finishedAt, 15000ms);
}

TEST_F(StopServicesTest, Error11NamesThePortsHolderInASecondSentence) {
    // The executable lies outside any bundle, so the other copy can be recognised only by its
    // arguments. The description shows the bundle's root, cut from the longer paths inside it.
    const PortHolder otherCopy{PortHolder::Process{
        .pid = 4242,
        .name = "node",
        .executable = "/usr/bin/node",
        .arguments = {"/opt/Other/Orvex.app/Contents/Resources/node/bin/node",
                      "--conditions=source",
                      "/opt/Other/Orvex.app/Contents/Resources/service/server.mjs"}}};
    const PortHolder stranger{PortHolder::Process{.pid = 55,
                                                  .name = "python3",
                                                  .executable = "/usr/bin/python3",
                                                  .arguments = {"python3", "-m", "http.server"}}};
    const std::pair<PortHolder, std::string> cases[] = {
        {otherCopy, "node (pid 4242), another copy of Orvex's service at /opt/Other/Orvex.app"},
        {stranger, "python3 (pid 55)"},
        {PortHolder{}, "another program"},
    };
    for (const auto& [holder, named] : cases) {
        SCOPED_TRACE(named);
        // The harness is shared by all three cases, so the check counter and the list of looked-up
        // ports are cleared; otherwise the second case would count 300 checks and two lookups.
        h.portFree = false;
        h.portChecks = 0;
        h.portInspector.asked.clear();
        h.portInspector.holders[4790] = holder;
        const auto running = run(h.app->supervisor().jobs().waitForAvailablePort());
        ASSERT_TRUE(running->error);
        EXPECT_EQ(*running->error,
                  orvexError(11,
                             "The local port 4790 is still in use after waiting for the "
                             "previous service to stop. It is held by " +
                                 named +
                                 ". Quit any other application using this port, then "
                                 "retry."));
        EXPECT_EQ(h.portChecks, 150);
        // Looked up once, when the wait has failed, not at every check.
        EXPECT_THAT(h.portInspector.asked, ElementsAre(4790));
    }
}

// The port frees up at 950 ms, within the wait. A holder is on offer, but the lookup belongs to
// the failure message, so a successful wait must leave it unasked.
TEST_F(StopServicesTest, AWaitThatEndsWellNeverLooksForAHolder) {
    h.portFree = false;
    h.portInspector.holders[4790] = PortHolder{};
    h.loop.schedule(950ms, [&] { h.portFree = true; });
    const auto running = run(h.app->supervisor().jobs().waitForAvailablePort());
    EXPECT_FALSE(running->error);
    EXPECT_THAT(h.portInspector.asked, IsEmpty());
}

TEST_F(StopServicesTest, ThePortHolderDescriptionIsEmptyWhileNothingListens) {
    EXPECT_EQ(h.app->supervisor().jobs().portHolderDescription(), std::nullopt);
    h.portInspector.holders[4790] = PortHolder{PortHolder::Process{
        .pid = 7,
        .name = "node",
        .executable = "/usr/bin/node",
        .arguments = {(h.bundle / "Contents/Resources/node/bin/node").string()}}};
    // A decoy on the neighbouring port. If the wrong port were looked up, the text would read
    // "another program" and the list of asked ports would differ.
    h.portInspector.holders[4791] = PortHolder{};
    EXPECT_EQ(h.app->supervisor().jobs().portHolderDescription(),
              "node (pid 7), Orvex's own service at " + h.bundle.string() + ", still running");
    EXPECT_THAT(h.portInspector.asked, ElementsAre(4790, 4790)) << "the configured port";
}

// Follows error 11 through startService to the user: the log gets the error's full description,
// the alert its bare message, followed by a blank line and further text.
TEST_F(StopServicesTest, AStartThatFindsThePortHeldNamesTheHolderInTheDialogAndTheLog) {
    h.portFree = false;
    h.portInspector.holders[4790] = PortHolder{PortHolder::Process{
        .pid = 55, .name = "python3", .executable = "/usr/bin/python3", .arguments = {}}};
    run(h.app->supervisor().startService());
    const std::string message =
        "The local port 4790 is still in use after waiting for the previous service to stop. It "
        "is held by python3 (pid 55). Quit any other application using this port, then retry.";
    EXPECT_THAT(h.logLines(), Contains("Background service startup failed: " +
                                       orvexError(11, message).description()));
    ASSERT_EQ(h.dialogs.alerts.size(), 1u);
    EXPECT_TRUE(h.dialogs.lastAlert().informativeText.starts_with(message + "\n\n"));
}

TEST_F(StopServicesTest, RestoringLoadsTheLegacyDefinitionAndLogsIt) {
    finish(h.app->supervisor().jobs().restoreLegacyService());
    EXPECT_THAT(h.launchd.commandLines(),
                ElementsAre("bootstrap " + ServiceJobs::userDomain(::getuid()) + " " +
                            h.legacyPlist().string()));
    EXPECT_THAT(h.logLines(),
                ElementsAre("Restored local.emro-durable-app while registration is unavailable."));
}

// With the job already loaded, the fake refuses the bootstrap with status 5. That status becomes
// the error's code and the output its message, trailing newline included. The same number also
// marks a job of another installation, so only the message tells the two apart.
TEST_F(StopServicesTest, ARefusedRestoreCarriesLaunchctlsStatusAndOutputAndLogsNothing) {
    h.loadLegacyJob();
    try {
        finish(h.app->supervisor().jobs().restoreLegacyService());
        FAIL() << "expected the bootstrap error";
    } catch (const Error& error) {
        EXPECT_EQ(error, orvexError(5, "Bootstrap failed: 5: Input/output error\n"));
    }
    EXPECT_THAT(h.logLines(), IsEmpty());
}

// A plist and a loaded job are both present, so the false result comes from the missing takeover
// option and not from there being nothing to stop.
TEST_F(StopServicesTest, WithoutATakeoverTheLegacyServiceIsNeverAsked) {
    h.writeLegacyPlist();
    h.loadLegacyJob();
    EXPECT_FALSE(finish(h.app->supervisor().jobs().stopLegacyService()));
    EXPECT_THAT(h.launchd.commands, IsEmpty());
}

TEST_F(StopLegacyServiceTest, NoDefinitionAndNoJobIsNothingToStop) {
    EXPECT_FALSE(finish(h.app->supervisor().jobs().stopLegacyService()));
    EXPECT_THAT(h.launchd.commandLines(), ElementsAre("print " + legacy));
}

// Without the plist the service could not be loaded again after a bootout, so the stop refuses and
// leaves the job running. The single print shows that no bootout was tried.
TEST_F(StopLegacyServiceTest, AJobRunningWithoutItsDefinitionIsError7AndKeepsRunning) {
    h.loadLegacyJob();
    try {
        finish(h.app->supervisor().jobs().stopLegacyService());
        FAIL() << "expected error 7";
    } catch (const Error& error) {
        EXPECT_EQ(error, orvexError(7,
                                    "The previous service is running without its configuration. "
                                    "Restore its LaunchAgent plist before replacing it."));
    }
    EXPECT_THAT(h.launchd.commandLines(), ElementsAre("print " + legacy));
}

// The label has to match exactly: the last definition differs by one trailing space and is still
// refused. Each of the five runs with and without a loaded job, because a bad definition is an
// error even when nothing is running.
TEST_F(StopLegacyServiceTest, AnUnrecognisedDefinitionIsError4WhetherOrNotItsJobIsLoaded) {
    const std::vector<std::pair<std::string, PropertyList>> definitions = {
        {"an array", PropertyList::Array{"local.emro-durable-app"}},
        {"an empty dictionary", PropertyList::Dictionary{}},
        {"no label", PropertyList::Dictionary{{"Program", "/usr/bin/node"}}},
        {"a label that is no string", PropertyList::Dictionary{{"Label", 4789}}},
        {"another label", PropertyList::Dictionary{{"Label", "local.emro-durable-app "}}},
    };
    for (const bool loaded : {false, true}) {
        for (const auto& [name, definition] : definitions) {
            SCOPED_TRACE(name + (loaded ? ", loaded" : ", not loaded"));
            h.launchd.loaded.clear();
            h.launchd.commands.clear();
            h.writeLegacyPlist(definition);
            if (loaded) {
                h.loadLegacyJob();
            }
            try {
                finish(h.app->supervisor().jobs().stopLegacyService());
                // ADD_FAILURE records the miss and lets the remaining cases run, where FAIL would
                // leave the whole test.
                ADD_FAILURE() << "expected error 4";
            } catch (const Error& error) {
                EXPECT_EQ(error, orvexError(4,
                                            "The previous service configuration is not "
                                            "recognized. It was left untouched."));
            }
            EXPECT_THAT(h.launchd.commandLines(), ElementsAre("print " + legacy));
        }
    }
}

TEST_F(StopLegacyServiceTest, AnUnreadableDefinitionPassesTheParsersError) {
    AppHarness::writePlist(h.legacyPlist(), PropertyList::Dictionary{});
    // Replaces the valid plist with XML that breaks off inside a key. The temporary stream closes
    // at the end of this statement, so the text is on disk before the stop reads it.
    std::ofstream(h.legacyPlist(), std::ios::trunc) << "<plist><dict><key>Label";
    try {
        finish(h.app->supervisor().jobs().stopLegacyService());
        FAIL() << "expected the parse error";
    } catch (const Error& error) {
        // Only the domain is checked: the error has to come from elsewhere than orvex's own
        // numbered ones, so a file that cannot be parsed is not reported as error 4.
        EXPECT_NE(error.domain(), domains::orvex);
    }
}

TEST_F(StopLegacyServiceTest, ARecognisedDefinitionWithoutAJobStopsNothing) {
    h.writeLegacyPlist();
    EXPECT_FALSE(finish(h.app->supervisor().jobs().stopLegacyService()));
    EXPECT_THAT(h.launchd.commandLines(), ElementsAre("print " + legacy));
}

TEST_F(StopLegacyServiceTest, AJobLoadedFromAnotherFileIsError5) {
    h.writeLegacyPlist();
    const std::string plist = h.legacyPlist().string();
    const std::string other = FakeLaunchd::legacyJobText("/etc/other.plist");
    // Each job was loaded from another file; the definition's path shows up only somewhere
    // that does not say where the job came from.
    const std::vector<std::pair<std::string, std::string>> printed = {
        {"a sibling file", FakeLaunchd::legacyJobText(plist + ".bak")},
        {"a file elsewhere", other},
        {"another field ending in path",
         "gui/0/local.emro-durable-app = {\n\tpath = /etc/other.plist\n\tstdout path = " + plist +
             "\n}\n"},
        {"the tail of another value",
         "gui/0/local.emro-durable-app = {\n\tpath = /etc/other.plist\n\tprogram = /bin/x "
         "path = " +
             plist + "\n}\n"},
        {"a nested block",
         "gui/0/local.emro-durable-app = {\n\tpath = /etc/other.plist\n\tendpoints = {\n\t\tpath "
         "= " +
             plist + "\n\t}\n}\n"},
        {"no path of its own",
         "gui/0/local.emro-durable-app = {\n\tbundle path = " + plist + "\n\tstate = running\n}\n"},
    };
    // The cases defeat looser ways of matching. A search for the plist's path anywhere in the text
    // would accept the ".bak" sibling, and a search for "path = " plus the plist would accept the
    // stdout, program, nested and bundle lines. Only a top-level field named exactly "path" may
    // count, and with no such field the job is treated as foreign.
    for (const auto& [name, text] : printed) {
        SCOPED_TRACE(name);
        h.launchd.commands.clear();
        h.launchd.loaded[legacyLabel] = text;
        try {
            finish(h.app->supervisor().jobs().stopLegacyService());
            ADD_FAILURE() << "expected error 5";
        } catch (const Error& error) {
            EXPECT_EQ(error, orvexError(5,
                                        "The previous service belongs to another installation. "
                                        "It was left untouched."));
        }
        EXPECT_THAT(h.launchd.commandLines(), ElementsAre("print " + legacy));
        // Error 5 must leave the foreign job loaded, which the fake's own state confirms beside
        // the command list.
        EXPECT_TRUE(h.launchd.loaded.contains(legacyLabel));
    }
}

// The printed job has one reader: its "path" field is the one the classification reads, by
// the same rules (the line trimmed of any space separator, the value without quotes).
TEST_F(StopLegacyServiceTest, TheLegacyJobsPathIsReadAsEveryPrintedFieldIs) {
    h.writeLegacyPlist();
    const std::string plist = h.legacyPlist().string();
    const std::pair<const char*, std::string> printed[] = {
        {"quoted", "gui/0/local.emro-durable-app = {\n\tpath = \"" + plist + "\"\n}\n"},
        {"trailing spaces", "gui/0/local.emro-durable-app = {\n\tpath = " + plist + " \t\n}\n"},
        {"a no-break space before it",
         "gui/0/local.emro-durable-app = {\n\u00A0path = " + plist + "\n}\n"},
    };
    for (const auto& [name, text] : printed) {
        SCOPED_TRACE(name);
        h.launchd.commands.clear();
        // The bootout of the previous pass removed the job, so each pass has to load it again.
        h.launchd.loaded[legacyLabel] = text;
        EXPECT_TRUE(finish(h.app->supervisor().jobs().stopLegacyService()));
        EXPECT_THAT(h.launchd.commandLines(), ElementsAre("print " + legacy, "bootout " + legacy));
    }
}

TEST_F(StopLegacyServiceTest, TheJobLoadedFromTheDefinitionIsBootedOut) {
    h.writeLegacyPlist();
    h.loadLegacyJob();
    EXPECT_TRUE(finish(h.app->supervisor().jobs().stopLegacyService()));
    // Unlike the bundled stop, an accepted bootout is not followed by prints: the legacy stop does
    // not poll for the job's departure.
    EXPECT_THAT(h.launchd.commandLines(), ElementsAre("print " + legacy, "bootout " + legacy));
    EXPECT_FALSE(h.launchd.loaded.contains(legacyLabel));
    EXPECT_TRUE(std::filesystem::exists(h.legacyPlist())) << "stopping never deletes";
}

TEST_F(StopLegacyServiceTest, ARefusedBootoutCarriesItsStatusAndUntrimmedOutput) {
    h.writeLegacyPlist();
    h.loadLegacyJob();
    h.launchd.script =
        [](const std::vector<std::string>& arguments) -> std::optional<ProcessResult> {
        if (arguments.at(0) == "bootout") {
            return result(3, "Boot-out failed: 3: No such process\n");
        }
        return std::nullopt;
    };
    try {
        finish(h.app->supervisor().jobs().stopLegacyService());
        FAIL() << "expected the bootout error";
    } catch (const Error& error) {
        // The code is launchctl's exit status, here 3, and the output is appended as it came, so
        // the message ends in a newline. Trimming the output would break this comparison.
        EXPECT_EQ(error, orvexError(3,
                                    "The previous Orvex service could not be stopped: Boot-out "
                                    "failed: 3: No such process\n"));
    }
}

}  // namespace
