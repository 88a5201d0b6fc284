/*
 * Runs OrvexMain::main with different command lines against a fake host and checks the exit
 * status, both output streams, the alerts and the calls that were made. The fake takes its answers
 * and errors from public fields that a test sets before the run, and records what main asked of it
 * for the test to read afterwards. The host and its service write to one shared trace, which gives
 * the order of calls across both. Each run gets a new host, so counters start at zero.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/app/CommandLine.h"
#include "core/app/OrvexMain.h"
#include "core/runtime/ManualLoop.h"
#include "support/AppHarness.h"

using namespace orvex;
using namespace orvex::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// An error field that is set makes the matching method throw, and an empty one lets it answer
// normally. No window, dialog or real event loop is started by the methods here.
class FakeApplicationHost final : public ApplicationHost {
  public:
    LoginItemsService& loginItems() override { return service; }
    EventLoop& loop() override { return manualLoop; }
    void waitUntil(const std::function<bool()>& done) override {
        // The count goes up even if done() already holds, in which case no work is landed.
        // Otherwise held work lands step by step until done() holds or landOffLoopWork() returns
        // false, so a condition that is never met does not spin once there is nothing left to
        // land.
        ++waits;
        while (!done() && manualLoop.landOffLoopWork()) {
        }
    }
    std::filesystem::path bundle() override {
        if (bundleError) {
            throw *bundleError;
        }
        return harness.bundle;
    }
    ServiceConfiguration loadConfiguration() override {
        // Counted before the throw, so a failed load is counted too, and a count of 0 means that
        // main never asked.
        ++configurationLoads;
        if (configurationError) {
            throw *configurationError;
        }
        return *harness.configuration;
    }
    BundledServiceState loadedJobState() override {
        // Recorded before a possible throw, so the trace shows the attempt even when the
        // classification fails.
        trace.add("classify");
        if (classificationError) {
            throw *classificationError;
        }
        return jobState;
    }
    DiagnosticsReport gatherDiagnostics() override {
        ++diagnosticsGathered;
        return diagnostics;
    }
    void showAlertAndWait(const AlertRequest& alert) override { alerts.push_back(alert); }
    int runApplication(const ServiceConfiguration& configuration,
                       const std::vector<std::string>& addresses) override {
        // Stores the arguments instead of running anything. Since ranWith is set nowhere else, an
        // empty ranWith proves that main did not get as far as starting the application.
        ranWith = configuration;
        openedAddresses = addresses;
        return 0;
    }
    void writeStandardOutput(std::string_view text) override { out += text; }
    void writeStandardError(std::string_view text) override { err += text; }

    AppHarness harness;
    // Declared before the service, whose initializer uses it: members are constructed in the order
    // of declaration and destroyed in reverse.
    Trace trace;
    FakeLoginItemsService service{trace};
    ManualLoop manualLoop;
    std::optional<Error> configurationError;
    std::optional<Error> bundleError;
    BundledServiceState jobState = BundledServiceState::unloaded;
    std::optional<Error> classificationError;
    DiagnosticsReport diagnostics;
    std::vector<AlertRequest> alerts;
    std::optional<ServiceConfiguration> ranWith;
    std::vector<std::string> openedAddresses;
    int configurationLoads = 0;
    int diagnosticsGathered = 0;
    std::string out;
    std::string err;
    int waits = 0;
};

TEST(OrvexMain, UnregisteringAnEnabledAgentPrintsTheStatusReadAfterwards) {
    FakeApplicationHost host;
    host.service.currentStatus = LoginItemStatus::enabled;
    // The manager is asked off the loop, which runs until the answer lands.
    host.manualLoop.holdOffLoopWork = true;
    // The address next to the option is accepted but opens nothing, as the empty ranWith below
    // shows.
    EXPECT_EQ(OrvexMain::main({"Orvex", "orvex://settings", "--unregister-service"}, host), 0);
    EXPECT_EQ(host.service.unregisterCalls, 1);
    // One wait is enough for the whole run, and no held work may be left over when main returns.
    EXPECT_EQ(host.waits, 1);
    EXPECT_EQ(host.manualLoop.heldOffLoopCount(), 0u);
    // The service started as enabled, yet the expected text is the same as in the next test, where
    // nothing was registered. The status must therefore be read again after the unregistration and
    // not reused from before it.
    EXPECT_EQ(host.out, "SMAppService status=0\n");
    EXPECT_EQ(host.err,
              "Orvex: stopped the background service and removed its systemd user unit "
              "com.quorlan.orvex.service.service.\n");
    EXPECT_FALSE(host.ranWith) << "no window, menu or loop";
    EXPECT_THAT(host.alerts, IsEmpty());
}

TEST(OrvexMain, UnregisteringWhenNotRegisteredOnlyPrintsTheStatus) {
    // The service keeps the fake's default status, which main has to treat as not registered.
    FakeApplicationHost host;
    EXPECT_EQ(OrvexMain::main({"Orvex", "--unregister-service"}, host), 0);
    EXPECT_EQ(host.service.unregisterCalls, 0);
    EXPECT_EQ(host.out, "SMAppService status=0\n");
    EXPECT_EQ(host.err,
              "Orvex: no background service was registered (no systemd user unit "
              "com.quorlan.orvex.service.service); nothing was removed.\n");
}

TEST(OrvexMain, EveryOtherStatusIsUnregistered) {
    // Neither status means a running agent, but both still lead to an unregistration; the enabled
    // one is covered above.
    for (const auto status : {LoginItemStatus::requiresApproval, LoginItemStatus::notFound}) {
        FakeApplicationHost host;
        host.service.currentStatus = status;
        EXPECT_EQ(OrvexMain::main({"Orvex", "--unregister-service"}, host), 0);
        EXPECT_EQ(host.service.unregisterCalls, 1);
    }
}

TEST(OrvexMain, AFailedUnregistrationIsAFatalStartFailure) {
    FakeApplicationHost host;
    host.service.currentStatus = LoginItemStatus::enabled;
    // Standard error carries the full description of the error, while the alert shows just its
    // message, "Access denied".
    const Error refused("systemd", 4, "Access denied");
    host.service.unregisterError = refused;
    EXPECT_EQ(OrvexMain::main({"Orvex", "--unregister-service"}, host), 1);
    EXPECT_EQ(host.err, "Orvex: " + refused.description() + "\n");
    // No status line is printed after a failure, so a script reading standard output does not
    // mistake it for a result.
    EXPECT_EQ(host.out, "");
    ASSERT_EQ(host.alerts.size(), 1u);
    EXPECT_EQ(host.alerts[0].messageText, "Access denied");
    EXPECT_THAT(host.alerts[0].buttons, ElementsAre("OK"));
    EXPECT_EQ(host.alerts[0].presentation, AlertRequest::Presentation::applicationModal);
}

TEST(OrvexMain, UnregisteringWithoutAServiceManagerFailsWithAPlainMessage) {
    FakeApplicationHost host;
    host.service.available = false;
    // The status says enabled, so that the missing manager alone can explain why no unregistration
    // is tried.
    host.service.currentStatus = LoginItemStatus::enabled;
    EXPECT_EQ(OrvexMain::main({"Orvex", "--unregister-service"}, host), 1);
    EXPECT_EQ(host.service.unregisterCalls, 0);
    EXPECT_EQ(host.out, "");
    EXPECT_THAT(host.err, HasSubstr("none is running for this account"));
}

// The decision has three steps, and the rows stop at each in turn. A status other than enabled
// ends it before the job is classified; a job that is current or unloaded ends it after
// "classify"; a stale one is replaced if its activity is running and left alone if stopped. Every
// outcome ends with status 0, because having nothing to update is not an error.
TEST(OrvexMain, UpdatingReplacesOnlyARunningStaleJobOfThisCopy) {
    const ServiceActivity stopped{.state = ServiceActivity::State::stopped};
    struct Case {
        const char* name;
        LoginItemStatus status;
        BundledServiceState state;
        ServiceActivity activity;
        // The complete trace in order. An empty list means that the job was not even classified,
        // and a replacement has to unregister the old job before it registers the new one.
        std::vector<std::string> calls;
        // A part of the expected message on standard error, not the whole line.
        const char* said;
    };
    const Case cases[] = {
        {"another version running",
         LoginItemStatus::enabled,
         BundledServiceState::stale,
         FakeLoginItemsService::running(),
         {"classify", "service.unregister", "service.register"},
         "replaced the background service com.quorlan.orvex.service.service of another "
         "version"},
        {"this version running",
         LoginItemStatus::enabled,
         BundledServiceState::current,
         FakeLoginItemsService::running(),
         {"classify"},
         "already runs this version"},
        // The user stopped it: it stays stopped until Orvex is launched.
        {"another version stopped",
         LoginItemStatus::enabled,
         BundledServiceState::stale,
         stopped,
         {"classify"},
         "is not running; the next launch of Orvex updates it"},
        {"nothing loaded",
         LoginItemStatus::enabled,
         BundledServiceState::unloaded,
         FakeLoginItemsService::running(),
         {"classify"},
         "is not running"},
        // A unit of another copy of Orvex, or none at all: not this copy's to replace.
        {"not registered",
         LoginItemStatus::notRegistered,
         BundledServiceState::stale,
         FakeLoginItemsService::running(),
         {},
         "no background service is registered"},
        {"masked",
         LoginItemStatus::requiresApproval,
         BundledServiceState::stale,
         FakeLoginItemsService::running(),
         {},
         "no background service is registered"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeApplicationHost host;
        host.service.currentStatus = c.status;
        host.service.currentActivity = c.activity;
        host.jobState = c.state;
        // Answers are held back until main waits for them, so a run that did not wait would leave
        // held work behind and fail the count below.
        host.manualLoop.holdOffLoopWork = true;
        EXPECT_EQ(OrvexMain::main({"Orvex", "--update-service"}, host), 0);
        EXPECT_EQ(host.trace.events, c.calls);
        EXPECT_THAT(host.err, HasSubstr(c.said));
        EXPECT_EQ(host.out, "");
        EXPECT_EQ(host.manualLoop.heldOffLoopCount(), 0u);
        EXPECT_FALSE(host.ranWith) << "no window";
        EXPECT_THAT(host.alerts, IsEmpty());
    }
}

TEST(OrvexMain, AnUpdateThatFailsSaysWhyOnStandardErrorWithoutADialog) {
    const Error refused("systemd", 4, "Access denied");
    // The same error is raised at two points: first while the job is classified, then while the
    // new job is registered. The message is the same for both, and registerCalls tells them apart,
    // with 0 for the first and 1 for the second.
    for (const bool classifying : {true, false}) {
        FakeApplicationHost host;
        host.service.currentStatus = LoginItemStatus::enabled;
        host.jobState = BundledServiceState::stale;
        if (classifying) {
            host.classificationError = refused;
        } else {
            // The activity is left at the fake's default, which has to count as running for the
            // registration to be reached.
            host.service.registerError = refused;
        }
        EXPECT_EQ(OrvexMain::main({"Orvex", "--update-service"}, host), 1);
        EXPECT_EQ(host.err, "Orvex: the background service could not be updated: " +
                                refused.description() + "\n");
        EXPECT_EQ(host.service.registerCalls, classifying ? 0 : 1);
        EXPECT_THAT(host.alerts, IsEmpty());
    }
}

TEST(OrvexMain, UpdatingWithoutAServiceManagerAsksNothingElse) {
    FakeApplicationHost host;
    host.service.available = false;
    host.service.currentStatus = LoginItemStatus::enabled;
    host.jobState = BundledServiceState::stale;
    EXPECT_EQ(OrvexMain::main({"Orvex", "--update-service"}, host), 1);
    // With no manager the run ends before the job is classified, although its status and state
    // would otherwise call for a replacement.
    EXPECT_THAT(host.trace.events, IsEmpty());
    EXPECT_THAT(host.err, HasSubstr("none is running for this account"));
    EXPECT_THAT(host.alerts, IsEmpty());
}

TEST(OrvexMain, AConfigurationThatCannotBeBuiltEndsWithStatus1BeforeAnyWindow) {
    FakeApplicationHost host;
    host.configurationError = orvexError(1, "The bundled service configuration is invalid.");
    EXPECT_EQ(OrvexMain::main({"Orvex"}, host), 1);
    EXPECT_EQ(host.err,
              "Orvex: The bundled service configuration is invalid. (com.quorlan.orvex error 1)\n");
    // Unlike a failed update, a failed normal start also shows an alert.
    EXPECT_EQ(host.alerts.size(), 1u);
    EXPECT_FALSE(host.ranWith);
}

TEST(OrvexMain, ANormalStartRunsTheApplicationWithTheBundlesConfigurationAndTheAddresses) {
    FakeApplicationHost host;
    EXPECT_EQ(
        OrvexMain::main(
            {"Orvex", "orvex://settings/notifications", "notes", "https://example.com/"}, host),
        0);
    ASSERT_TRUE(host.ranWith);
    EXPECT_EQ(*host.ranWith, *host.harness.configuration);
    // The plain word "notes" is dropped, and the two addresses reach the application in the order
    // they were given.
    EXPECT_THAT(host.openedAddresses,
                ElementsAre("orvex://settings/notifications", "https://example.com/"));
    // A normal start leaves the login item alone in main itself: its status is not read before
    // runApplication.
    EXPECT_EQ(host.service.statusReads, 0);
}

// Help, version and diagnostics answer on standard output and end with 0: no configuration,
// login item, window or dialog is involved, so they work without a display.
TEST(OrvexMain, HelpVersionAndDiagnosticsAnswerOnStandardOutputAlone) {
    struct Case {
        std::string option;
        std::string output;
    };
    // The same report is handed to the host and rendered for the expected text, so the test does
    // not fix the layout of the diagnostics. The version row must print 42 without gathering
    // diagnostics, so its number cannot come from this report.
    DiagnosticsReport report;
    report.takenAt = "2026-12-16T10:00:00Z";
    report.versions.orvex = "42";
    const std::vector<Case> cases = {
        {"--help", std::string(CommandLine::usage())},
        {"--version", "Orvex 42\n"},
        {"--diagnostics", report.text()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        FakeApplicationHost host;
        host.diagnostics = report;
        EXPECT_EQ(OrvexMain::main({"Orvex", c.option}, host), 0);
        EXPECT_EQ(host.out, c.output);
        EXPECT_EQ(host.err, "");
        EXPECT_FALSE(host.ranWith);
        EXPECT_EQ(host.configurationLoads, 0);
        EXPECT_EQ(host.service.statusReads, 0);
        EXPECT_THAT(host.alerts, IsEmpty());
        // Gathering is asked for once by its own option and not at all by help or version.
        EXPECT_EQ(host.diagnosticsGathered, c.option == "--diagnostics" ? 1 : 0);
    }
}

TEST(OrvexMain, TheVersionOfAMissingBundleIsAnErrorOnStandardErrorWithoutADialog) {
    FakeApplicationHost host;
    // Finding the bundle fails here, which --version needs and the usage text does not. The error
    // goes to standard error with status 1, but without the alert that a failed normal start
    // shows.
    host.bundleError = orvexError(2, "The Orvex application bundle could not be located.");
    EXPECT_EQ(OrvexMain::main({"Orvex", "--version"}, host), 1);
    EXPECT_EQ(host.out, "");
    EXPECT_EQ(host.err,
              "Orvex: The Orvex application bundle could not be located. (com.quorlan.orvex "
              "error 2)\n");
    EXPECT_THAT(host.alerts, IsEmpty());
}

TEST(OrvexMain, AnUnknownOptionIsAUsageErrorBeforeAnythingElseHappens) {
    // The three lines cover an unknown option before an address, an unknown one after a valid one,
    // and two valid options that may not be combined. In the last two, the valid option must have
    // no effect, so the whole line has to be parsed before anything is carried out.
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"Orvex", "--bogus", "orvex://settings"},
                                               {"Orvex", "--unregister-service", "-v"},
                                               {"Orvex", "--diagnostics", "--version"}}) {
        SCOPED_TRACE(arguments[1]);
        FakeApplicationHost host;
        host.service.currentStatus = LoginItemStatus::enabled;
        // 64 is the conventional EX_USAGE status, which keeps a wrong command line apart from the
        // 1 of a failed run.
        EXPECT_EQ(OrvexMain::main(arguments, host), 64);
        // The problem text is taken from the parser itself, so its wording can change without
        // breaking this test; the "Orvex: " prefix, the blank line and the usage after it are
        // fixed.
        EXPECT_EQ(host.err, "Orvex: " + CommandLine::parse(arguments).problem + "\n\n" +
                                std::string(CommandLine::usage()));
        EXPECT_EQ(host.out, "");
        EXPECT_FALSE(host.ranWith);
        EXPECT_EQ(host.configurationLoads, 0);
        EXPECT_EQ(host.service.unregisterCalls, 0);
        EXPECT_EQ(host.diagnosticsGathered, 0);
        EXPECT_THAT(host.alerts, IsEmpty());
    }
}

}  // namespace
