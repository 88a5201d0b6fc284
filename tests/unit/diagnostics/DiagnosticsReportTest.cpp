/*
 * Tests the text a DiagnosticsReport renders from facts that are already collected, without asking
 * the system for them. Each test starts from healthyReport, changes the facts it is about and
 * compares the lines under a heading; sections and section split the rendered text back into
 * headings and lines for that. A fact can hold a std::unexpected with a reason in place of its
 * value, and the report then prints the reason and goes on. The last test puts the session token
 * into several facts and checks that the text does not contain it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/diagnostics/DiagnosticsReport.h"
#include "core/shared/SecretRedaction.h"

using namespace orvex;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using Report = DiagnosticsReport;

// Set as the session token of healthyReport and planted in the logs and the health answer by the
// last test.
const std::string token = "Qm9yZWFsaXMtdG9rZW4tZm9yLXRoZS10ZXN0cy0xMjM";

// A report of a service that runs as it should.
Report healthyReport() {
    Report report;
    report.takenAt = "2026-12-16T10:00:00Z";
    // Positional, in the order in which the Versions section prints them: Orvex, GTK, WebKitGTK,
    // systemd and the bundled runtime.
    report.versions = {"1.0.0 (1)", "4.8.3", "2.50.6", "systemd 252 (252.33-1~deb12u1)",
                       "v20.20.2"};
    report.bundle = std::filesystem::path("/opt/Orvex.app");
    report.serviceFiles =
        Report::ServiceFiles{"/home/ada", "/home/ada/state", "/home/ada/Library/Logs/Orvex"};
    report.unit.name = "com.quorlan.orvex.service.service";
    report.unit.state = Report::UnitState{
        .loadState = "loaded",
        .unitFileState = "enabled",
        .fragmentPath = "/home/ada/.local/share/systemd/user/com.quorlan.orvex.service.service",
        .activeState = "active",
        .subState = "running",
        .mainPid = 4242,
        .restarts = 0,
        .lastExit = std::nullopt,
    };
    report.loadedJob = Report::LoadedJob{0, "gui/1000/com.quorlan.orvex.service = {",
                                         BundledServiceState::current};
    // The second value says whether the port is free: a running service holds its own port, so
    // false is the healthy answer here. The empty third value means that the holder was not looked
    // up.
    report.port = Report::Port{4789, false, std::nullopt};
    report.health =
        Report::HealthCheck{"http://127.0.0.1:4789/healthz",
                            Report::HttpAnswer{200, R"({"app":"emro-durable-app","ready":true})"}};
    report.notificationServer = Report::NotificationServer{
        "notification-daemon", "GNOME", "3.20.0", "1.2", {"actions", "body", "sound"}};
    report.launcherLog = Report::Log{"/home/ada/Library/Logs/Orvex/launcher.log",
                                     "2026-12-16T09:59:00Z service is ready\n"};
    report.serviceLog =
        Report::Log{"/home/ada/Library/Logs/Orvex/service.log", "listening on 127.0.0.1:4789\n"};
    report.sessionToken = token;
    return report;
}

// The report's sections: each heading with the lines under it.
std::vector<std::pair<std::string, std::vector<std::string>>> sections(const std::string& text) {
    // Works on the layout alone: a line that starts with a space belongs to the heading before it,
    // other non-empty lines are headings, and order is kept. A blank log line survives, because it
    // is printed with four spaces of indent and so is not empty.
    std::vector<std::pair<std::string, std::vector<std::string>>> result;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        // Text without a closing newline still ends the loop: find gives npos, substr takes the
        // rest and start moves to the end.
        start = end == std::string::npos ? text.size() : end + 1;
        if (line.empty()) {
            continue;
        }
        if (line.starts_with(' ')) {
            // Needs a heading before the first indented line, since back() on an empty vector is
            // undefined.
            result.back().second.push_back(line);
        } else {
            result.emplace_back(line, std::vector<std::string>{});
        }
    }
    return result;
}

std::vector<std::string> section(const Report& report, const std::string& heading) {
    for (auto& [title, lines] : sections(report.text())) {
        if (title == heading) {
            return lines;
        }
    }
    // Fatal ASSERT macros work only in functions that return void, so a missing heading is
    // recorded here as a failure. Without that, a caller with a negative matcher would pass on the
    // empty result.
    ADD_FAILURE() << "no section " << heading;
    return {};
}

TEST(DiagnosticsReport, AHealthyServiceGivesEverySectionInOrder) {
    const std::string text = healthyReport().text();
    std::vector<std::string> headings;
    for (const auto& [heading, lines] : sections(text)) {
        headings.push_back(heading);
    }
    // The title line with the time is not indented, so it comes out as the first heading.
    EXPECT_THAT(headings,
                ElementsAre("Orvex diagnostics, 2026-12-16T10:00:00Z", "Service unit", "Versions",
                            "Bundle", "Loaded job", "Port", "Health check",
                            "Notification server", "Launcher log", "Service log"));
    // Sections are separated by one empty line.
    EXPECT_THAT(text, HasSubstr("\n\nService unit\n"));
    EXPECT_TRUE(text.ends_with("    listening on 127.0.0.1:4789\n"));

    const Report report = healthyReport();
    EXPECT_THAT(
        section(report, "Versions"),
        ElementsAre("  Orvex: 1.0.0 (1)", "  GTK: 4.8.3", "  WebKitGTK: 2.50.6",
                    "  systemd: systemd 252 (252.33-1~deb12u1)", "  bundled runtime: v20.20.2"));
    EXPECT_THAT(section(report, "Bundle"),
                ElementsAre("  path: /opt/Orvex.app", "  service home: /home/ada",
                            "  state directory: /home/ada/state",
                            "  logs directory: /home/ada/Library/Logs/Orvex"));
    EXPECT_THAT(
        section(report, "Service unit"),
        ElementsAre("  unit: com.quorlan.orvex.service.service", "  user manager: reachable",
                    "  load state: loaded",
                    "  unit file: enabled "
                    "(/home/ada/.local/share/systemd/user/com.quorlan.orvex.service.service)",
                    "  active state: active (running)", "  main pid: 4242", "  last exit: none yet",
                    "  restarts: 0",
                    "  look further: systemctl --user status com.quorlan.orvex.service.service"));
    // The output launchctl printed is left out after status 0; the test for loaded jobs shows it
    // after another status.
    EXPECT_THAT(section(report, "Loaded job"),
                ElementsAre("  classification: current (registered from this bundle)",
                            "  launchctl print: exited with status 0"));
    EXPECT_THAT(
        section(report, "Port"),
        ElementsAre("  port: 4789", "  free: no, something holds it", "  holder: not looked up"));
    EXPECT_THAT(section(report, "Health check"),
                ElementsAre("  request: GET http://127.0.0.1:4789/healthz", "  answer: HTTP 200",
                            "  app: emro-durable-app (the Orvex service)", "  ready: true",
                            "  healthy: yes"));
    EXPECT_THAT(section(report, "Notification server"),
                ElementsAre("  name: notification-daemon", "  vendor: GNOME", "  version: 3.20.0",
                            "  protocol version: 1.2", "  capabilities: actions, body, sound"));
    // One line of log gives the singular "line", and its closing newline does not count as a
    // second, empty line.
    EXPECT_THAT(
        section(report, "Launcher log"),
        ElementsAre("  file: /home/ada/Library/Logs/Orvex/launcher.log",
                    "  content: its last 1 line", "    2026-12-16T09:59:00Z service is ready"));
}

TEST(DiagnosticsReport, TheUnitSectionSaysHowTheMainProcessLastEnded) {
    // Plain fields (value -1: no exit yet), which GCC 12 reads without false alarms about the
    // optional members.
    using Kind = ServiceActivity::Exit::Kind;
    struct Case {
        Kind kind;
        int value;
        std::string signal;
        std::string expected;
    };
    // A value of -1 leaves lastExit unset. The signal's name goes in brackets when there is one,
    // and signal 64 with an empty name is printed as the bare number. A dumped core reads "crashed
    // with" where a plain kill reads "was ended by".
    const std::vector<Case> cases = {
        {Kind::exited, -1, "", "  last exit: none yet"},
        {Kind::exited, 0, "", "  last exit: exited with status 0"},
        {Kind::exited, 203, "", "  last exit: exited with status 203"},
        {Kind::killed, 9, "SIGKILL", "  last exit: was ended by signal 9 (SIGKILL)"},
        {Kind::dumpedCore, 11, "SIGSEGV", "  last exit: crashed with signal 11 (SIGSEGV)"},
        {Kind::killed, 64, "", "  last exit: was ended by signal 64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        Report report = healthyReport();
        if (c.value >= 0) {
            report.unit.state->lastExit =
                ServiceActivity::Exit{.kind = c.kind, .value = c.value, .signalName = c.signal};
        }
        EXPECT_THAT(section(report, "Service unit"), Contains(c.expected));
    }
}

TEST(DiagnosticsReport, TheUnitSectionShowsAStoppedUnitWithoutAFileAndAMissingManager) {
    Report report = healthyReport();
    // Empty strings and a pid of 0 stand for absent values and print as "none". The restart count
    // is kept for a stopped unit, and so is the hint to systemctl.
    report.unit.state = Report::UnitState{.loadState = "not-found",
                                          .unitFileState = "",
                                          .fragmentPath = "",
                                          .activeState = "inactive",
                                          .subState = "dead",
                                          .mainPid = 0,
                                          .restarts = 3,
                                          .lastExit = std::nullopt};
    EXPECT_THAT(section(report, "Service unit"),
                ElementsAre("  unit: com.quorlan.orvex.service.service",
                            "  user manager: reachable", "  load state: not-found",
                            "  unit file: none", "  active state: inactive (dead)",
                            "  main pid: none", "  last exit: none yet", "  restarts: 3",
                            "  look further: systemctl --user status "
                            "com.quorlan.orvex.service.service"));

    // The same kind of failed fact reads differently depending on managerUnreachable: with the
    // flag the reason goes to the user manager line, without it the state is unknown. Both times
    // the remaining lines, hint included, are dropped.
    report.unit.state = std::unexpected("Failed to connect to bus: No medium found");
    report.unit.managerUnreachable = true;
    EXPECT_THAT(section(report, "Service unit"),
                ElementsAre("  unit: com.quorlan.orvex.service.service",
                            "  user manager: not reachable (Failed to connect to bus: No medium "
                            "found)"));

    report.unit.state = std::unexpected("systemctl: No such file or directory");
    report.unit.managerUnreachable = false;
    EXPECT_THAT(section(report, "Service unit"),
                ElementsAre("  unit: com.quorlan.orvex.service.service",
                            "  state: unknown: systemctl: No such file or directory"));
}

TEST(DiagnosticsReport, TheLoadedJobIsClassifiedWithWhatLaunchctlSaid) {
    struct Case {
        Report::LoadedJob job;
        std::vector<std::string> expected;
    };
    // Output follows the status only when the status is not 0 and there is output: row one has
    // output but status 0, row three has status 5 but no output.
    const std::vector<Case> cases = {
        {{0, "gui/0/x = {", BundledServiceState::stale},
         {"  classification: stale (not known to come from this bundle)",
          "  launchctl print: exited with status 0"}},
        {{113, "Could not find service \"com.quorlan.orvex.service\" in domain for user gui: 0",
          BundledServiceState::unloaded},
         {"  classification: unloaded (no job is loaded under the label)",
          "  launchctl print: exited with status 113: Could not find service "
          "\"com.quorlan.orvex.service\" in domain for user gui: 0"}},
        {{5, "", BundledServiceState::unloaded},
         {"  classification: unloaded (no job is loaded under the label)",
          "  launchctl print: exited with status 5"}},
    };
    for (const auto& c : cases) {
        Report report = healthyReport();
        report.loadedJob = c.job;
        EXPECT_THAT(section(report, "Loaded job"), ElementsAreArray(c.expected));
    }
}

TEST(DiagnosticsReport, ThePortSaysWhetherItIsFreeAndWhoHoldsIt) {
    Report report = healthyReport();
    // The holder line is printed for a free port too, and a known holder is printed as given.
    report.port = Report::Port{4789, true, std::nullopt};
    EXPECT_THAT(section(report, "Port"),
                ElementsAre("  port: 4789", "  free: yes", "  holder: not looked up"));
    report.port = Report::Port{4789, false, "node (pid 77)"};
    EXPECT_THAT(section(report, "Port"), Contains("  holder: node (pid 77)"));
}

TEST(DiagnosticsReport, TheHealthCheckIsHealthyOnlyForTheReadyService) {
    struct Case {
        Fact<Report::HttpAnswer> answer;
        std::vector<std::string> expected;
    };
    // Healthy needs three things at once: status 200, the expected app name and ready as the
    // boolean true. The first three rows each break one of them. Values of another type are
    // printed as JSON, so the string "yes" keeps its quotes and the number 7 is named as an app
    // that is not the service. A body that is no JSON object replaces the app and ready lines, and
    // a failed request has neither.
    const std::vector<Case> cases = {
        {Report::HttpAnswer{200, R"({"app":"emro-durable-app","ready":false})"},
         {"  answer: HTTP 200", "  app: emro-durable-app (the Orvex service)", "  ready: false",
          "  healthy: no"}},
        {Report::HttpAnswer{503, R"({"app":"emro-durable-app","ready":true})"},
         {"  answer: HTTP 503", "  app: emro-durable-app (the Orvex service)", "  ready: true",
          "  healthy: no"}},
        {Report::HttpAnswer{200, R"({"app":"something-else","ready":true})"},
         {"  answer: HTTP 200", "  app: something-else (not the Orvex service)", "  ready: true",
          "  healthy: no"}},
        {Report::HttpAnswer{200, R"({"ready":"yes"})"},
         {"  answer: HTTP 200", "  app: missing", "  ready: \"yes\"", "  healthy: no"}},
        {Report::HttpAnswer{200, R"({"app":7})"},
         {"  answer: HTTP 200", "  app: 7 (not the Orvex service)", "  ready: missing",
          "  healthy: no"}},
        {Report::HttpAnswer{404, "<html>Not Found</html>"},
         {"  answer: HTTP 404", "  body: not a JSON object", "  healthy: no"}},
        {std::unexpected("Connection refused"),
         {"  answer: none: Connection refused", "  healthy: no"}},
    };
    for (const auto& c : cases) {
        Report report = healthyReport();
        // Only the answer changes, so the address asked stays that of healthyReport and its line
        // can be put in front of each row's expectation.
        report.health->answer = c.answer;
        auto expected = c.expected;
        expected.insert(expected.begin(), "  request: GET http://127.0.0.1:4789/healthz");
        EXPECT_THAT(section(report, "Health check"), ElementsAreArray(expected));
    }
}

TEST(DiagnosticsReport, TheNotificationServerOrWhyThereIsNone) {
    Report report = healthyReport();
    report.notificationServer->capabilities.clear();
    EXPECT_THAT(section(report, "Notification server"), Contains("  capabilities: none"));
    report.notificationServer = std::unexpected("none answers (The name is not activatable)");
    EXPECT_THAT(section(report, "Notification server"),
                ElementsAre("  server: none answers (The name is not activatable)"));
}

TEST(DiagnosticsReport, ALogShowsItsLastFiftyLinesIndented) {
    Report report = healthyReport();
    std::string text;
    for (int line = 1; line <= 60; ++line) {
        text += "line " + std::to_string(line) + "\n";
    }
    text += "\n";  // an empty last line
    report.serviceLog->tail = text;
    const auto lines = section(report, "Service log");
    ASSERT_EQ(lines.size(), 52u);
    EXPECT_EQ(lines[1], "  content: its last 50 lines");
    EXPECT_EQ(lines[2], "    line 12");
    EXPECT_EQ(lines[50], "    line 60");
    EXPECT_EQ(lines[51], "    ");

    // An empty log and one that cannot be read are kept apart: "empty" against the reason. The
    // file's path is shown in both cases.
    report.serviceLog->tail = "";
    EXPECT_THAT(
        section(report, "Service log"),
        ElementsAre("  file: /home/ada/Library/Logs/Orvex/service.log", "  content: empty"));
    report.serviceLog->tail = std::unexpected("No such file or directory");
    EXPECT_THAT(section(report, "Service log"),
                ElementsAre("  file: /home/ada/Library/Logs/Orvex/service.log",
                            "  content: unknown: No such file or directory"));
}

TEST(DiagnosticsReport, AFactThatCannotBeReadSaysWhyAndTheRestStillShows) {
    Report report = healthyReport();
    const std::string why =
        "The bundled service configuration is invalid. (com.quorlan.orvex "
        "error 1)";
    report.versions.runtime = std::unexpected("node: No such file or directory");
    // The bundle's path is a fact of its own, so it is still printed when the service files are
    // unknown.
    report.serviceFiles = std::unexpected(why);
    report.port = std::unexpected(why);
    report.health = std::unexpected(why);
    report.launcherLog = std::unexpected(why);
    report.serviceLog = std::unexpected(why);
    report.loadedJob = std::unexpected("launchctl could not be run: Permission denied");
    EXPECT_THAT(section(report, "Versions"),
                Contains("  bundled runtime: unknown: node: No such file or directory"));
    EXPECT_THAT(section(report, "Bundle"),
                ElementsAre("  path: /opt/Orvex.app", "  service configuration: unknown: " + why));
    EXPECT_THAT(section(report, "Port"), ElementsAre("  port: unknown: " + why));
    EXPECT_THAT(section(report, "Health check"), ElementsAre("  request: unknown: " + why));
    EXPECT_THAT(section(report, "Launcher log"), ElementsAre("  file: unknown: " + why));
    EXPECT_THAT(section(report, "Loaded job"),
                ElementsAre("  classification: unknown: launchctl could not be run: Permission "
                            "denied"));
    EXPECT_THAT(section(report, "Notification server"), Contains("  name: notification-daemon"));
}

TEST(DiagnosticsReport, TheSessionTokenNeverAppearsWhereverItTurnsUp) {
    Report report = healthyReport();
    report.launcherLog->tail = "before\nstarted with token " + token + "\nafter\n";
    report.serviceLog->tail = "GET /api/native/alerts Authorization: Bearer " + token + "\n" +
                              "Authorization: Bearer other-credentials\n";
    report.health->answer = Report::HttpAnswer{200, "{\"app\":\"" + token + "\"}"};
    const std::string text = report.text();
    EXPECT_THAT(text, Not(HasSubstr(token)));
    EXPECT_THAT(text, Not(HasSubstr(token.substr(0, 20) + token.substr(20))));
    // The entire line that held the token is replaced by the marker, and the lines around it stay.
    EXPECT_THAT(section(report, "Launcher log"),
                ElementsAre("  file: /home/ada/Library/Logs/Orvex/launcher.log",
                            "  content: its last 3 lines", "    before",
                            "    " + std::string(sessionTokenLineMarker), "    after"));
    // Contains compares whole lines, so this match comes from the second log line: bearer
    // credentials are hidden even when they are not the session token.
    EXPECT_THAT(section(report, "Service log"), Contains("    Authorization: Bearer [redacted]"));
    // With the token as its app name the answer is not the service's, so it cannot be healthy
    // despite status 200.
    EXPECT_THAT(section(report, "Health check"), Not(Contains("  healthy: yes")));
}

}  // namespace
