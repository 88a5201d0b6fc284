/*
 * Collects the diagnostics report one fact after another on the calling thread, storing the reason
 * for a failure in the fact's place so that the remaining ones are still read. The facts come from
 * child processes, the session bus, the port, a loopback request and the log files. The overload
 * without arguments finds the bundle, builds the configuration from it and hands both to the other
 * one. That one copes with either missing: facts read from the bundle take its error, and without
 * a configuration the report ends early, with that error in the facts that need it.
 */
#include "platform/linux/diagnostics/Diagnostics.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/config/BundleVersion.h"
#include "core/config/LogTail.h"
#include "core/runtime/Error.h"
#include "core/runtime/Utf8.h"
#include "core/service_lifecycle/PortHolderDescription.h"
#include "core/shared/LauncherLog.h"
#include "core/shared/SessionToken.h"
#include "platform/linux/diagnostics/LoopbackHttp.h"
#include "platform/linux/posix/ChildProcess.h"
#include "platform/linux/posix/LoopbackPort.h"
#include "platform/linux/posix/ProcessPaths.h"
#include "platform/linux/posix/UserHome.h"
#include "platform/linux/preferences/FilePreferences.h"
#include "platform/linux/services/PosixProcessRunner.h"
#include "platform/linux/services/ProcPortInspector.h"
#include "platform/linux/systemd/UnitSyntax.h"
#include "platform/linux/systemd/UserManager.h"

namespace orvex {

namespace {

using Report = DiagnosticsReport;

// What launchctl print exits with when no job is loaded under the label.
constexpr int launchctlNotFoundStatus = 113;
// Handed to loopbackGet as the limit for the whole exchange, not for a single read.
constexpr auto healthTimeout = std::chrono::seconds(2);
// Holds for each call, and the notification server gets two: slow answers can take nearly 6 s
// together.
constexpr int busCallTimeoutMs = 3000;
// Enough for the last lines of a log whose lines are long.
constexpr std::size_t logTailBytes = 256 * 1024;

// Without a newline, find gives npos and the whole text is taken. Carriage returns and spaces at
// the end go: "v1 \r\nmore" becomes "v1". Empty text stays empty, which the callers use to leave
// out the ": " before a program's words.
std::string firstLine(std::string_view text) {
    std::string line(text.substr(0, text.find('\n')));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
        line.pop_back();
    }
    return utf8WithReplacement(line);
}

std::string version(unsigned major, unsigned minor, unsigned micro) {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro);
}

// The first line a program prints to `--version`.
Fact<std::string> versionOutput(const std::string& program) {
    try {
        const ChildResult result = runChild({program, "--version"});
        // A failed program gives no version, whatever it printed to standard output. Its first
        // line of standard error is added when there is one: status 1 with no such line ends the
        // text at "status 1".
        if (result.status != 0) {
            const std::string said = firstLine(result.standardError);
            return std::unexpected(program + " --version exited with status " +
                                   std::to_string(result.status) +
                                   (said.empty() ? "" : ": " + said));
        }
        return firstLine(result.standardOutput);
    } catch (const Error& error) {
        return std::unexpected(program + ": " + error.message());
    }
}

// Without a bundle only the two versions read from it are errors; the libraries and systemd are
// still asked. An unreadable Info.plist does not keep the runtime from being asked either, as it
// has its own try block.
Report::Versions versions(const Fact<std::filesystem::path>& bundle) {
    Report::Versions result;
    if (bundle) {
        try {
            result.orvex = BundleVersion::read(*bundle).text();
        } catch (const Error& error) {
            result.orvex = std::unexpected("Info.plist: " + error.description());
        }
        result.runtime = versionOutput(*bundle / "Contents/Resources/node/bin/node");
    } else {
        result.orvex = std::unexpected(bundle.error());
        result.runtime = std::unexpected(bundle.error());
    }
    // These calls report the libraries the process runs with, which can be newer than the headers
    // it was built with.
    result.gtk = version(gtk_get_major_version(), gtk_get_minor_version(), gtk_get_micro_version());
    result.webKit =
        version(webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version());
    result.systemd = versionOutput("systemctl");
    return result;
}

Report::ServiceUnit serviceUnit() {
    Report::ServiceUnit result;
    // Set before the manager is asked, so that the report names the unit even when `state` holds
    // an error.
    result.name = unit_syntax::unitNameForLabel(ServiceConfiguration::label);
    try {
        const UnitStatus status = UserManager().status(result.name);
        Report::UnitState state{
            .loadState = status.loadState,
            .unitFileState = status.unitFileState,
            .fragmentPath = status.fragmentPath,
            .activeState = status.activeState,
            .subState = status.subState,
            .mainPid = status.mainPid,
            .restarts = status.restarts,
            .lastExit = status.activity().lastExit,
        };
        result.state = std::move(state);
    } catch (const Error& error) {
        std::string why = "systemctl --user: " + error.message();
        // systemctl's words when neither the manager's socket nor a bus is there.
        if (error.message().find("Failed to connect to bus") != std::string::npos) {
            result.managerUnreachable = true;
            // The user manager's socket and the usual session bus socket lie under this directory.
            // Unset or empty, it explains the failure better than systemctl's message, so it
            // replaces that text; otherwise the message stays.
            const char* runtime = std::getenv("XDG_RUNTIME_DIR");
            if (runtime == nullptr || runtime[0] == '\0') {
                why = "XDG_RUNTIME_DIR is not set, so there is no session to ask";
            }
        }
        // The message can quote a program's output, whose bytes need not be valid UTF-8.
        result.state = std::unexpected(utf8WithReplacement(why));
    }
    return result;
}

Fact<Report::LoadedJob> loadedJob(const std::filesystem::path& bundle) {
    // launchd's name for a job in a user's domain: for user id 1000, "gui/1000/" and then the
    // label.
    const std::string target =
        "gui/" + std::to_string(::getuid()) + "/" + std::string(ServiceConfiguration::label);
    try {
        PosixProcessRunner runner;
        const ProcessResult printed =
            runner.run(bundle / "Contents/Helpers/launchctl", {"print", target});
        // Beside "loaded" (0) and "not loaded" (113, as launchd says it), a status means the
        // tool could not ask: the classification would be a guess.
        if (printed.status != 0 && printed.status != launchctlNotFoundStatus) {
            const std::string said = firstLine(printed.output);
            return std::unexpected("launchctl print exited with status " +
                                   std::to_string(printed.status) +
                                   (said.empty() ? "" : ": " + said));
        }
        // "Not loaded" ends up here too, as a fact and not as an error. The classification gets
        // the complete output, while the report keeps its first line.
        return Report::LoadedJob{
            .launchctlStatus = printed.status,
            .firstLine = firstLine(printed.output),
            .state = ServiceConfiguration::bundledServiceState(printed.status, printed.output,
                                                               bundle, &processExecutablePath),
        };
    } catch (const Error& error) {
        return std::unexpected("launchctl could not be run: " + error.description());
    }
}

Fact<Report::HealthCheck> healthCheck(const ServiceConfiguration& configuration) {
    Report::HealthCheck check;
    // The origin has to end in a slash, as none is added here; loopbackGet gets the path with its
    // own.
    check.url = configuration.origin() + "healthz";
    // A failed request stays inside `answer`, next to the URL that was asked. The outer fact is an
    // error only when there is no configuration to ask with.
    check.answer =
        loopbackGet(static_cast<std::uint16_t>(configuration.port()), "/healthz", healthTimeout);
    if (check.answer) {
        // The body is whatever the program on the port sent, so it is made valid UTF-8 before it
        // becomes report text.
        check.answer->body = utf8WithReplacement(check.answer->body);
    }
    return check;
}

std::string busErrorText(GError* error) {
    if (error == nullptr) {
        return "no answer";
    }
    // Takes GDBus's prefix with the remote error's name off the message. This changes the caller's
    // error in place; the caller still owns it.
    g_dbus_error_strip_remote_error(error);
    return error->message != nullptr ? error->message : "no answer";
}

Fact<Report::NotificationServer> notificationServer() {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        return std::unexpected("unknown: no session bus (" + busErrorText(error) + ")");
    }
    // Both calls write to the one `error`, which GLib wants null on entry. That holds because a
    // failed first call returns before the second is made. A reply of another type than
    // `replyType` counts as a failure, so the g_variant_get calls can rely on their formats.
    const auto call = [&](const char* method, const char* replyType) -> GVariant* {
        return g_dbus_connection_call_sync(
            bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications", method, nullptr, G_VARIANT_TYPE(replyType),
            G_DBUS_CALL_FLAGS_NONE, busCallTimeoutMs, nullptr, &error);
    };
    g_autoptr(GVariant) information = call("GetServerInformation", "(ssss)");
    if (information == nullptr) {
        return std::unexpected("none answers (" + busErrorText(error) + ")");
    }
    Report::NotificationServer server;
    // `&s` gives pointers into `information`, which stays alive until the function returns.
    const char* fields[4] = {};
    g_variant_get(information, "(&s&s&s&s)", &fields[0], &fields[1], &fields[2], &fields[3]);
    server.name = fields[0];
    server.vendor = fields[1];
    server.version = fields[2];
    server.protocolVersion = fields[3];
    g_autoptr(GVariant) capabilities = call("GetCapabilities", "(as)");
    if (capabilities == nullptr) {
        // The server has already said who it is, so that part is kept and the failure becomes an
        // entry in the list.
        server.capabilities.push_back("unknown: " + busErrorText(error));
        return server;
    }
    // `^a&s` allocates the array but borrows its strings from `capabilities`. So g_autofree frees
    // the array alone, and `capabilities`, declared earlier, is released after it.
    g_autofree const gchar** names = nullptr;
    g_variant_get(capabilities, "(^a&s)", &names);
    for (auto** name = names; name != nullptr && *name != nullptr; ++name) {
        server.capabilities.emplace_back(*name);
    }
    return server;
}

// The end of a file, as valid UTF-8.
Fact<std::string> fileTail(const std::filesystem::path& path, std::size_t bytes) {
    try {
        // Without the qualifier the name would mean this function itself.
        return utf8WithReplacement(orvex::fileTail(path, bytes));
    } catch (const Error& error) {
        return std::unexpected(error.message());
    }
}

// The path is kept beside the text, so a log that cannot be read is still named.
Report::Log logOf(const std::filesystem::path& path) {
    return Report::Log{path, fileTail(path, logTailBytes)};
}

}  // namespace

DiagnosticsReport gatherDiagnostics(const Fact<std::filesystem::path>& bundle,
                                    const Fact<ServiceConfiguration>& configuration) {
    Report report;
    // Taken before the reads, which can last seconds: it marks the start of the gathering.
    report.takenAt = utcTimestamp();
    report.versions = versions(bundle);
    report.bundle = bundle;
    report.unit = serviceUnit();
    // The launchctl helper lies in the bundle, so without one there is nothing to ask with.
    report.loadedJob = bundle ? loadedJob(*bundle) : std::unexpected(bundle.error());
    report.notificationServer = notificationServer();
    if (!configuration) {
        // One std::unexpected converts to each of the five facts, though their value types differ.
        // What was read above stays in the report.
        const auto missing = std::unexpected(configuration.error());
        report.serviceFiles = missing;
        report.port = missing;
        report.health = missing;
        report.launcherLog = missing;
        report.serviceLog = missing;
        return report;
    }
    report.sessionToken = readSessionToken(configuration->stateDirectory());
    report.serviceFiles = Report::ServiceFiles{
        configuration->home(), configuration->stateDirectory(), configuration->logsDirectory()};
    // Availability and holder are two readings, one after the other. A program that starts or
    // stops listening in between can make them disagree.
    Report::Port port{configuration->port(), loopbackPortIsAvailable(configuration->port()), {}};
    ProcPortInspector inspector;
    const auto holder = inspector.holderOf(configuration->port());
    port.holder = holder ? portHolderDescription(*holder, configuration->bundle())
                         : std::string("none listens on it");
    report.port = port;
    report.health = healthCheck(*configuration);
    report.launcherLog = logOf(configuration->launcherLog());
    report.serviceLog = logOf(configuration->serviceLog());
    return report;
}

DiagnosticsReport gatherDiagnostics() {
    // Declared outside the try blocks because both are handed on after them. Each gets a value or
    // the reason for its absence before that call.
    Fact<std::filesystem::path> bundle = std::unexpected(std::string());
    Fact<ServiceConfiguration> configuration = std::unexpected(std::string());
    try {
        bundle = ServiceConfiguration::enclosingBundle(currentExecutablePath());
    } catch (const Error& error) {
        bundle = std::unexpected(error.description());
    }
    if (bundle) {
        try {
            // Built as the programs build it, the takeover's carry-over included. The report
            // only reads: the carry-over is not saved, which the programs do when they start.
            configuration = ServiceConfiguration(*bundle, &userPreferences(), currentUserHome());
        } catch (const Error& error) {
            configuration = std::unexpected(error.description());
        }
    } else {
        // The bundle's own error stays in `bundle`; this text says what follows from it for the
        // configuration.
        configuration = std::unexpected("no bundle, so no agent definition");
    }
    return gatherDiagnostics(bundle, configuration);
}

}  // namespace orvex
