// A registered service that is down is started again; one that stops while Orvex waits for it
// is reported at once, with how it ended and its own log; no service manager is said plainly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "core/service_lifecycle/StartFailures.h"
#include "core/shared/SecretRedaction.h"
#include "support/AppHarness.h"
#include "support/RunningTask.h"

using namespace std::chrono_literals;
using namespace orvex;
using namespace orvex::testing;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// Health answer that counts as ready: the expected app name and ready as a JSON boolean. The tests
// that end with a loaded page depend on both fields, because an answer lacking either one would
// keep the run waiting.
const std::string healthy = R"({"app":"emro-durable-app","ready":true})";
using State = ServiceActivity::State;
using Exit = ServiceActivity::Exit;

// Begins each test with an enabled registration, an attached window and a healthy service. A test
// then changes what the fakes report and calls start(), so every override has to be in place
// before that call.
class ServiceRecoveryTest : public ::testing::Test {
  protected:
    ServiceRecoveryTest() {
        h.attachWindow();
        h.service.currentStatus = LoginItemStatus::enabled;
        h.session.respond = [](const HttpRequest&) { return FakeHttpClient::ok(healthy); };
    }

    // Runs one whole start on the harness loop and hands back the finished task, whose finishedAt
    // tells how long the run took. The hour is only a ceiling in loop time: the longest wait in
    // these tests ends at 24 s. The check is an EXPECT because an ASSERT cannot be used in a
    // function that returns a value.
    std::shared_ptr<RunningTask<void>> start() {
        auto running = startTask(h.loop, h.app->supervisor().startService());
        h.loop.runUntil([&] { return running->finished; }, 1h);
        EXPECT_TRUE(running->finished);
        return running;
    }

    // True after any page load, whatever its address. A test that cares which address was loaded
    // looks it up in the trace.
    bool loadedOrigin() const { return !h.interfaceBuilder.webView->loads.empty(); }

    AppHarness h;
};

// One combination of registration status and job state. startLine does two jobs: its text is the
// log line to look for, and its being empty is what marks the row as one where no start may
// happen.
struct DownRow {
    std::string name;
    LoginItemStatus status;
    State state;
    // The launcher log's line about starting it, or empty when it is left alone.
    std::string startLine;

    // GoogleTest finds this by argument lookup and prints the row's name in a failure instead of
    // the bytes of the struct.
    friend void PrintTo(const DownRow& row, std::ostream* out) { *out << row.name; }
};

class RegisteredButDown : public ServiceRecoveryTest,
                          public ::testing::WithParamInterface<DownRow> {};

TEST_P(RegisteredButDown, IsStartedBeforeTheHealthWaitOnlyWhenEnabledAndDown) {
    const auto& row = GetParam();
    h.service.currentStatus = row.status;
    // Takes the activity of a running service and replaces just its state, so the rows differ in
    // nothing else that the supervisor could react to.
    h.service.currentActivity = FakeLoginItemsService::running();
    h.service.currentActivity.state = row.state;
    // A stopped job is one the manager no longer has loaded, so the stopped rows skip this. With
    // the job loaded there, they would describe a different case.
    if (row.state != State::stopped) {
        h.loadBundledJob();  // a failed job still counts as loaded
    }
    start();

    const bool starts = !row.startLine.empty();
    EXPECT_EQ(h.service.startCalls, starts ? 1 : 0);
    EXPECT_EQ(std::ranges::count(h.logLines(), row.startLine), starts ? 1 : 0);
    if (starts) {
        const auto& events = h.trace.events;
        // std::ranges::find gives end() for a missing event. A missing start therefore fails this
        // comparison, while a missing load would pass it, which is why loadedOrigin() is checked
        // as well.
        EXPECT_LT(std::ranges::find(events, "service.start"),
                  std::ranges::find(events, "webView.load " + h.configuration->origin()));
    }
    EXPECT_TRUE(loadedOrigin());
    EXPECT_THAT(h.dialogs.alerts, IsEmpty());
}

// The five rows cover both down states and both up states of an enabled service, plus one that is
// not registered. The last argument turns each name into part of the test's name, so names must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    EveryCase, RegisteredButDown,
    ::testing::Values(
        DownRow{"enabledStoppedByTheUser", LoginItemStatus::enabled, State::stopped,
                "The background service was stopped; starting it."},
        DownRow{"enabledPastItsStartLimit", LoginItemStatus::enabled, State::failed,
                "The background service had failed; clearing its failed state and starting it."},
        DownRow{"enabledRunning", LoginItemStatus::enabled, State::running, ""},
        DownRow{"enabledStarting", LoginItemStatus::enabled, State::starting, ""},
        // Registration brings a job up itself.
        DownRow{"notRegisteredStopped", LoginItemStatus::notRegistered, State::stopped, ""}),
    [](const auto& row) { return row.param.name; });

// The user disabled the unit without stopping it, and it then crashed past its start limit:
// it stays loaded and failed, and only a new registration starts it again.
TEST_F(ServiceRecoveryTest, ALoadedJobThatIsNeitherRegisteredNorRunningIsRegisteredAgain) {
    h.service.currentStatus = LoginItemStatus::notRegistered;
    // Status and activity are set to disagree: no registration, yet a job that is loaded and
    // failed with status 1. Being loaded is not enough here to skip registration.
    h.service.currentActivity = {.state = State::failed, .lastExit = Exit{.value = 1}};
    h.loadBundledJob();
    start();
    EXPECT_EQ(h.service.registerCalls, 1);
    EXPECT_THAT(h.logLines(), Contains("The background service is not registered and has "
                                       "stopped; registering it again."));
    EXPECT_TRUE(loadedOrigin());
    EXPECT_THAT(h.dialogs.alerts, IsEmpty());

    // Once registered and running, a later run leaves it alone.
    h.forgetRecords();
    start();
    EXPECT_EQ(h.service.registerCalls, 1);
}

// Two accounts of the same failure compete: the start call returns "Job failed.", while the
// activity read afterwards holds exit status 127. The log must carry the second, since it says
// what happened to the program.
TEST_F(ServiceRecoveryTest, AStopThatEndsItsProgramAtOnceIsReportedByHowItEnded) {
    h.service.currentActivity = {.state = State::failed};
    h.service.startError = Error("systemd", 1, "Job failed.");
    // Changes the activity from within the start call. Before it the service is failed with no
    // exit recorded, so the 127 in the message can only come from a reading taken after the start.
    h.service.onStart = [&] {
        h.service.currentActivity = {.state = State::failed, .lastExit = Exit{.value = 127}};
    };
    start();
    EXPECT_THAT(h.logLines(),
                Contains("Background service startup failed: The background service stopped: it "
                         "exited with status 127. (com.quorlan.orvex error 13)"));
    // The stop is noticed before the health wait begins, so not even one request goes out.
    EXPECT_THAT(h.session.requests, IsEmpty());
}

// The manager could not set the program up (its log file cannot be opened): the start fails
// and the manager waits to try again, and the failure says why rather than the start's error.
TEST_F(ServiceRecoveryTest, AStartTheManagerCouldNotSetUpIsReportedByWhatItCouldNotSetUp) {
    h.service.currentActivity = {.state = State::stopped};
    h.service.startError = Error("systemd", 4, "Job failed. See \"journalctl\" for details.");
    h.service.onStart = [&] {
        // The state is starting, not failed, because the manager means to try again. What makes
        // this count as a stop is the setupFailure next to the exit status; its text ends up in
        // parentheses after "status 209".
        h.service.currentActivity = {
            .state = State::starting,
            .lastExit = Exit{.value = 209,
                             .setupFailure = "the service manager could not open its log file"}};
    };
    start();
    EXPECT_THAT(h.logLines(),
                Contains("Background service startup failed: The background service stopped: it "
                         "exited with status 209 (the service manager could not open its log "
                         "file). (com.quorlan.orvex error 13)"));
    EXPECT_THAT(h.session.requests, IsEmpty());
}

// A recorded exit does not by itself mean that the service is down. Here the status 1 belongs to
// an earlier end and the state is running, so the message must not speak of a stop and the start's
// own error is passed on unchanged.
TEST_F(ServiceRecoveryTest, AFailedStartOfARunningJobKeepsTheStartsOwnError) {
    h.service.currentActivity = {.state = State::stopped};
    h.service.startError = Error("systemd", 4, "Job failed.");
    h.service.onStart = [&] {
        h.service.currentActivity = {.state = State::running, .lastExit = Exit{.value = 1}};
    };
    start();
    EXPECT_THAT(h.logLines(),
                Contains("Background service startup failed: Job failed. (systemd error 4)"));
}

// Follows one failure from the health wait to the dialog and on through Retry. The service fails
// at the second health request; the run must then end without a third, show the end of the
// service's log with the token line replaced, and become ready once Retry is chosen.
TEST_F(ServiceRecoveryTest,
       AServiceThatStopsDuringTheWaitIsReportedAtOnceWithItsLogAndRetryRevivesIt) {
    std::filesystem::create_directories(h.configuration->serviceLog().parent_path());
    {
        // The inner block closes the stream, so these 31 lines are on disk before the token line
        // is appended through another stream below.
        std::ofstream log(h.configuration->serviceLog());
        for (int line = 1; line <= 30; ++line) {
            log << "line " << line << "\n";
        }
        log << "SyntaxError: Unexpected token\n";
    }
    // A log line holding the service's session token is left out of the dialog.
    const std::string token(43, 'k');
    std::filesystem::create_directories(h.configuration->stateDirectory());
    // The temporary stream is destroyed at the end of the statement, which writes and closes the
    // file. The token has to be stored here because this is how the log line that repeats it can
    // be recognized.
    std::ofstream(h.configuration->stateDirectory() / "session-token") << token << "\n";
    std::ofstream(h.configuration->serviceLog(), std::ios::app) << "token " << token << "\n";
    h.loadBundledJob();
    int asked = 0;
    h.session.respond = [&](const HttpRequest& request) {
        // Counts health requests alone, since other requests may pass through the same handler.
        // The first is refused with the service still up; during the second the service turns
        // failed, and that answer is refused too.
        if (request.url.ends_with("healthz") && ++asked == 2) {
            h.service.currentActivity = {
                .state = State::failed, .startLimitHit = true, .lastExit = Exit{.value = 1}};
        }
        return FakeHttpClient::refused();
    };
    const auto running = start();

    EXPECT_EQ(asked, 2) << "no health request after the service was seen failed";
    // The first request goes out at 0 ms and the second after one 400 ms pause. The run ends at
    // that moment, without the pause that would follow a plain refusal.
    EXPECT_EQ(running->finishedAt, 400ms);
    const std::string message =
        "The background service kept failing and was stopped: it exited with status 1.";
    EXPECT_THAT(h.logLines(), Contains("Background service startup failed: " + message +
                                       " (com.quorlan.orvex error 13)"));
    ASSERT_EQ(h.dialogs.alerts.size(), 1u);
    const auto& alert = h.dialogs.lastAlert();
    EXPECT_TRUE(alert.informativeText.starts_with(message + "\n\nSee "));
    ASSERT_TRUE(alert.details.has_value());
    EXPECT_EQ(alert.details->caption, h.configuration->serviceLog().string());
    EXPECT_TRUE(alert.details->text.starts_with("line 13\n")) << alert.details->text;
    EXPECT_TRUE(alert.details->text.ends_with("line 30\nSyntaxError: Unexpected token\n" +
                                              std::string(sessionTokenLineMarker) + "\n"))
        << alert.details->text;
    EXPECT_EQ(alert.details->text.find(token), std::string::npos);

    // The cause was mended; Retry clears the failed state and starts it again.
    h.session.respond = [](const HttpRequest&) { return FakeHttpClient::ok(healthy); };
    h.dialogs.answer(0);
    h.loop.runUntil([&] { return h.app->supervisor().isReady(); }, 1h);
    // One start over both runs: the first found the service up and had no reason to start it, so
    // the single call is the one made after Retry.
    EXPECT_EQ(h.service.startCalls, 1);
    EXPECT_TRUE(loadedOrigin());
}

TEST_F(ServiceRecoveryTest, AServiceThatStopsBecauseItsPortIsTakenNamesTheHolder) {
    h.loadBundledJob();
    h.portInspector.holders[h.configuration->port()] = PortHolder{
        .process = PortHolder::Process{
            .pid = 55, .name = "python3", .executable = "/usr/bin/python3", .arguments = {}}};
    // The service is already failed when the first refusal comes back, so the run ends with that
    // request. The holder is looked up under the configured port, which is why the fake inspector
    // is keyed by it.
    h.session.respond = [&](const HttpRequest&) {
        h.service.currentActivity = {.state = State::failed, .lastExit = Exit{.value = 1}};
        return FakeHttpClient::refused();
    };
    start();
    ASSERT_EQ(h.dialogs.alerts.size(), 1u);
    EXPECT_TRUE(h.dialogs.lastAlert().informativeText.starts_with(
        "The background service stopped: it exited with status 1. The port it needs, " +
        std::to_string(h.configuration->port()) + ", is held by python3 (pid 55).\n\n"))
        << h.dialogs.lastAlert().informativeText;
}

// A refused request ends the wait early only if the service is known to have stopped. One that is
// still starting, or whose activity cannot be read, might yet come up, so both cases use all the
// attempts.
TEST_F(ServiceRecoveryTest, AServiceStillStartingOrThatCannotBeAskedKeepsTheFullWait) {
    for (const bool readFails : {false, true}) {
        SCOPED_TRACE(readFails);
        AppHarness fresh;
        fresh.attachWindow();
        fresh.service.currentStatus = LoginItemStatus::enabled;
        fresh.loadBundledJob();
        fresh.service.currentActivity = {.state = State::starting};
        if (readFails) {
            fresh.service.activityError = Error("systemd", 1, "Connection timed out.");
        }
        fresh.session.respond = [](const HttpRequest&) { return FakeHttpClient::refused(); };
        auto running = startTask(fresh.loop, fresh.app->supervisor().startService());
        fresh.loop.runUntil([&] { return running->finished; }, 1h);
        // Sixty attempts, each followed by a 0.4 s pause, make 24 s. The run then fails with error
        // 8, not with the 13 of a stopped service, and the dialog has no log excerpt.
        EXPECT_EQ(running->finishedAt, 24s);
        EXPECT_THAT(fresh.logLines(), Contains(HasSubstr("(com.quorlan.orvex error 8)")));
        EXPECT_FALSE(fresh.dialogs.lastAlert().details.has_value());
    }
}

TEST_F(ServiceRecoveryTest, WithoutAServiceManagerTheRunSaysSoAndTouchesNothing) {
    h.service.available = false;
    start();
    EXPECT_THAT(h.launchd.commands, IsEmpty());
    EXPECT_EQ(h.service.registerCalls, 0);
    // Not even the registration status may be read: the missing manager has to be noticed before
    // anything else is asked or changed.
    EXPECT_EQ(h.service.statusReads, 0);
    ASSERT_EQ(h.dialogs.alerts.size(), 1u);
    EXPECT_THAT(h.dialogs.lastAlert().informativeText,
                HasSubstr("none is running for this account"));
    EXPECT_THAT(h.dialogs.lastAlert().informativeText, HasSubstr("loginctl enable-linger"));
}

// Checks the wording on its own, with no harness or loop. The message grows in parts: that the
// service stopped or kept failing, then how the program ended if that is known, then who holds the
// port if anyone does.
TEST(ServiceStoppedMessage, SaysHowTheProgramEndedAndWhoHoldsItsPort) {
    // Plain fields (no exit: value -1; no holder: empty), which GCC 12 reads without false
    // alarms about the optional members.
    struct Case {
        State state;
        bool startLimitHit;
        Exit::Kind kind;
        int value;
        std::string signalName;
        std::string holder;
        std::string message;
        // Has a default so that rows without a setup failure can leave it out.
        std::string setupFailure = {};
    };
    const std::vector<Case> cases = {
        {State::stopped, false, Exit::Kind::exited, -1, "", "", "The background service stopped."},
        {State::failed, false, Exit::Kind::exited, 2, "", "",
         "The background service stopped: it exited with status 2."},
        {State::failed, false, Exit::Kind::killed, 9, "SIGKILL", "",
         "The background service stopped: it was ended by signal 9 (SIGKILL)."},
        {State::failed, true, Exit::Kind::dumpedCore, 11, "SIGSEGV", "",
         "The background service kept failing and was stopped: it crashed with signal 11 "
         "(SIGSEGV)."},
        {State::failed, false, Exit::Kind::exited, 1, "", "python3 (pid 55)",
         "The background service stopped: it exited with status 1. The port it needs, 4790, is "
         "held by python3 (pid 55)."},
        {State::failed, true, Exit::Kind::exited, 209, "", "",
         "The background service kept failing and was stopped: it exited with status 209 (the "
         "service manager could not open its log file).",
         "the service manager could not open its log file"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.message);
        ServiceActivity activity{.state = row.state, .startLimitHit = row.startLimitHit};
        // A value of -1 leaves lastExit unset, which gives the bare "The background service
        // stopped." of the first row. Status 0 would still count as an exit.
        if (row.value >= 0) {
            activity.lastExit = Exit{.kind = row.kind,
                                     .value = row.value,
                                     .signalName = row.signalName,
                                     .setupFailure = row.setupFailure};
        }
        const auto holder = row.holder.empty() ? std::nullopt : std::optional(row.holder);
        // The port is passed in every case but is named in the message only when there is a
        // holder, as the fifth row shows.
        const Error error = serviceStoppedError(activity, 4790, holder);
        EXPECT_EQ(error.message(), row.message);
        EXPECT_TRUE(error.is(domains::orvex, startFailures::serviceStoppedCode));
    }
}

}  // namespace
