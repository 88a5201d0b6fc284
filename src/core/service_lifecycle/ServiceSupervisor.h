#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/config/BundledServiceState.h"
#include "core/config/LauncherLog.h"
#include "core/config/ServiceConfiguration.h"
#include "core/platform/Dialogs.h"
#include "core/platform/LoginItemsService.h"
#include "core/platform/ProcessRunner.h"
#include "core/platform/ServiceActivity.h"
#include "core/runtime/Error.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/Task.h"

namespace orvex {

class Desktop;
class HttpClient;
class PortInspector;
class Preferences;
class ServiceListener;

// The background service as the application sees it: the start sequence, which brings the
// service up and has its page loaded, the service error dialog, and stopping, replacing and
// restoring the bundled and the legacy service. It owns what is known of the service between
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

    // What the start sequence and the error dialog ask of the window and the polls.
    class Window {
      public:
        // The spinner over the web view.
        virtual void showProgress() = 0;
        virtual void hideProgress() = 0;
        // Gives the web view the session token of the service that listens on its port and
        // answers whether the service still listens there; false when it is not the service.
        virtual Task<bool> handOverCredentials() = 0;
        // Loads the service's page into the web view.
        virtual void loadPage(const std::string& url, Duration timeout) = 0;
        virtual void showWindow() = 0;
        // The service is ready: one round of the polls at once.
        virtual Task<void> pollNow() = 0;

      protected:
        ~Window() = default;
    };

    // `configuration`, `launcherLog`, `listener` and `window` must outlive the supervisor.
    ServiceSupervisor(Ports ports, const ServiceConfiguration& configuration,
                      const LauncherLog& launcherLog, ServiceListener& listener, Window& window);

    // ---- What is known of the service ----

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

    // ---- Start sequence and service error ----

    // Brings the service up and loads the web interface. Never throws; a call during a run
    // returns at once.
    Task<void> startService();
    // The service error dialog, with Retry and Quit; returns at once. `details` go under the
    // message (the service's own log, for one that stopped).
    void showServiceError(const std::string& message,
                          std::optional<AlertRequest::Details> details = std::nullopt);

    // ---- The user's commands ----

    // Stops the bundled service's job and runs the start sequence, which starts it again and
    // loads its page. Returns at once while a run is under way, which brings the service up
    // anyway. A job that cannot be stopped is reported in the service error dialog.
    Task<void> restartService();
    // Stops the bundled service's job and leaves it registered, so that the next launch (or
    // login) starts it again. Throws the stop's failure.
    Task<void> stopService();

    // ---- Stopping, replacing and restoring services ----

    // Each of these waits for the service manager off the loop (see launchctl): the window
    // goes on meanwhile.
    Task<void> stopBundledService();
    // True when it has just stopped the legacy service, false when there was nothing to stop.
    Task<bool> stopLegacyService();
    Task<BundledServiceState> bundledServiceState();
    // Throws error 11, naming the port's holder when it can be seen, when the port is still
    // held after 15 seconds.
    Task<void> waitForAvailablePort();
    // Who holds the service port, for a person: "python3 (pid 55)", "node (pid 4242), another
    // copy of Orvex's service at /opt/Other/Orvex.app", "another program"; nothing when no
    // socket listens on it (or no inspector was given).
    std::optional<std::string> portHolderDescription();
    Task<void> restoreLegacyService();

    // ---- launchctl runner and JSON reader ----

    // Runs the launchctl tool once and returns its status and combined output. Throws when
    // the tool cannot be started. The tool runs off the loop (EventLoop::runOffLoop) and the
    // caller resumes on the loop once it has exited; a task destroyed meanwhile (the
    // application quits) ends the tool with everything it started.
    Task<ProcessResult> launchctl(std::vector<std::string> arguments);
    // GETs `path` (relative, no leading slash) on the service origin; the top-level object of
    // a 200 answer, else throws the transport, JSON or bad-server-response Error.
    Task<nlohmann::json> readJSON(std::string path);

    // "gui/<uid>", and the service targets of the bundled and the legacy label.
    static std::string userDomain(std::uint32_t user);
    static std::string bundledTarget(std::uint32_t user);
    static std::string legacyTarget(std::uint32_t user);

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

    void showApprovalAlert();
    // Starts the registered job when the service manager has it stopped or failed.
    Task<void> startStoppedService();
    // The job's activity when it is down (stopped or failed), else nothing; nothing too when
    // the manager cannot be asked, which is never a reason to stop waiting.
    Task<std::optional<ServiceActivity>> downActivity();

    // The login-items service's calls, each made off the loop like launchctl's.
    Task<LoginItemStatus> serviceStatus();
    Task<void> registerAgent();
    Task<void> unregisterAgent();
    Task<void> startJob();
    Task<ServiceActivity> jobActivity();
    Error serviceStopped(const ServiceActivity& activity);
    // launchctl bootout of the bundled job; a job that is not loaded counts as stopped.
    Task<void> bootOutBundledJob();
    // The tail of the service's own log, for the service error dialog.
    AlertRequest::Details serviceLogDetails() const;
    Task<void> rollBackTakeover();

    const ServiceConfiguration& configuration;
    const LauncherLog& launcherLog;
    ServiceListener& listener;
    Window& window;

    EventLoop& loop;
    LoginItemsService& service;
    HttpClient& session;
    ProcessRunner& processRunner;
    const std::filesystem::path launchctlTool;
    Dialogs& dialogs;
    Desktop& desktop;
    Preferences& preferences;
    const std::function<bool()> portIsAvailable;
    PortInspector* const portInspector;
    const std::uint32_t userId;
    const ServiceConfiguration::ProcessPathLookup processPath;

    bool starting_ = false;
    bool ready_ = false;
    std::optional<std::string> pendingPage_;
};

}  // namespace orvex
