// Orvex's command-line answers, from a copy of the built program in a bundle of its own,
// without a display, a user manager or a session bus.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/app/CommandLine.h"
#include "core/config/PropertyList.h"
#include "core/shared/SecretRedaction.h"
#include "support/LoopbackServer.h"
#include "support/TemporaryDirectory.h"

namespace orvex {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::LoopbackServer;
using ::testing::Not;
using testing::TemporaryDirectory;

const std::string token = "Qm9yZWFsaXMtdG9rZW4tZm9yLXRoZS10ZXN0cy0xMjM";

void writeFile(const std::filesystem::path& path, std::string_view content,
               std::filesystem::perms permissions = std::filesystem::perms(0644)) {
    std::filesystem::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
    std::filesystem::permissions(path, permissions);
}

struct Finished {
    int status = -1;  // the exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

class DiagnosticsCommandTest : public ::testing::Test {
  protected:
    DiagnosticsCommandTest() {
        server.answer("/healthz", 200, R"({"app":"emro-durable-app","ready":true})");
        bundle = root() / "Applications/Orvex.app";
        serviceHome = root() / "service-home";
        stateDirectory = serviceHome / "Library/Application Support/Emro Durable App";
        logs = serviceHome / "Library/Logs/Orvex";

        writeFile(bundle / "Contents/Info.plist",
                  PropertyList(PropertyList::Dictionary{{"CFBundleShortVersionString", "3.1.4"},
                                                        {"CFBundleVersion", "27"}})
                      .serialize(PropertyList::Format::xml));
        writeDefinition(PropertyList::Dictionary{
            {"Label", "com.quorlan.orvex.service"},
            {"EnvironmentVariables",
             PropertyList::fromStrings({{"EMRO_DURABLE_PORT", std::to_string(server.port())},
                                        {"HOME", serviceHome.string()}})},
            {"BundleProgram", "Contents/Helpers/orvex-service"},
        });
        // Copies, not links: Orvex finds its bundle from its resolved executable.
        std::filesystem::create_directories(bundle / "Contents/MacOS");
        std::filesystem::copy_file(ORVEX_APP, bundle / "Contents/MacOS/Orvex");
        std::filesystem::create_directories(bundle / "Contents/Helpers");
        std::filesystem::copy_file(ORVEX_LAUNCHCTL, bundle / "Contents/Helpers/launchctl");
        writeFile(bundle / "Contents/Resources/node/bin/node", "#!/bin/sh\necho v99.1.2-test\n",
                  std::filesystem::perms(0755));
        std::filesystem::create_directories(root() / "user-home");
    }

    std::filesystem::path root() const { return std::filesystem::canonical(directory.path()); }

    void writeDefinition(const PropertyList& definition) {
        writeFile(bundle / "Contents/Library/LaunchAgents/com.quorlan.orvex.service.plist",
                  definition.serialize(PropertyList::Format::xml));
    }

    // Runs the bundle's Orvex with nothing of a desktop session in its environment.
    Finished orvex(const std::vector<std::string>& arguments) const {
        std::vector<std::string> argv = {(bundle / "Contents/MacOS/Orvex").string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const char* path = std::getenv("PATH");
        const std::vector<std::string> environment = {
            "PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin"),
            "HOME=" + (root() / "user-home").string(),
            // A bus address where no bus is.
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root() / "no-bus").string(),
            "LANG=C.UTF-8",
        };
        std::vector<char*> argp;
        for (const auto& argument : argv) {
            argp.push_back(const_cast<char*>(argument.c_str()));
        }
        argp.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& variable : environment) {
            envp.push_back(const_cast<char*>(variable.c_str()));
        }
        envp.push_back(nullptr);

        const auto out = root() / "stdout";
        const auto err = root() / "stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        pid_t pid = -1;
        const int spawned =
            ::posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        Finished run;
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << argv[0];
            return run;
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = readWholeFile(out);
        run.err = readWholeFile(err);
        return run;
    }

    TemporaryDirectory directory;
    LoopbackServer server;
    std::filesystem::path bundle;
    std::filesystem::path serviceHome;
    std::filesystem::path stateDirectory;
    std::filesystem::path logs;
};

std::vector<std::string> headings(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        if (!line.empty() && !line.starts_with(' ')) {
            result.push_back(line.starts_with("Orvex diagnostics, ") ? "Orvex diagnostics" : line);
        }
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return result;
}

TEST_F(DiagnosticsCommandTest, HelpVersionAndAUsageErrorNeedNoDisplay) {
    const Finished help = orvex({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, CommandLine::usage());

    const Finished version = orvex({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "Orvex 3.1.4 (27)\n");

    const Finished unknown = orvex({"--bogus", "orvex://settings"});
    EXPECT_EQ(unknown.status, 64);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err,
              "Orvex: unknown option '--bogus'\n\n" + std::string(CommandLine::usage()));
}

TEST_F(DiagnosticsCommandTest, TheReportShowsEverySectionAndNeverTheSessionToken) {
    writeFile(stateDirectory / "session-token", token + "\n", std::filesystem::perms(0600));
    writeFile(logs / "launcher.log",
              "2026-12-16T10:00:00Z Orvex starts\n"
              "2026-12-16T10:00:01Z token " +
                  token +
                  " written\n"
                  "2026-12-16T10:00:02Z service is ready\n");
    std::string serviceLog;
    for (int line = 1; line <= 60; ++line) {
        serviceLog += "service line " + std::to_string(line);
        if (line == 30) {
            serviceLog += " GET /api/native/alerts Authorization: Bearer " + token;
        } else if (line == 45) {
            serviceLog += " Authorization: Bearer someone-elses-credentials";
        }
        serviceLog += "\n";
    }
    writeFile(logs / "service.log", serviceLog);

    const Finished run = orvex({"--diagnostics"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(
        headings(run.out),
        ElementsAre("Orvex diagnostics", "Service unit", "Versions", "Bundle", "Loaded job", "Port",
                    "Health check", "Notification server", "Launcher log", "Service log"));
    EXPECT_THAT(run.out, HasSubstr("\n  Orvex: 3.1.4 (27)\n"));
    EXPECT_THAT(run.out, HasSubstr("\n  bundled runtime: v99.1.2-test\n"));
    EXPECT_THAT(run.out, HasSubstr("\n  systemd: systemd "));
    EXPECT_THAT(run.out, HasSubstr("\n  path: " + bundle.string() + "\n"));
    EXPECT_THAT(run.out, HasSubstr("\n  state directory: " + stateDirectory.string() + "\n"));
    EXPECT_THAT(run.out, HasSubstr("\n  user manager: not reachable (XDG_RUNTIME_DIR is not set, "
                                   "so there is no session to ask)\n"));
    // The tool cannot ask either, and the report does not guess.
    EXPECT_THAT(run.out, HasSubstr("\nLoaded job\n  classification: unknown: launchctl print "
                                   "exited with status 5: "));
    // The test's own server holds the port.
    EXPECT_THAT(run.out, HasSubstr("\n  port: " + std::to_string(server.port()) +
                                   "\n  free: no, something holds it\n  holder: "));
    EXPECT_THAT(run.out, HasSubstr(" (pid " + std::to_string(::getpid()) + ")\n"));
    EXPECT_THAT(run.out, HasSubstr("\n  answer: HTTP 200\n"));
    EXPECT_THAT(run.out, HasSubstr("\n  healthy: yes\n"));
    EXPECT_THAT(run.out, HasSubstr("\nNotification server\n  server: unknown: no session bus"));
    EXPECT_THAT(run.out, HasSubstr("\n    2026-12-16T10:00:00Z Orvex starts\n    " +
                                   std::string(sessionTokenLineMarker) +
                                   "\n    2026-12-16T10:00:02Z service is ready\n"));
    EXPECT_THAT(run.out, HasSubstr("\n    service line 11\n"));
    EXPECT_THAT(run.out, Not(HasSubstr("\n    service line 10\n")));
    EXPECT_THAT(run.out,
                HasSubstr("\n    service line 29\n    " + std::string(sessionTokenLineMarker) +
                          "\n    service line 31\n"));
    EXPECT_THAT(run.out, HasSubstr("\n    service line 45 Authorization: Bearer [redacted]\n"));
    EXPECT_THAT(run.out, Not(HasSubstr(token)));
    EXPECT_THAT(run.err, Not(HasSubstr(token)));
    EXPECT_THAT(server.requestLines(), ElementsAre("GET /healthz HTTP/1.1"));
}

TEST_F(DiagnosticsCommandTest, AnInvalidDefinitionStillGivesTheWholeReport) {
    writeDefinition(PropertyList::Dictionary{{"Label", "com.quorlan.orvex.service"}});
    const Finished run = orvex({"--diagnostics"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(
        headings(run.out),
        ElementsAre("Orvex diagnostics", "Service unit", "Versions", "Bundle", "Loaded job", "Port",
                    "Health check", "Notification server", "Launcher log", "Service log"));
    const std::string why =
        "unknown: The bundled service configuration is invalid. (com.quorlan.orvex error 1)";
    EXPECT_THAT(run.out, HasSubstr("\n  service configuration: " + why + "\n"));
    EXPECT_THAT(run.out, HasSubstr("\nPort\n  port: " + why + "\n"));
    EXPECT_THAT(run.out, HasSubstr("\nService log\n  file: " + why + "\n"));
    EXPECT_THAT(run.out, HasSubstr("\n  Orvex: 3.1.4 (27)\n"));
}

// Every file below `directory`, with its content.
std::map<std::string, std::string> filesBelow(const std::filesystem::path& directory) {
    std::map<std::string, std::string> files;
    if (!std::filesystem::exists(directory)) {
        return files;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
        files[entry.path().lexically_relative(directory).string()] =
            entry.is_regular_file() ? readWholeFile(entry.path()) : "(folder)";
    }
    return files;
}

TEST_F(DiagnosticsCommandTest, TheReportOnlyReadsThePreferencesEvenDuringATakeover) {
    // The bundle replaces the legacy agent, whose definition carries the state directory
    // over: the programs save it in the preferences when they start, the report does not.
    writeDefinition(PropertyList::Dictionary{
        {"Label", "com.quorlan.orvex.service"},
        {"EnvironmentVariables", PropertyList::fromStrings({{"EMRO_DURABLE_PORT", "4789"}})},
        {"BundleProgram", "Contents/Helpers/orvex-service"},
    });
    const auto userHome = root() / "user-home";
    const std::string durableState = (root() / "durable-state").string();
    writeFile(userHome / "Library/LaunchAgents/local.emro-durable-app.plist",
              PropertyList(PropertyList::Dictionary{
                               {"Label", "local.emro-durable-app"},
                               {"EnvironmentVariables",
                                PropertyList::fromStrings({{"EMRO_DURABLE_STATE", durableState}})},
                           })
                  .serialize(PropertyList::Format::xml));
    const auto preferences = userHome / ".config/orvex";

    // Without a preferences file, none is made.
    Finished run = orvex({"--diagnostics"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("\n  state directory: " + durableState + "\n"));
    EXPECT_THAT(filesBelow(preferences), ::testing::IsEmpty());

    // One that cannot be parsed stays where and as it is (a write would move it aside).
    writeFile(preferences / "com.quorlan.orvex.plist", "not a property list",
              std::filesystem::perms(0600));
    const auto before = filesBelow(preferences);
    run = orvex({"--diagnostics"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("\n  state directory: " + durableState + "\n"));
    EXPECT_EQ(filesBelow(preferences), before);
}

}  // namespace
}  // namespace orvex
