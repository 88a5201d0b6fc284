#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/config/BundledServiceState.h"
#include "core/config/ServiceConfiguration.h"
#include "core/platform/LoginItemsService.h"
#include "core/platform/ProcessRunner.h"
#include "core/platform/ServiceActivity.h"
#include "core/runtime/Error.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/Task.h"
#include "core/shared/LauncherLog.h"

namespace orvex {

class PortInspector;

// The service manager's jobs of the bundled and the legacy service: what is loaded and from
// where, registering and starting the bundled one, and stopping, replacing and restoring
// either. Every call that waits for the manager waits off the loop: a bootout waits for the
// job to stop (up to its stop time-out), a registration for the unit to start, and the window
// goes on meanwhile.
class ServiceJobs {
  public:
    // The platform services the jobs are reached through. Each must outlive them.
    struct Ports {
        EventLoop& loop;
        LoginItemsService& service;
        ProcessRunner& processRunner;
        // The launchctl tool of the bundle.
        std::filesystem::path launchctlTool;
        // Whether the service port can be bound right now; empty: always.
        std::function<bool()> portIsAvailable;
        // Who holds the service port; null: never named.
        PortInspector* portInspector;
        std::uint32_t userId;
        // The executable of a running process; empty: never known.
        ServiceConfiguration::ProcessPathLookup processPath;
    };

    // `configuration` and `launcherLog` must outlive the jobs.
    ServiceJobs(Ports ports, const ServiceConfiguration& configuration,
                const LauncherLog& launcherLog);

    // Whether a service manager runs for this user at all.
    bool managerIsAvailable() const { return service.isAvailable(); }

    // ---- Stopping, replacing and restoring ----

    Task<void> stopBundledService();
    // True when it has just stopped the legacy service, false when there was nothing to stop.
    Task<bool> stopLegacyService();
    // Whether the legacy service's job is loaded.
    Task<bool> legacyServiceIsLoaded();
    Task<BundledServiceState> bundledServiceState();
    // Throws error 11, naming the port's holder when it can be seen, when the port is still
    // held after 15 seconds.
    Task<void> waitForAvailablePort();
    // Who holds the service port, for a person: "python3 (pid 55)", "node (pid 4242), another
    // copy of Orvex's service at /opt/Other/Orvex.app", "another program"; nothing when no
    // socket listens on it (or no inspector was given).
    std::optional<std::string> portHolderDescription();
    Task<void> restoreLegacyService();
    // launchctl bootout of the bundled job; a job that is not loaded counts as stopped.
    Task<void> bootOutBundledJob();

    // ---- The bundled service's registration and job ----

    Task<LoginItemStatus> serviceStatus();
    Task<void> registerAgent();
    Task<void> unregisterAgent();
    Task<void> startJob();
    Task<ServiceActivity> jobActivity();
    // The job's activity when it is down (stopped or failed), else nothing; nothing too when
    // the manager cannot be asked, which is never a reason to stop waiting.
    Task<std::optional<ServiceActivity>> downActivity();
    // The error of a job that stopped while Orvex waited for it, naming the port's holder.
    Error serviceStopped(const ServiceActivity& activity);
    // Where the user allows the background service.
    void openSettings() { service.openSettings(); }

    // Runs the launchctl tool once and returns its status and combined output. Throws when
    // the tool cannot be started. The tool runs off the loop (EventLoop::runOffLoop) and the
    // caller resumes on the loop once it has exited; a task destroyed meanwhile (the
    // application quits) ends the tool with everything it started.
    Task<ProcessResult> launchctl(std::vector<std::string> arguments);

    // "gui/<uid>", and the service targets of the bundled and the legacy label.
    static std::string userDomain(std::uint32_t user);
    static std::string bundledTarget(std::uint32_t user);
    static std::string legacyTarget(std::uint32_t user);

  private:
    const ServiceConfiguration& configuration;
    const LauncherLog& launcherLog;

    EventLoop& loop;
    LoginItemsService& service;
    ProcessRunner& processRunner;
    const std::filesystem::path launchctlTool;
    const std::function<bool()> portIsAvailable;
    PortInspector* const portInspector;
    const std::uint32_t userId;
    const ServiceConfiguration::ProcessPathLookup processPath;
};

}  // namespace orvex
