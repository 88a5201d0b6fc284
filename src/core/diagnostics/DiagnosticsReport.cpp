/*
 * Renders gathered facts as the plain-text report. Each write function appends one section to a
 * shared Writer, and text() calls them in a fixed order before redacting the finished text as a
 * whole. Nothing is measured or looked up here. A fact that could not be read still gets its
 * heading and a line with the reason, so a reader can tell a failed reading from a section that
 * was left out.
 */
#include "core/diagnostics/DiagnosticsReport.h"

#include <nlohmann/json.hpp>

#include "core/config/LogTail.h"
#include "core/shared/SecretRedaction.h"

namespace orvex {

namespace {

// Owns the report's layout: headings start at the margin, labelled facts are indented by two
// spaces and quoted log lines by four. Text is only ever appended, so sections appear in the order
// of the calls.
class Writer {
  public:
    void heading(std::string_view title) {
        // A blank line separates sections; the test keeps the report from beginning with one.
        if (!text_.empty()) {
            text_ += '\n';
        }
        text_ += title;
        text_ += '\n';
    }
    void line(std::string_view label, std::string_view value) {
        text_ += "  ";
        text_ += label;
        text_ += ": ";
        text_ += value;
        text_ += '\n';
    }
    void unknown(std::string_view label, std::string_view why) {
        line(label, "unknown: " + std::string(why));
    }
    // The value must convert to a string_view. Facts that hold a path or a struct are therefore
    // unpacked by the section functions instead.
    template <typename T>
    void fact(std::string_view label, const Fact<T>& value) {
        if (value) {
            line(label, *value);
        } else {
            unknown(label, value.error());
        }
    }
    void verbatim(std::string_view text) {
        text_ += "    ";
        text_ += text;
        text_ += '\n';
    }
    // Moves the buffer out, so this has to be the last call on a writer.
    std::string take() { return std::move(text_); }

  private:
    std::string text_;
};

std::string lastExit(const DiagnosticsReport::UnitState& unit) {
    return unit.lastExit ? unit.lastExit->description() : "none yet";
}

void writeVersions(Writer& out, const DiagnosticsReport::Versions& versions) {
    out.heading("Versions");
    out.fact("Orvex", versions.orvex);
    out.fact("GTK", versions.gtk);
    out.fact("WebKitGTK", versions.webKit);
    out.fact("systemd", versions.systemd);
    out.fact("bundled runtime", versions.runtime);
}

void writeBundle(Writer& out, const DiagnosticsReport& report) {
    out.heading("Bundle");
    if (report.bundle) {
        out.line("path", report.bundle->string());
    } else {
        out.unknown("path", report.bundle.error());
    }
    // The reference binds to the Fact itself and the condition tests whether it holds a value,
    // which is why error() can still be read in the else branch.
    if (const auto& files = report.serviceFiles) {
        out.line("service home", files->home.string());
        out.line("state directory", files->stateDirectory.string());
        out.line("logs directory", files->logsDirectory.string());
    } else {
        out.unknown("service configuration", files.error());
    }
}

void writeUnit(Writer& out, const DiagnosticsReport::ServiceUnit& unit) {
    out.heading("Service unit");
    out.line("unit", unit.name);
    if (!unit.state) {
        // Two different failures: either no user manager could be reached, or one was reached but
        // gave no usable state. The remaining lines all need the state, so both cases end the
        // section here.
        if (unit.managerUnreachable) {
            out.line("user manager", "not reachable (" + unit.state.error() + ")");
        } else {
            out.unknown("state", unit.state.error());
        }
        return;
    }
    out.line("user manager", "reachable");
    const auto& state = *unit.state;
    out.line("load state", state.loadState.empty() ? "(none)" : state.loadState);
    // "enabled" with a fragment path of "/a/b.service" prints "enabled (/a/b.service)". With an
    // empty state the line says "none" and the path is not shown even if there is one.
    out.line("unit file",
             state.unitFileState.empty()
                 ? "none"
                 : state.unitFileState +
                       (state.fragmentPath.empty() ? "" : " (" + state.fragmentPath + ")"));
    // The sub-state is added only when it says more: "active" and "running" give "active
    // (running)", while "failed" and "failed" give a single "failed".
    out.line("active state",
             state.activeState + (state.subState.empty() || state.subState == state.activeState
                                      ? ""
                                      : " (" + state.subState + ")"));
    out.line("main pid", state.mainPid > 0 ? std::to_string(state.mainPid) : "none");
    out.line("last exit", lastExit(state));
    out.line("restarts", std::to_string(state.restarts));
    out.line("look further", "systemctl --user status " + unit.name);
}

std::string_view classification(BundledServiceState state) {
    // There is no default label, so a compiler can warn when a new enumerator is not handled. The
    // unloaded case leaves the switch and shares the final return, which also gives the function a
    // result on every path.
    switch (state) {
        case BundledServiceState::current:
            return "current (registered from this bundle)";
        case BundledServiceState::stale:
            return "stale (not known to come from this bundle)";
        case BundledServiceState::unloaded:
            break;
    }
    return "unloaded (no job is loaded under the label)";
}

void writeLoadedJob(Writer& out, const Fact<DiagnosticsReport::LoadedJob>& job) {
    out.heading("Loaded job");
    if (!job) {
        out.unknown("classification", job.error());
        return;
    }
    out.line("classification", classification(job->state));
    std::string status = "exited with status " + std::to_string(job->launchctlStatus);
    // The first printed line is quoted only for a non-zero status, where it can explain the
    // failure. After status 0 it is dropped.
    if (job->launchctlStatus != 0 && !job->firstLine.empty()) {
        status += ": " + job->firstLine;
    }
    out.line("launchctl print", status);
}

void writePort(Writer& out, const Fact<DiagnosticsReport::Port>& port) {
    out.heading("Port");
    if (!port) {
        out.unknown("port", port.error());
        return;
    }
    out.line("port", std::to_string(port->number));
    out.line("free", port->available ? "yes" : "no, something holds it");
    out.line("holder", port->holder.value_or("not looked up"));
}

// Reports each condition on its own line before the verdict, so that a "no" can be traced to its
// cause. When the check itself is missing there is no verdict, only the reason; a request without
// an answer, or with a body that is no JSON object, counts as not healthy.
void writeHealth(Writer& out, const Fact<DiagnosticsReport::HealthCheck>& health) {
    out.heading("Health check");
    if (!health) {
        out.unknown("request", health.error());
        return;
    }
    out.line("request", "GET " + health->url);
    if (!health->answer) {
        out.line("answer", "none: " + health->answer.error());
        out.line("healthy", "no");
        return;
    }
    const auto& answer = *health->answer;
    out.line("answer", "HTTP " + std::to_string(answer.status));
    // With exceptions turned off, malformed text yields a discarded value. That is not an object
    // either, so an empty body or an HTML page ends in the branch below instead of throwing.
    const nlohmann::json body = nlohmann::json::parse(answer.body, nullptr, false);
    if (!body.is_object()) {
        out.line("body", "not a JSON object");
        out.line("healthy", "no");
        return;
    }
    const auto app = body.find("app");
    const bool isService = app != body.end() && app->is_string() &&
                           app->get<std::string>() == DiagnosticsReport::serviceApp;
    if (app == body.end()) {
        out.line("app", "missing");
    } else {
        // A string is shown without its JSON quotes and anything else as JSON text, so an "app" of
        // 7 prints "7 (not the Orvex service)".
        out.line("app", (app->is_string() ? app->get<std::string>() : app->dump()) +
                            (isService ? " (the Orvex service)" : " (not the Orvex service)"));
    }
    const auto ready = body.find("ready");
    out.line("ready", ready == body.end() ? "missing" : ready->dump());
    // All conditions must hold: a 503 with the right app and "ready": true is still unhealthy. The
    // comparison is with a JSON boolean, so 1 or "true" does not count as ready. The end() test
    // has to come before the iterator is dereferenced.
    const bool healthy = answer.status == 200 && isService && ready != body.end() && *ready == true;
    out.line("healthy", healthy ? "yes" : "no");
}

void writeNotificationServer(Writer& out,
                             const Fact<DiagnosticsReport::NotificationServer>& server) {
    out.heading("Notification server");
    if (!server) {
        // The reason stands alone here, without the "unknown: " prefix that unknown() would add.
        out.line("server", server.error());
        return;
    }
    out.line("name", server->name);
    out.line("vendor", server->vendor);
    out.line("version", server->version);
    out.line("protocol version", server->protocolVersion);
    std::string capabilities;
    for (const auto& capability : server->capabilities) {
        // The separator is chosen while the string is still as the previous round left it, so
        // "body" and "actions" join as "body, actions" with no leading comma.
        capabilities += (capabilities.empty() ? "" : ", ") + capability;
    }
    out.line("capabilities", capabilities.empty() ? "none" : capabilities);
}

void writeLog(Writer& out, std::string_view title, const Fact<DiagnosticsReport::Log>& log) {
    out.heading(title);
    if (!log) {
        out.unknown("file", log.error());
        return;
    }
    out.line("file", log->path.string());
    // The path is already written at this point, so a log that cannot be read still tells the user
    // which file was meant.
    if (!log->tail) {
        out.unknown("content", log->tail.error());
        return;
    }
    const auto lines = lastLines(*log->tail, DiagnosticsReport::logLines);
    if (lines.empty()) {
        out.line("content", "empty");
        return;
    }
    // The count is that of the lines actually returned, not logLines, so a log of three lines says
    // "its last 3 lines".
    out.line("content",
             "its last " + std::to_string(lines.size()) + (lines.size() == 1 ? " line" : " lines"));
    for (const auto line : lines) {
        out.verbatim(line);
    }
}

}  // namespace

std::string DiagnosticsReport::text() const {
    Writer out;
    // Without a time the title stands alone, with no trailing comma.
    out.heading("Orvex diagnostics" + (takenAt.empty() ? "" : ", " + takenAt));
    // The unit first, in the service manager's own terms: what the user can look up further.
    writeUnit(out, unit);
    writeVersions(out, versions);
    writeBundle(out, *this);
    writeLoadedJob(out, loadedJob);
    writePort(out, port);
    writeHealth(out, health);
    writeNotificationServer(out, notificationServer);
    writeLog(out, "Launcher log", launcherLog);
    writeLog(out, "Service log", serviceLog);
    // Redaction runs once, over the complete text, so it also covers error messages, the health
    // answer and log lines. A section must be written before this call to be covered by it.
    return redactSecrets(out.take(), sessionToken.value_or(""));
}

}  // namespace orvex
