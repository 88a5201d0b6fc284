#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/BundledServiceState.h"
#include "core/platform/ServiceActivity.h"

namespace orvex {

// One fact of a report: its value, or why it could not be read.
template <typename T>
using Fact = std::expected<T, std::string>;

// The facts of a diagnostics report (see DiagnosticsReport). They stand outside the report's
// class so that each is complete before a Fact of it is declared.
namespace diagnostics {

struct Versions {
    // The bundle's version ("1.0.0 (1)").
    Fact<std::string> orvex;
    Fact<std::string> gtk;
    Fact<std::string> webKit;
    // The first line of `systemctl --version`.
    Fact<std::string> systemd;
    // What the bundled runtime says to --version.
    Fact<std::string> runtime;
};

// Where the service's files are, from the agent definition.
struct ServiceFiles {
    std::filesystem::path home;
    std::filesystem::path stateDirectory;
    std::filesystem::path logsDirectory;
};

// The user manager's view of the service's unit.
struct UnitState {
    std::string loadState;
    // "" when the unit has no file.
    std::string unitFileState;
    std::string fragmentPath;
    std::string activeState;
    std::string subState;
    std::int32_t mainPid = 0;
    std::int64_t restarts = 0;
    // How the main process last ended; nothing when it has not yet.
    std::optional<ServiceActivity::Exit> lastExit;
};

struct ServiceUnit {
    std::string name;
    // The manager's answer, or why there is none.
    Fact<UnitState> state;
    // No user manager could be reached at all; `state` says why.
    bool managerUnreachable = false;
};

// The job loaded under the agent's label as launchctl prints it, classified against the
// bundle the way the start sequence classifies it.
struct LoadedJob {
    int launchctlStatus = 0;
    // The first line launchctl printed.
    std::string firstLine;
    BundledServiceState state = BundledServiceState::unloaded;
};

struct Port {
    std::int64_t number = 0;
    // Whether a fresh socket could be bound to it just now.
    bool available = false;
    // Who listens on the port, in words; nothing when it was not looked up.
    std::optional<std::string> holder;
};

struct HttpAnswer {
    int status = 0;
    std::string body;
};

struct HealthCheck {
    std::string url;
    Fact<HttpAnswer> answer;
};

struct NotificationServer {
    std::string name;
    std::string vendor;
    std::string version;
    std::string protocolVersion;
    std::vector<std::string> capabilities;
};

struct Log {
    std::filesystem::path path;
    // The end of the file, or why it could not be read.
    Fact<std::string> tail;
};

}  // namespace diagnostics

// What Orvex can tell about itself, its service and the desktop when something goes wrong:
// plain values that the platform gathers, and the plain-text report made of them. The report
// is the same whether it is printed (Orvex --diagnostics) or copied from the Help menu.
struct DiagnosticsReport {
    using Versions = diagnostics::Versions;
    using ServiceFiles = diagnostics::ServiceFiles;
    using UnitState = diagnostics::UnitState;
    using ServiceUnit = diagnostics::ServiceUnit;
    using LoadedJob = diagnostics::LoadedJob;
    using Port = diagnostics::Port;
    using HttpAnswer = diagnostics::HttpAnswer;
    using HealthCheck = diagnostics::HealthCheck;
    using NotificationServer = diagnostics::NotificationServer;
    using Log = diagnostics::Log;

    // When the facts were gathered (UTC, "2026-12-16T10:00:00Z").
    std::string takenAt;
    Versions versions;
    Fact<std::filesystem::path> bundle;
    Fact<ServiceFiles> serviceFiles;
    ServiceUnit unit;
    Fact<LoadedJob> loadedJob;
    Fact<Port> port;
    Fact<HealthCheck> health;
    Fact<NotificationServer> notificationServer;
    Fact<Log> launcherLog;
    Fact<Log> serviceLog;
    // The service's bearer token, read so that it can be kept out of the report: it is never
    // shown, and every line that holds it is left out.
    std::optional<std::string> sessionToken;

    // How many lines of each log the report shows.
    static constexpr std::size_t logLines = 50;
    // The health answer of a service that is up: this "app" and "ready": true.
    static constexpr std::string_view serviceApp = "emro-durable-app";

    // The report as plain text, with the session token and bearer credentials redacted.
    std::string text() const;
};

}  // namespace orvex
