#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/config/BundledServiceState.h"
#include "core/config/ServiceConfiguration.h"
#include "core/platform/Dialogs.h"
#include "core/platform/LoginItemsService.h"
#include "core/platform/ProcessRunner.h"
#include "core/runtime/Error.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/Task.h"
#include "core/service_lifecycle/ServiceErrors.h"
#include "core/service_lifecycle/ServiceJobs.h"
#include "core/service_lifecycle/ServiceWindow.h"
#include "core/shared/LauncherLog.h"

namespace orvex {

class HttpClient;
class Preferences;
class ServiceListener;

// The background service as the application sees it: the start sequence, which brings the
// service up and has its page loaded, and the user's restart and stop. It reaches the service
// manager through its ServiceJobs and shows what went wrong through its ServiceErrors. It owns what is known of the service between
// runs of the start sequence: whether a run is under way, whether the service answered and its
// page was loaded, and the page to load instead of the origin once it does (a notification
// clicked while the service was down). Everyone else asks.
class ServiceSupervisor {
  public:
    // The platform services the supervisor talks to. Each must outlive it.
    struct Ports {
        EventLoop& loop;
        LoginItemsService& service;
        HttpClient& session;
        ProcessRunner& processRunner;
        // The launchctl tool of the bundle.
        std::filesystem::path launchctlTool;
        Dialogs& dialogs;
        Desktop& desktop;
        // Where a takeover's carried-over environment is recorded.
        Preferences& preferences;
        // Whether the service port can be bound right now; empty: always.
        std::function<bool()> portIsAvailable;
        // Who holds the service port; null: never named.
        PortInspector* portInspector;
        std::uint32_t userId;
        // The executable of a running process; empty: never known.
        ServiceConfiguration::ProcessPathLookup processPath;
    };

    // `configuration`, `launcherLog`, `listener` and `window` must outlive the supervisor.
    ServiceSupervisor(Ports ports, const ServiceConfiguration& configuration,
                      const LauncherLog& launcherLog, ServiceListener& listener,
                      ServiceWindow& window);

    // Whether a run of the start sequence is under way.
    bool isStarting() const { return starting_; }
    // Whether the service answered and the web view was given its page; until a load fails.
    bool isReady() const { return ready_; }
    // The page a clicked notification asked for while the service was not ready.
    const std::optional<std::string>& pendingPage() const { return pendingPage_; }

    // The page could not be loaded: the service is taken as down until a run succeeds.
    void serviceLost() { ready_ = false; }
    // The page the next successful run loads instead of the origin.
    void rememberPage(std::string url) { pendingPage_ = std::move(url); }

    // Brings the service up and loads the web interface. Never throws; a call during a run
    // returns at once.
    Task<void> startService();

    // Stops the bundled service's job and runs the start sequence, which starts it again and
    // loads its page. Returns at once while a run is under way, which brings the service up
    // anyway. A job that cannot be stopped is reported in the service error dialog.
    Task<void> restartService();
    // Stops the bundled service's job and leaves it registered, so that the next launch (or
    // login) starts it again. Throws the stop's failure.
    Task<void> stopService();

    // The service manager's jobs, which the sequence and the commands start and stop.
    ServiceJobs& jobs() { return jobs_; }
    // The service error dialog and the request for approval.
    ServiceErrors& errors() { return errors_; }

    // GETs `path` (relative, no leading slash) on the service origin; the top-level object of
    // a 200 answer, else throws the transport, JSON or bad-server-response Error.
    Task<nlohmann::json> readJSON(std::string path);

  private:
    // The start sequence's steps, in order (StartService.cpp).
    // Stops a bundled service started beside a loaded legacy one during a takeover, then the
    // legacy service; true when it stopped the legacy service, which a failure restores.
    Task<bool> setAsideLegacyService();
    // Replaces a stale job, registers the agent when it must, and answers whether the service
    // can run: false when it waits for the user's approval, which this step has asked for.
    Task<bool> registerBundledService(bool legacyStopped);
    // Asks for health until the service answers it, stops, or the attempts run out.
    Task<void> waitUntilHealthy();
    // Deletes the legacy definition after a takeover once the preferences hold what it
    // carries over.
    void retireLegacyDefinition();
    // The service is ready: its page (or the one a notification asked for) and the polls.
    Task<void> showServicePage();
    // Logs the failure, rolls a takeover back and shows the service error dialog.
    Task<void> reportStartFailure(Error failure, bool legacyStopped);

    // Starts the registered job when the service manager has it stopped or failed.
    Task<void> startStoppedService();
    // Stops a bundled service started during a takeover and restores the legacy one.
    Task<void> rollBackTakeover();

    const ServiceConfiguration& configuration;
    const LauncherLog& launcherLog;
    ServiceListener& listener;
    ServiceWindow& window;

    EventLoop& loop;
    HttpClient& session;
    Preferences& preferences;
    ServiceJobs jobs_;
    ServiceErrors errors_;

    bool starting_ = false;
    bool ready_ = false;
    std::optional<std::string> pendingPage_;
};

}  // namespace orvex
