/*
 * Runs the supervisor's start sequence against fakes of launchd, the registration service, the
 * HTTP client, the web view and the dialogs, and checks what it does and in which order. A test
 * sets up the fakes, lets start() drive the loop until the run ends, then compares log lines,
 * commands, recorded events and alerts. A run looks at the loaded job, registers the service if
 * needed, polls its health and loads the page. The takeover tests add an older service, which is
 * stopped early while its definition stays on disk until health is reached, so that a failed run
 * can bring it back.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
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
using ::testing::Not;

namespace {

// Targets name a job together with the current user's domain and appear in launchctl command
// lines. The labels below are the bare names, used as keys into the jobs the fake has loaded.
const std::string bundled = ServiceJobs::bundledTarget(::getuid());
const std::string legacy = ServiceJobs::legacyTarget(::getuid());
const std::string bundledLabel = "com.quorlan.orvex.service";
const std::string legacyLabel = "local.emro-durable-app";
// The version is an extra field that readiness does not depend on. The health tests also wrap this
// body in an array or send it with another status to show that a good body alone is not enough.
const std::string healthy = R"({"app":"emro-durable-app","ready":true,"version":"1.0"})";

// Logged only after the old definition has really been deleted. Runs that keep the file log a
// different line, so this one also tells the two outcomes apart.
const std::string replacedLine =
    "Replaced local.emro-durable-app after the bundled service became healthy; workspace data "
    "and configuration were retained.";
const std::string restoredLine =
    "Restored local.emro-durable-app while registration is unavailable.";
const std::string staleLine =
    "Replacing a loaded Orvex service from another or unrecognized bundle.";
// Message of error 8, which ends a run whose health attempts are used up. The log adds the error's
// domain and number to it, while the dialog starts with the bare text.
const std::string notReady = "The background service did not become ready.";

// What the start sequence decided, each in a line of its own.
const std::string foundCurrent = "Found the background service loaded from this copy of Orvex.";
const std::string foundNone = "Found no background service loaded.";
const std::string stoppedStale = "Stopped the background service of the other bundle.";
const std::string registered =
    "Registered the background service with the user's service manager.";
// The loop's clock moves only through pauses and explicit advances, so a healthy first answer
// takes exactly 0.0 s.
const std::string answeredAtOnce =
    "The background service answered its health check after 0.0 s.";

// Splits the log in two: log() drops the lines recognized here and decisions() keeps just those.
// The last two kinds contain a duration and are matched by their beginning. A new decision line
// has to be added here, or it will turn up in log() and break the tests that list its lines
// exactly.
bool isDecision(const std::string& line) {
    return line == foundCurrent || line == foundNone || line == stoppedStale ||
           line == registered || line.starts_with("The background service answered its health") ||
           line.starts_with("Loaded the service's page in ");
}

// Begins with a window and a healthy answer to every request, and leaves the registration status
// and the loaded jobs as the harness sets them. An untouched fixture is therefore a fresh install,
// which has to register the service.
class StartServiceTest : public ::testing::Test {
  protected:
    // The options go to the harness when it is built, so a derived fixture has to pass them
    // through here and cannot set them in its own body.
    explicit StartServiceTest(AppHarness::Options options = {}) : h(options) {
        h.attachWindow();
        answerHealth(healthy);
    }

    // Gives every request the same answer, whatever its address, so the badge polls after the page
    // load get it too. Body and status are captured by value because the handler runs after this
    // function has returned.
    void answerHealth(const std::string& body, int status = 200) {
        h.session.respond = [body, status](const HttpRequest&) {
            return FakeHttpClient::status(status, body);
        };
    }

    // Drives one run to its end and returns the task, so a test can read when it finished. Log,
    // commands and events pile up over several calls, so a test with two runs must clear them or
    // allow for both.
    std::shared_ptr<RunningTask<void>> start() {
        auto running = startTask(h.loop, h.app->supervisor().startService());
        h.loop.runUntil([&] { return running->finished; }, 1h);
        EXPECT_TRUE(running->finished);
        return running;
    }

    // A notification asking for `path` clicked while the service is down: the page waits for
    // the start the click begins, which runs to its end.
    void startForClickedPage(const std::string& path) {
        h.app->didReceiveNotificationResponse({true, {{"localPath", path}}}, [] {});
        // Lets the click begin its start first. Without this the wait below could find that
        // nothing is starting yet and return before the run had begun.
        h.loop.runUntilIdle();
        EXPECT_TRUE(h.loop.runUntil([&] { return !h.app->supervisor().isStarting(); }, 1h));
    }

    // Pairs requests and requestTimes by index and keeps the health requests, because badge polls
    // are recorded in the same lists. The origin ends in a slash, so "healthz" is added without
    // one.
    std::vector<Duration> healthRequestTimes() const {
        std::vector<Duration> times;
        for (std::size_t index = 0; index < h.session.requests.size(); ++index) {
            if (h.session.requests[index].url == h.configuration->origin() + "healthz") {
                times.push_back(h.session.requestTimes[index]);
            }
        }
        return times;
    }

    // Compares the whole list of loads, so it fails for a second load or another address as well
    // as for no load at all.
    bool loadedOrigin() const {
        return h.interfaceBuilder.webView->loads ==
               std::vector<FakeWebView::Load>{{h.configuration->origin(), 60s}};
    }

    // The log without the lines that say what the start sequence decided.
    std::vector<std::string> log() const {
        auto lines = h.logLines();
        std::erase_if(lines, isDecision);
        return lines;
    }
    // Only those lines.
    std::vector<std::string> decisions() const {
        auto lines = h.logLines();
        std::erase_if(lines, [](const std::string& line) { return !isDecision(line); });
        return lines;
    }

    AppHarness h;
};

// The same fixture with the replacement of the older service turned on. Each test decides whether
// the old definition exists, whether its job is loaded, or both, because a run treats these cases
// differently.
class TakeoverTest : public StartServiceTest {
  protected:
    TakeoverTest() : StartServiceTest({.replacesLegacyService = true}) {}
};

TEST_F(StartServiceTest, AHealthyRunLoadsTheOriginAndLeavesTheApplicationReady) {
    h.service.currentStatus = LoginItemStatus::enabled;
    h.loadBundledJob();
    const auto running = start();

    EXPECT_TRUE(h.app->supervisor().isReady());
    EXPECT_FALSE(h.app->supervisor().isStarting());
    EXPECT_TRUE(loadedOrigin());
    EXPECT_EQ(running->finishedAt, 0ms) << "a healthy first answer means no pause at all";
    EXPECT_TRUE(h.interfaceBuilder.spinner->visible) << "the page load hides it, not the run";
    EXPECT_EQ(h.interfaceBuilder.spinner->showCalls, 1);
    // The number is the registration status as an integer: 1 is enabled, 2 is awaiting approval
    // and 0 appears where the service is still not registered.
    EXPECT_THAT(log(), ElementsAre("SMAppService status=1"));
    EXPECT_THAT(h.dialogs.alerts, IsEmpty());
    EXPECT_EQ(h.session.requests.at(0).method, "GET");
    // An ASSERT, because the next line would read past the end of the list if the second request
    // were missing.
    ASSERT_GE(h.session.requests.size(), 2u) << "the first badge poll follows the page load";
    EXPECT_EQ(h.session.requests[1].url, h.configuration->origin() + "api/native/badge");
}

// Holds a first run in its health wait and calls startService() again. The second call must finish
// at once and add no command, log line, request or spinner call, and the first run must still be
// able to complete afterwards.
TEST_F(StartServiceTest, ACallDuringARunHasNoEffectAtAll) {
    h.service.currentStatus = LoginItemStatus::enabled;
    h.loadBundledJob();
    // With no handler a request stays in the pending list until the test answers it, which keeps
    // the first run in the middle of its wait.
    h.session.respond = {};  // the health request stays unanswered
    const auto first = startTask(h.loop, h.app->supervisor().startService());
    h.loop.runUntilIdle();
    ASSERT_TRUE(h.app->supervisor().isStarting());
    const auto commands = h.launchd.commands.size();
    const auto logged = log().size();

    const auto second = startTask(h.loop, h.app->supervisor().startService());
    h.loop.runUntilIdle();
    EXPECT_TRUE(second->finished);
    EXPECT_EQ(h.interfaceBuilder.spinner->showCalls, 1);
    EXPECT_EQ(h.launchd.commands.size(), commands);
    EXPECT_EQ(log().size(), logged);
    EXPECT_EQ(h.session.requests.size(), 1u);

    h.session.answerNext(FakeHttpClient::ok(healthy));
    h.loop.runUntilIdle();
    // The first polls after health fail quietly.
    while (!first->finished && !h.session.pending.empty()) {
        // Refuses the polls one by one until the first run has ended. The loop also stops when
        // nothing is pending, so a run that never ends fails the check below instead of hanging
        // the test.
        h.session.answerNext(FakeHttpClient::refused());
        h.loop.runUntilIdle();
    }
    EXPECT_TRUE(first->finished);
    EXPECT_TRUE(h.app->supervisor().isReady());
}

// One row of the decision table. A single flag covers both the port wait and the registration
// because the two go together: the port has to be free before a newly registered service can use
// it.
struct TableRow {
    std::string name;
    LoginItemStatus status;
    BundledServiceState state;
    bool awaitsPortAndRegisters;
    std::vector<std::string> decisions;

    friend void PrintTo(const TableRow& row, std::ostream* out) { *out << row.name; }
};

class StatusAndJobTable : public StartServiceTest,
                          public ::testing::WithParamInterface<TableRow> {};

TEST_P(StatusAndJobTable, DecidesPortWaitAndRegistrationThenReachesHealth) {
    const auto& row = GetParam();
    h.service.currentStatus = row.status;
    if (row.state == BundledServiceState::current) {
        h.loadBundledJob();
    } else if (row.state == BundledServiceState::stale) {
        // The label is the bundled service's own but the job text describes another bundle, which
        // is what makes the job stale. An unloaded row takes neither branch and leaves launchd
        // empty.
        h.launchd.loaded[bundledLabel] = FakeLaunchd::otherBundleJobText();
    }
    start();

    EXPECT_EQ(h.portChecks, row.awaitsPortAndRegisters ? 1 : 0);
    EXPECT_EQ(h.service.registerCalls, row.awaitsPortAndRegisters ? 1 : 0);
    const bool stale = row.state == BundledServiceState::stale;
    EXPECT_EQ(std::ranges::count(log(), staleLine), stale ? 1 : 0);
    if (stale) {
        // The stale job is gone, unregistered or booted out, before the agent is registered
        // anew.
        const auto& events = h.trace.events;
        // Accepts either way of removing the stale job, since the status decides which is used. A
        // service that is not registered cannot be unregistered, so that row expects no unregister
        // call and relies on bootout.
        const auto removal = std::ranges::find_if(events, [](const std::string& event) {
            return event == "service.unregister" || event == "launchctl bootout " + bundled;
        });
        const auto registration = std::ranges::find(events, "service.register");
        // If no removal was recorded, find_if returns end() and the comparison fails, so this
        // proves that the removal happened as well as that it came first.
        EXPECT_LT(removal, registration);
        EXPECT_EQ(h.service.unregisterCalls, row.status == LoginItemStatus::notRegistered ? 0 : 1);
    }
    // A successful registration leaves the service enabled, hence 1. Without one the status is
    // logged as it was: requiresApprovalCurrent expects 2 although the run goes on to health.
    const int statusAfter = row.awaitsPortAndRegisters ? 1 : static_cast<int>(row.status);
    EXPECT_EQ(log().back(), "SMAppService status=" + std::to_string(statusAfter));
    EXPECT_EQ(decisions(), row.decisions);
    EXPECT_TRUE(loadedOrigin());
    EXPECT_THAT(h.dialogs.alerts, IsEmpty());
}

// In these rows a current job is kept whatever the status says, and a stale one is replaced
// whatever the status says. The status decides only when nothing is loaded: enabled goes straight
// to health, the others wait for the port and register.
INSTANTIATE_TEST_SUITE_P(
    EveryRow, StatusAndJobTable,
    ::testing::Values(
        TableRow{"enabledCurrent", LoginItemStatus::enabled, BundledServiceState::current, false,
                 {foundCurrent, answeredAtOnce}},
        TableRow{"enabledUnloaded", LoginItemStatus::enabled, BundledServiceState::unloaded, false,
                 {foundNone, answeredAtOnce}},
        TableRow{"enabledStale", LoginItemStatus::enabled, BundledServiceState::stale, true,
                 {stoppedStale, registered, answeredAtOnce}},
        TableRow{"notRegisteredStale", LoginItemStatus::notRegistered, BundledServiceState::stale,
                 true, {stoppedStale, registered, answeredAtOnce}},
        TableRow{"requiresApprovalStale", LoginItemStatus::requiresApproval,
                 BundledServiceState::stale, true, {stoppedStale, registered, answeredAtOnce}},
        TableRow{"notRegisteredUnloaded", LoginItemStatus::notRegistered,
                 BundledServiceState::unloaded, true, {foundNone, registered, answeredAtOnce}},
        TableRow{"requiresApprovalUnloaded", LoginItemStatus::requiresApproval,
                 BundledServiceState::unloaded, true, {foundNone, registered, answeredAtOnce}},
        TableRow{"notFoundUnloaded", LoginItemStatus::notFound, BundledServiceState::unloaded,
                 true, {foundNone, registered, answeredAtOnce}},
        TableRow{"notRegisteredCurrent", LoginItemStatus::notRegistered,
                 BundledServiceState::current, false, {foundCurrent, answeredAtOnce}},
        TableRow{"notFoundCurrent", LoginItemStatus::notFound, BundledServiceState::current, false,
                 {foundCurrent, answeredAtOnce}},
        TableRow{"requiresApprovalCurrent", LoginItemStatus::requiresApproval,
                 BundledServiceState::current, false, {foundCurrent, answeredAtOnce}}),
    [](const auto& row) { return row.param.name; });

TEST_F(StartServiceTest, TheFirstRunOfAFreshInstallRunsTheseCommandsInOrder) {
    start();
    // What the first polls do afterwards is theirs.
    const std::vector<std::string> beginning(
        h.trace.events.begin(),
        h.trace.events.begin() + std::min<std::ptrdiff_t>(4, std::ssize(h.trace.events)));
    // Looks at the first four events only, after limiting the range to the number recorded. The
    // health request between registration and page load leaves no event of its own, so the two
    // stand next to each other.
    EXPECT_THAT(beginning,
                ElementsAre("spinner.show", "launchctl print " + bundled, "service.register",
                            "webView.load " + h.configuration->origin()));

    // The log says so, and how long the page took once the service answered.
    h.loop.advance(1460ms);
    // The page finishes 1.46 s after its load began, logged as 1.5 s. The second call stands for a
    // later navigation, which must not add another line.
    h.app->didFinishNavigation();
    h.app->didFinishNavigation();
    EXPECT_THAT(decisions(), ElementsAre(foundNone, registered, answeredAtOnce,
                                         "Loaded the service's page in 1.5 s."))
        << "the start's load once, not every navigation after it";
}

TEST_F(StartServiceTest, TheLogSaysHowLongTheHealthCheckTook) {
    h.service.currentStatus = LoginItemStatus::enabled;
    h.loadBundledJob();
    h.session.respond = {};
    const auto running = startTask(h.loop, h.app->supervisor().startService());
    h.loop.runUntilIdle();
    // Two refusals, each followed by the 0.4-s pause, then a healthy answer.
    for (int refusal = 0; refusal < 2; ++refusal) {
        // Each pass refuses the waiting request and runs the loop until the next one is pending.
        // The limit of 1 s leaves room for the 0.4 s pause, and two passes give the 0.8 s in the
        // log.
        h.session.answerNext(FakeHttpClient::refused());
        h.loop.runUntil([&] { return !h.session.pending.empty(); }, 1s);
    }
    // Sets the answer for requests still to come, such as the badge polls. The request already
    // pending is not affected by it and is answered by the next line.
    answerHealth(healthy);
    h.session.answerNext(FakeHttpClient::ok(healthy));
    EXPECT_TRUE(h.loop.runUntil([&] { return !h.app->supervisor().isStarting(); }, 1h));
    EXPECT_THAT(decisions(),
                ElementsAre(foundCurrent,
                            "The background service answered its health check after 0.8 s."));
}

// Registration fails, but the status read afterwards says that approval is needed. That turns the
// failure into a question for the user: the log still has the error, yet no startup failure is
// logged and health is not asked for.
TEST_F(StartServiceTest, RegistrationEndingInApprovalShowsTheApprovalAlert) {
    h.service.registerError = Error("systemd", 1, "Unit is masked.");
    h.service.statusAfterFailedRegister = LoginItemStatus::requiresApproval;
    const auto running = start();

    EXPECT_THAT(log(), ElementsAre("SMAppService registration failed: Unit is masked. (systemd "
                                   "error 1); status=2",
                                   "SMAppService status=2"));
    ASSERT_EQ(h.dialogs.alerts.size(), 1u);
    const auto& alert = h.dialogs.lastAlert();
    EXPECT_EQ(alert.messageText, "Allow Orvex to run in the background");
    EXPECT_THAT(alert.buttons, ElementsAre("Open Settings", "Cancel"));
    EXPECT_EQ(alert.presentation, AlertRequest::Presentation::sheet);
    EXPECT_FALSE(h.app->supervisor().isStarting())
        << "cleared once the sheet is up, not when it is answered";
    EXPECT_FALSE(h.interfaceBuilder.spinner->visible);
    EXPECT_FALSE(h.app->supervisor().isReady());
    EXPECT_THAT(h.session.requests, IsEmpty());
}

// The approval sheet leads to the error dialog whichever button is pressed, because opening the
// settings does not yet enable anything. Only the first button opens them. Each pass needs a new
// harness, since an answered alert cannot be answered again.
TEST_F(StartServiceTest, EitherAnswerToTheApprovalAlertLeadsToTheServiceErrorDialog) {
    for (const int button : {0, 1}) {
        SCOPED_TRACE(button);
        AppHarness fresh;
        fresh.attachWindow();
        fresh.service.registerError = Error("systemd", 1, "Unit is masked.");
        fresh.service.statusAfterFailedRegister = LoginItemStatus::requiresApproval;
        auto running = startTask(fresh.loop, fresh.app->supervisor().startService());
        fresh.loop.runUntilIdle();

        fresh.dialogs.answer(button);
        EXPECT_EQ(fresh.service.openSettingsCalls, button == 0 ? 1 : 0);
        ASSERT_EQ(fresh.dialogs.alerts.size(), 2u);
        EXPECT_EQ(fresh.dialogs.lastAlert().messageText, "Orvex could not start");
        EXPECT_TRUE(fresh.dialogs.lastAlert().informativeText.starts_with(
            "Enable the Orvex background service, then retry.\n\nSee "));
    }
}

TEST_F(StartServiceTest, ApprovalPendingButTheJobAlreadyCurrentGoesOnToHealth) {
    h.service.registerError = Error("systemd", 1, "Unit is masked.");
    h.service.statusAfterFailedRegister = LoginItemStatus::requiresApproval;
    // The job becomes loaded during the very call that reports an error. A loaded job from this
    // copy outweighs the pending approval, so the run goes on without an alert.
    h.service.onRegister = [&] { h.loadBundledJob(); };
    start();
    EXPECT_THAT(h.dialogs.alerts, IsEmpty());
    EXPECT_TRUE(loadedOrigin());
}

// Unlike the approval case, the status after the failure gives no way forward, so the registration
// error ends the run. The log's description adds the domain and number, as in "Unit file is
// invalid. (systemd error 2)", while the dialog opens with the message alone.
TEST_F(StartServiceTest, ARefusedRegistrationIsTheRunsFailure) {
    const Error refused("systemd", 2, "Unit file is invalid.");
    h.service.registerError = refused;
    start();
    EXPECT_THAT(log(), ElementsAre("SMAppService registration failed: " + refused.description() +
                                       "; status=0",
                                   "Background service startup failed: " + refused.description(),
                                   "Unit file is invalid."));
    ASSERT_EQ(h.dialogs.alerts.size(), 1u);
    EXPECT_TRUE(h.dialogs.lastAlert().informativeText.starts_with("Unit file is invalid.\n\n"));
    EXPECT_FALSE(h.app->supervisor().isStarting());
}

TEST_F(StartServiceTest, AnAgentThatIsNeitherEnabledNorLoadedIsError3) {
    // The registration call itself succeeds, but the status read afterwards is notFound and no job
    // is loaded. The run must go by that state and stop before the health wait.
    h.service.statusAfterRegister = LoginItemStatus::notFound;
    start();
    EXPECT_THAT(log(), Contains("Background service startup failed: The background service is "
                                "not registered. (com.quorlan.orvex error 3)"));
    EXPECT_THAT(h.session.requests, IsEmpty());
    EXPECT_EQ(h.dialogs.alerts.size(), 1u);
}

TEST_F(StartServiceTest, HealthIsAskedSixtyTimesFourTenthsApartThenError8) {
    // Each answer has a single defect. The two with another status carry the healthy body, so the
    // status alone rules them out, and "true" as a string shows that ready has to be a boolean.
    const std::vector<std::pair<std::string, Outcome<HttpResponse>>> unhealthy = {
        {"another app", FakeHttpClient::ok(R"({"app":"other","ready":true})")},
        {"not ready", FakeHttpClient::ok(R"({"app":"emro-durable-app","ready":false})")},
        {"ready as a string", FakeHttpClient::ok(R"({"app":"emro-durable-app","ready":"true"})")},
        {"status 500", FakeHttpClient::status(500, healthy)},
        {"status 204", FakeHttpClient::status(204, healthy)},
        {"an array", FakeHttpClient::ok("[" + healthy + "]")},
        {"refused", FakeHttpClient::refused()},
    };
    for (const auto& [name, answer] : unhealthy) {
        SCOPED_TRACE(name);
        AppHarness fresh;
        fresh.attachWindow();
        fresh.service.currentStatus = LoginItemStatus::enabled;
        fresh.loadBundledJob();
        fresh.session.respond = [answer](const HttpRequest&) { return answer; };
        auto running = startTask(fresh.loop, fresh.app->supervisor().startService());
        fresh.loop.runUntil([&] { return running->finished; }, 1h);

        // Has to be exactly sixty before the loop below may index the times. All of them are
        // health requests, since a run that fails loads no page and so starts no badge polls.
        ASSERT_EQ(fresh.session.requestTimes.size(), 60u);
        for (std::size_t attempt = 0; attempt < 60; ++attempt) {
            EXPECT_EQ(fresh.session.requestTimes[attempt], attempt * 400ms);
        }
        // The sixtieth request goes out at 59 × 0.4 = 23.6 s, and the pause after it brings the
        // end to 24 s.
        EXPECT_EQ(running->finishedAt, 24s) << "the sixtieth attempt's pause comes first";
        EXPECT_THAT(fresh.logLines(), Contains("Background service startup failed: " + notReady +
                                               " (com.quorlan.orvex error 8)"));
        ASSERT_EQ(fresh.dialogs.alerts.size(), 1u);
        EXPECT_TRUE(fresh.dialogs.lastAlert().informativeText.starts_with(notReady + "\n\n"));
        EXPECT_FALSE(fresh.app->supervisor().isReady());
        EXPECT_THAT(fresh.interfaceBuilder.webView->loads, IsEmpty());
    }
}

TEST_F(StartServiceTest, AHealthyAnswerAfterFailuresEndsTheWait) {
    h.service.currentStatus = LoginItemStatus::enabled;
    h.loadBundledJob();
    int asked = 0;
    h.session.respond = [&](const HttpRequest&) {
        // Refuses the requests at 0 and 400 ms and accepts the third at 800 ms. No pause follows a
        // healthy answer, so the run ends at that same moment.
        return ++asked < 3 ? FakeHttpClient::refused() : FakeHttpClient::ok(healthy);
    };
    const auto running = start();
    EXPECT_THAT(healthRequestTimes(), ElementsAre(0ms, 400ms, 800ms));
    EXPECT_EQ(running->finishedAt, 800ms);
    EXPECT_TRUE(loadedOrigin());
}

TEST_F(StartServiceTest, APendingPageIsLoadedInsteadOfTheOriginAndThenForgotten) {
    // The origin already ends in a slash and the clicked path begins with one, so the expected
    // address joins them with a single slash.
    const std::string page = h.configuration->origin() + "?item=42";
    startForClickedPage("/?item=42");
    EXPECT_EQ(h.interfaceBuilder.webView->loads, (std::vector<FakeWebView::Load>{{page, 60s}}));
    EXPECT_FALSE(h.app->supervisor().pendingPage());
}

TEST_F(StartServiceTest, AFailedRunKeepsThePendingPage) {
    const std::string page = h.configuration->origin() + "?item=42";
    // launchctl itself cannot be started, so the run fails at its first command, well before any
    // page load. The clicked page must survive this, so that a later successful run can still open
    // it.
    h.launchd.startError = posixError(ENOENT);
    startForClickedPage("/?item=42");
    EXPECT_EQ(h.app->supervisor().pendingPage(), page);
    ASSERT_EQ(h.dialogs.alerts.size(), 1u);
    EXPECT_TRUE(
        h.dialogs.lastAlert().informativeText.starts_with(posixError(ENOENT).message() + "\n\n"));
}

TEST_F(StartServiceTest, WithoutATakeoverTheLegacyDefinitionIsNeverTouched) {
    h.writeLegacyPlist();
    h.loadLegacyJob();
    start();
    EXPECT_TRUE(std::filesystem::exists(h.legacyPlist()));
    // Checks every command, not just bootout: without the takeover option even asking launchd
    // about the old service would be wrong.
    for (const auto& line : h.launchd.commandLines()) {
        EXPECT_EQ(line.find(legacyLabel), std::string::npos) << line;
    }
    EXPECT_TRUE(loadedOrigin());
}

// Follows a complete takeover. The old job has to go first, because both services cannot hold the
// port, but its definition must outlast the health wait, since a rollback would load the old
// service from it.
TEST_F(TakeoverTest, TheLoadedLegacyServiceIsStoppedAndItsDefinitionDeletedOnlyAfterHealth) {
    h.writeLegacyPlist();
    h.loadLegacyJob();
    std::vector<bool> definitionAtHealthRequests;
    int asked = 0;
    h.session.respond = [&](const HttpRequest& request) {
        if (!request.url.ends_with("/healthz")) {
            return FakeHttpClient::refused();
        }
        // Notes at each health request whether the definition is still there. The first request is
        // refused and the second is healthy, so two entries of true show that it survives a failed
        // attempt and is still present when the healthy answer is given.
        definitionAtHealthRequests.push_back(std::filesystem::exists(h.legacyPlist()));
        return ++asked < 2 ? FakeHttpClient::refused() : FakeHttpClient::ok(healthy);
    };
    start();

    EXPECT_THAT(h.launchd.commandLines(),
                ElementsAre("print " + legacy,
                            // The bundled service is stopped first: nothing is registered or
                            // loaded, so this only makes sure.
                            "print " + bundled, "print " + bundled,
                            // Stopping the legacy service.
                            "print " + legacy, "bootout " + legacy,
                            // Classifying.
                            "print " + bundled));
    EXPECT_THAT(definitionAtHealthRequests, ElementsAre(true, true));
    EXPECT_FALSE(std::filesystem::exists(h.legacyPlist()));
    EXPECT_EQ(h.portChecks, 1);
    EXPECT_THAT(log(), ElementsAre("SMAppService status=1", replacedLine));
    EXPECT_TRUE(loadedOrigin());
    EXPECT_FALSE(h.launchd.loaded.contains(legacyLabel));
}

TEST_F(TakeoverTest, ADefinitionWhoseJobIsNotLoadedIsDeletedOnceHealthy) {
    h.writeLegacyPlist();
    start();
    // No bootout of the old job, since it is not loaded. Its definition is still replaced: left in
    // place, the old service could be loaded from it again.
    EXPECT_THAT(h.launchd.commandLines(),
                ElementsAre("print " + legacy, "print " + legacy, "print " + bundled));
    EXPECT_FALSE(std::filesystem::exists(h.legacyPlist()));
    EXPECT_THAT(log(), ElementsAre("SMAppService status=1", replacedLine));
}

// With no definition on disk, a stopped old service could not be loaded again, so the run leaves
// it running and fails. The bundled service is stopped instead, which keeps the two from running
// side by side, and no rollback is attempted because nothing was taken away.
TEST_F(TakeoverTest, ALegacyJobWithoutItsDefinitionStopsTheBundledServiceThenFailsWithError7) {
    h.loadLegacyJob();
    h.service.currentStatus = LoginItemStatus::enabled;
    h.loadBundledJob();
    start();
    EXPECT_EQ(h.service.unregisterCalls, 1);
    EXPECT_TRUE(h.launchd.loaded.contains(legacyLabel)) << "the legacy service keeps running";
    EXPECT_THAT(h.launchd.commandLines(),
                Not(Contains("bootstrap " + ServiceJobs::userDomain(::getuid()) + " " +
                             h.legacyPlist().string())));
    ASSERT_EQ(h.dialogs.alerts.size(), 1u);
    EXPECT_TRUE(h.dialogs.lastAlert().informativeText.starts_with(
        "The previous service is running without its configuration."));
    EXPECT_THAT(log(), Not(Contains(restoredLine)));
}

TEST_F(TakeoverTest, ALegacyDefinitionWithAnotherLabelIsError4AndLeavesTheLegacyServiceAlone) {
    // The file is at the expected path, but its label belongs to something else. It is therefore
    // treated as foreign: neither the file nor the loaded job may be touched.
    h.writeLegacyPlist(PropertyList::Dictionary{{"Label", "local.other"}});
    h.loadLegacyJob();
    start();
    EXPECT_TRUE(h.launchd.loaded.contains(legacyLabel));
    EXPECT_TRUE(std::filesystem::exists(h.legacyPlist()));
    EXPECT_THAT(h.launchd.commandLines(), Not(Contains("bootout " + legacy)));
    EXPECT_TRUE(h.dialogs.lastAlert().informativeText.starts_with(
        "The previous service configuration is not recognized. It was left untouched."));
}

TEST_F(TakeoverTest, ANeverHealthyServiceIsRolledBackToTheLegacyService) {
    h.writeLegacyPlist();
    h.loadLegacyJob();
    answerHealth("{}", 503);
    start();

    const auto lines = h.launchd.commandLines();
    ASSERT_GE(lines.size(), 4u);
    // Stop what was registered, wait for the port, load the legacy service again.
    EXPECT_EQ(h.service.unregisterCalls, 1);
    // The bootstrap must be the last command. Loading the old service before the bundled one is
    // stopped and the port is free would leave both competing for it.
    EXPECT_EQ(lines.back(), "bootstrap " + ServiceJobs::userDomain(::getuid()) + " " +
                                h.legacyPlist().string());
    EXPECT_TRUE(h.launchd.loaded.contains(legacyLabel));
    EXPECT_FALSE(h.launchd.loaded.contains(bundledLabel));
    // One port wait before the bundled service is registered and one in the rollback, before the
    // old service is loaded again.
    EXPECT_EQ(h.portChecks, 2);
    EXPECT_TRUE(std::filesystem::exists(h.legacyPlist()));
    // The failure is logged before the rollback starts and the bare message after it, so the
    // reason for the failure is on record even if the rollback fails too.
    EXPECT_THAT(log(), ElementsAre("SMAppService status=1",
                                   "Background service startup failed: " + notReady +
                                       " (com.quorlan.orvex error 8)",
                                   restoredLine, notReady));
    EXPECT_TRUE(h.dialogs.lastAlert().informativeText.starts_with(notReady + "\n\n"));
}

// Without a takeover this state would bring up the approval sheet. Here the old service has
// already been stopped, and waiting for an answer would leave the user with no service, so the run
// restores it and explains this in the error dialog.
TEST_F(TakeoverTest, ApprovalNeededAfterStoppingTheLegacyServiceRestoresItInstead) {
    h.writeLegacyPlist();
    h.loadLegacyJob();
    h.service.registerError = Error("systemd", 1, "Unit is masked.");
    h.service.statusAfterFailedRegister = LoginItemStatus::requiresApproval;
    start();

    EXPECT_TRUE(h.launchd.loaded.contains(legacyLabel));
    ASSERT_EQ(h.dialogs.alerts.size(), 1u) << "no approval alert, only the error dialog";
    EXPECT_EQ(h.dialogs.lastAlert().messageText, "Orvex could not start");
    EXPECT_TRUE(h.dialogs.lastAlert().informativeText.starts_with(
        "The previous service was restored. Retry Orvex to request background approval "
        "again.\n\n"));
    EXPECT_THAT(log(), Contains(restoredLine));
    EXPECT_FALSE(h.app->supervisor().isStarting());
}

// Sets or clears the immutable attribute, which keeps even root from deleting a file; false
// where the file system has none.
bool setImmutable(const std::filesystem::path& path, bool immutable) {
    // Opening for reading is enough, as the attribute is changed through ioctl and not by writing.
    // Setting it also needs a privilege that ordinary users lack, so false can mean a missing
    // right as well as a file system without the attribute.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    // Reads the flags first and changes one bit, so the file's other attributes are kept. If
    // reading fails nothing is written, and the descriptor is closed either way.
    bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (set) {
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        set = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return set;
}

TEST_F(TakeoverTest, ADefinitionThatCannotBeDeletedFailsTheRunAndRestoresTheLegacyService) {
    h.writeLegacyPlist();
    h.loadLegacyJob();
    // Done before the run, as the deletion is attempted within it. Where the attribute cannot be
    // set the test is skipped, because the file would simply be deleted and nothing would be
    // shown.
    if (!setImmutable(h.legacyPlist(), true)) {
        GTEST_SKIP() << "no immutable files here, so no file that cannot be deleted";
    }
    start();
    // Cleared right after the run and before the first check, so the file does not stay
    // undeletable whatever the checks find.
    setImmutable(h.legacyPlist(), false);

    EXPECT_FALSE(h.app->supervisor().isReady());
    // No page may have been loaded: the definition is deleted between the healthy answer and the
    // page load, so a failed deletion still counts as a failed start and can be rolled back.
    EXPECT_THAT(h.interfaceBuilder.webView->loads, IsEmpty());
    EXPECT_TRUE(h.launchd.loaded.contains(legacyLabel));
    EXPECT_THAT(log(), Not(Contains(replacedLine)));
    EXPECT_THAT(log(), Contains(restoredLine));
    EXPECT_TRUE(
        h.dialogs.lastAlert().informativeText.starts_with(posixError(EPERM).message() + "\n\n"));
}

// What Orvex cannot read may be the only record of where the user's data lives.
TEST_F(TakeoverTest, WhatCannotBeReadWhereTheDefinitionWasIsKept) {
    h.writeLegacyPlist();
    h.loadLegacyJob();
    h.session.respond = [&](const HttpRequest&) {
        // Swaps the file for a directory during the health request, after the run has accepted the
        // definition and before it would delete it. The condition holds only the first time, so
        // later requests leave the directory alone.
        if (std::filesystem::is_regular_file(h.legacyPlist())) {
            std::filesystem::remove(h.legacyPlist());
            // The entry inside gives the test something to look for afterwards: it is still there
            // only if the directory was not cleared away.
            std::filesystem::create_directories(h.legacyPlist() / "keep");
        }
        return FakeHttpClient::ok(healthy);
    };
    start();

    EXPECT_TRUE(h.app->supervisor().isReady());
    EXPECT_TRUE(std::filesystem::exists(h.legacyPlist() / "keep"));
    EXPECT_THAT(log(), ElementsAre("SMAppService status=1",
                                   "Kept the definition of local.emro-durable-app: Orvex cannot "
                                   "read it: " +
                                       posixError(EISDIR).description()));
}

TEST_F(TakeoverTest, AFailedRollbackIsLoggedButTheRunsErrorIsShown) {
    h.writeLegacyPlist();
    h.loadLegacyJob();
    answerHealth("{}", 503);
    h.launchd.script =
        [](const std::vector<std::string>& arguments) -> std::optional<ProcessResult> {
        // Fails only the command that would load the old service again. Returning no result leaves
        // the other commands to the fake's usual behavior, so the run gets as far as its rollback.
        if (arguments.at(0) == "bootstrap") {
            return ProcessResult{5, "Bootstrap failed: 5: Input/output error\n"};
        }
        return std::nullopt;
    };
    start();
    // launchctl's output keeps its line feed, so the entry spans two lines.
    EXPECT_THAT(log(), Contains("Could not restore the previous service: Bootstrap failed: 5: "
                                "Input/output error"));
    // The dialog keeps the reason the start failed. The rollback's own error goes to the log
    // alone.
    EXPECT_TRUE(h.dialogs.lastAlert().informativeText.starts_with(notReady + "\n\n"));
}

// The rollback goes in order: stop the bundled service, wait for the port, load the old service.
// If the first step fails the other two must not follow, since the port is still in use.
TEST_F(TakeoverTest, ARollbackThatCannotStopTheBundledServiceSkipsTheRest) {
    h.writeLegacyPlist();
    h.loadLegacyJob();
    answerHealth("{}", 503);
    start();  // first run: legacy stopped, rolled back
    h.dialogs.alerts.clear();
    // The first run's rollback issued a bootstrap of its own, which would break the check for its
    // absence at the end.
    h.launchd.commands.clear();

    // Second run, with a bundled job that outlives its unregistration and refuses to leave.
    h.service.onUnregister = {};
    bool healthAsked = false;
    h.session.respond = [&](const HttpRequest&) {
        healthAsked = true;
        return FakeHttpClient::status(503, "{}");
    };
    h.launchd.script =
        [&](const std::vector<std::string>& arguments) -> std::optional<ProcessResult> {
        // Bootout is refused only after health has been asked for. Refusing it earlier would stop
        // the second run at its opening cleanup, and it would not reach the rollback under test.
        if (healthAsked && arguments.at(0) == "bootout" && arguments.at(1) == bundled) {
            return ProcessResult{1, "Boot-out failed\n"};
        }
        return std::nullopt;
    };
    start();
    EXPECT_THAT(log(), Contains("Could not restore the previous service: The bundled service "
                                "could not be stopped safely. (com.quorlan.orvex error 9)"));
    EXPECT_THAT(h.launchd.commandLines(),
                Not(Contains("bootstrap " + ServiceJobs::userDomain(::getuid()) + " " +
                             h.legacyPlist().string())));
    // The first run waited for the port twice, before registering and in its rollback. The second
    // adds only the wait before registering: 2 + 1 = 3.
    EXPECT_EQ(h.portChecks, 3) << "the port wait of the rollback is skipped";
}

// The legacy definition is the only record of where the user's data lives until the
// preferences hold the environment it carries over: it is deleted only then.
struct SavedEnvironmentRow {
    const char* name;
    // What the preferences hold under serviceEnvironment; nothing: no such key.
    std::optional<std::map<std::string, std::string>> saved;
    // Expected outcome: true if the old definition is gone after the run, false if it is still on
    // disk.
    bool deleted;
};

void PrintTo(const SavedEnvironmentRow& row, std::ostream* out) {
    *out << row.name;
}

class SavedEnvironmentTable : public TakeoverTest,
                              public ::testing::WithParamInterface<SavedEnvironmentRow> {};

TEST_P(SavedEnvironmentTable, TheDefinitionIsDeletedOnlyOnceThePreferencesRecordWhatItCarries) {
    const auto& row = GetParam();
    // Four variables, two of which have to be in the preferences: the state directory and the web
    // origin. The port and EMRO_LEGACY_ONLY are not required, as the BothRecorded row shows by
    // lacking both and still leading to deletion.
    h.writeLegacyPlist(PropertyList::Dictionary{
        {"Label", "local.emro-durable-app"},
        {"EnvironmentVariables",
         PropertyList::fromStrings({{"EMRO_DURABLE_PORT", "4789"},
                                    {"EMRO_DURABLE_STATE", "/home/u/Emro/state"},
                                    {"ORVEX_WEB_ORIGIN", "https://web.example"},
                                    {"EMRO_LEGACY_ONLY", "not carried"}})}});
    h.loadLegacyJob();
    if (row.saved) {
        h.preferences.set("com.quorlan.orvex", "serviceEnvironment",
                          PropertyList::fromStrings(*row.saved));
    }
    start();

    EXPECT_EQ(std::filesystem::exists(h.legacyPlist()), !row.deleted);
    // Either way the run succeeds with the bundled service, and the legacy one stays stopped.
    EXPECT_TRUE(h.app->supervisor().isReady());
    EXPECT_TRUE(loadedOrigin());
    EXPECT_THAT(h.dialogs.alerts, IsEmpty());
    EXPECT_FALSE(h.launchd.loaded.contains(legacyLabel));
    const std::string keptLine =
        "Kept the definition of local.emro-durable-app: the preferences could not record the "
        "service environment it carries over.";
    // Exactly two lines, so the run logs either the replacement or the reason for keeping the
    // file, and not both.
    EXPECT_THAT(log(), ElementsAre("SMAppService status=1", row.deleted ? replacedLine : keptLine));
}

// Names and values are both compared, so one missing variable or a different path keeps the file.
// Additional saved variables do no harm: the last row holds one that the definition does not
// mention and the file is still deleted.
INSTANTIATE_TEST_SUITE_P(
    Rows, SavedEnvironmentTable,
    ::testing::Values(
        SavedEnvironmentRow{"NothingSaved", std::nullopt, false},
        SavedEnvironmentRow{"AnEmptyMap", std::map<std::string, std::string>{}, false},
        SavedEnvironmentRow{
            "OneVariableMissing",
            std::map<std::string, std::string>{{"EMRO_DURABLE_STATE", "/home/u/Emro/state"}},
            false},
        SavedEnvironmentRow{
            "AnotherValue",
            std::map<std::string, std::string>{{"EMRO_DURABLE_STATE", "/home/u/Emro/other"},
                                               {"ORVEX_WEB_ORIGIN", "https://web.example"}},
            false},
        SavedEnvironmentRow{
            "BothRecorded",
            std::map<std::string, std::string>{{"EMRO_DURABLE_STATE", "/home/u/Emro/state"},
                                               {"ORVEX_WEB_ORIGIN", "https://web.example"}},
            true},
        SavedEnvironmentRow{
            "BothRecordedWithOthersSavedEarlier",
            std::map<std::string, std::string>{{"EMRO_DURABLE_STATE", "/home/u/Emro/state"},
                                               {"ORVEX_WEB_ORIGIN", "https://web.example"},
                                               {"ORVEX_API_ORIGIN", "https://api.example"}},
            true}),
    [](const auto& row) { return std::string(row.param.name); });

// A definition with an entry the reader cannot take as it stands may hold more than the
// preferences can record: it is kept, whatever they hold, and the log says why.
TEST_F(TakeoverTest, ADefinitionOrvexCannotReadInFullIsKeptAndTheLogSaysWhy) {
    // EMRO_VERBOSE is a boolean where a string is expected, so the environment cannot be read as a
    // whole.
    h.writeLegacyPlist(PropertyList::Dictionary{
        {"Label", "local.emro-durable-app"},
        {"ProgramArguments", PropertyList::Array{"/usr/bin/node"}},
        {"EnvironmentVariables",
         PropertyList::Dictionary{{"EMRO_DURABLE_STATE", "/home/u/Emro/state"},
                                  {"EMRO_VERBOSE", true}}}});
    h.loadLegacyJob();
    // Holds the one readable variable with the same value. If the unreadable entry were merely
    // skipped, the comparison would succeed and the file would be deleted.
    h.preferences.set("com.quorlan.orvex", "serviceEnvironment",
                      PropertyList::fromStrings({{"EMRO_DURABLE_STATE", "/home/u/Emro/state"}}));
    start();

    EXPECT_TRUE(std::filesystem::exists(h.legacyPlist()));
    EXPECT_TRUE(h.app->supervisor().isReady());
    EXPECT_FALSE(h.launchd.loaded.contains(legacyLabel));
    EXPECT_THAT(log(), ElementsAre("SMAppService status=1",
                                   "Kept the definition of local.emro-durable-app: Orvex cannot "
                                   "read it in full: The agent definition's "
                                   "\"EnvironmentVariables\" is not a dictionary of strings."));
}

// Keeping the definition is not final. The first run succeeds but finds nothing in the
// preferences, so the file stays. The second finds the same value recorded and deletes it,
// although the old job was not loaded in either run.
TEST_F(TakeoverTest, AKeptDefinitionIsDeletedByALaterRunOnceThePreferencesHoldItsEnvironment) {
    h.writeLegacyPlist(PropertyList::Dictionary{
        {"Label", "local.emro-durable-app"},
        {"EnvironmentVariables", PropertyList::fromStrings({{"EMRO_DURABLE_STATE", "/s"}})}});
    start();
    ASSERT_TRUE(std::filesystem::exists(h.legacyPlist()));

    h.preferences.set("com.quorlan.orvex", "serviceEnvironment",
                      PropertyList::fromStrings({{"EMRO_DURABLE_STATE", "/s"}}));
    start();
    EXPECT_FALSE(std::filesystem::exists(h.legacyPlist()));
    // Looks for the line anywhere in the log, which by now holds the entries of both runs.
    EXPECT_THAT(log(), Contains(replacedLine));
}

}  // namespace
