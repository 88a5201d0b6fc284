#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app/ApplicationPorts.h"
#include "core/app/WindowChrome.h"
#include "core/app/WindowDragArea.h"
#include "core/config/BundledServiceState.h"
#include "core/config/LauncherLog.h"
#include "core/config/ServiceConfiguration.h"
#include "core/notifications/NotificationClick.h"
#include "core/notifications/ServicePolls.h"
#include "core/platform/Dialogs.h"
#include "core/platform/NavigationAction.h"
#include "core/platform/NavigationResponse.h"
#include "core/platform/NotificationCenter.h"
#include "core/platform/NotificationPresentation.h"
#include "core/platform/NotificationResponse.h"
#include "core/platform/PolicyDecision.h"
#include "core/platform/ProcessRunner.h"
#include "core/platform/ScriptMessage.h"
#include "core/platform/ScriptReply.h"
#include "core/platform/ServiceActivity.h"
#include "core/runtime/Error.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/Task.h"
#include "core/service_lifecycle/ServiceSupervisor.h"
#include "core/web/WebProcessEnds.h"

namespace orvex {

class Desktop;
class EventLoop;
class HttpClient;
class InterfaceBuilder;
class LoginItemsService;
class MainWindow;
class PortInspector;
class Preferences;
class RepeatingTimer;
class Spinner;
class WebView;
class WindowDragArea;
struct WindowDescription;

// The application object: the one receiver of every platform callback of the Orvex program.
// It composes the parts that own the state of each subsystem and routes each callback to the
// part that decides: the window chrome (app/WindowChrome), what is known of the service
// between runs of the start sequence (service_lifecycle/ServiceSupervisor), the polls' timer
// and requests (notifications/ServicePolls), the web process's recent ends
// (web/WebProcessEnds). Its member functions live in the files of the subsystem that owns
// them: the lifecycle and the menu bar in app/, starting and stopping the background service
// in service_lifecycle/, the web view's policies and bridges in web/, notifications and the
// polls in notifications/.
//
// Everything runs on the event loop's thread. There is one instance per process; it must
// outlive every task it starts (the program keeps it until its loop has ended).
class OrvexApplication {
  public:
    // The user-defaults domain of the application's own settings.
    static constexpr std::string_view defaultsDomain = "com.quorlan.orvex";
    static constexpr std::string_view fullScreenKey = "OrvexFullScreen";
    static constexpr std::string_view mainWindowFrameName = "OrvexMainWindow";

    OrvexApplication(ServiceConfiguration configuration, ApplicationPorts ports);
    ~OrvexApplication();
    OrvexApplication(const OrvexApplication&) = delete;
    OrvexApplication& operator=(const OrvexApplication&) = delete;

    // ---- Lifecycle (app/OrvexApplication.cpp) ----

    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    // Restores the main window if minimized, brings it to the front and activates the
    // application. Only after launch.
    void showWindow();
    void buildMenu();
    // The application was opened again (launcher icon, second launch). Always true.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // False: closing the window never quits.
    bool applicationShouldTerminateAfterLastWindowClosed() const;
    // Hides the window instead of closing it; always false.
    bool windowShouldClose();
    void applicationWillTerminate();

    // What launch builds, as data.
    WindowDescription mainWindowDescription() const;
    // Takes the window, web view and spinner that the interface builder made from
    // mainWindowDescription(); launch does this first.
    void attachMainWindow(MainWindowParts parts);
    // The page bootstrap script for `platform` ("linux" here).
    static std::string bootstrapScript(std::string_view platform);

    // ---- Window chrome (app/, beside WindowDragArea) ----

    void setSignedIn(bool signedIn);
    void layoutTrafficLights();
    void windowDidResize();
    void windowDidEnterFullScreen();
    void windowDidExitFullScreen();
    // The "orvexWindowRegions" message body, after the sender gate.
    void updateNoDragRegions(const nlohmann::json& body);
    // Whether a pointer event at `point` of the window content is the title strip's, which
    // drags the window; otherwise the page receives it.
    bool titleStripTakes(WindowDragArea::Point point, WindowDragArea::Size bounds,
                         bool fullScreen) const;

    // ---- launchctl runner and JSON reader (service_lifecycle/) ----

    // Runs the launchctl tool once and returns its status and combined output. Throws when
    // the tool cannot be started.
    ProcessResult launchctl(const std::vector<std::string>& arguments);
    // GETs `path` (relative, no leading slash) on the service origin; the top-level object of
    // a 200 answer, else throws the transport, JSON or bad-server-response Error.
    Task<nlohmann::json> readJSON(std::string path);

    // ---- Start sequence and service error (service_lifecycle/) ----

    // Brings the service up and loads the web interface. Never throws; a call during a run
    // returns at once.
    Task<void> startService();
    // The service error dialog, with Retry and Quit; returns at once. `details` go under the
    // message (the service's own log, for one that stopped).
    void showServiceError(const std::string& message,
                          std::optional<AlertRequest::Details> details = std::nullopt);

    // ---- Stopping, replacing and restoring services (service_lifecycle/) ----

    Task<void> stopBundledService();
    // True when it has just stopped the legacy service, false when there was nothing to stop.
    bool stopLegacyService();
    BundledServiceState bundledServiceState();
    // Throws error 11, naming the port's holder when it can be seen, when the port is still
    // held after 15 seconds.
    Task<void> waitForAvailablePort();
    // Who holds the service port, for a person: "python3 (pid 55)", "node (pid 4242), another
    // copy of Orvex's service at /opt/Other/Orvex.app", "another program"; nothing when no
    // socket listens on it (or no inspector was given).
    std::optional<std::string> portHolderDescription();
    void restoreLegacyService();

    // "gui/<uid>", and the service targets of the bundled and the legacy label.
    static std::string userDomain(std::uint32_t user);
    static std::string bundledTarget(std::uint32_t user);
    static std::string legacyTarget(std::uint32_t user);

    // ---- Navigation policy and external links (web/) ----

    bool isLocal(const std::string& url) const;
    std::optional<std::string> validWebDestination(const std::string& candidate,
                                                   const std::string& webOrigin) const;
    std::optional<std::string> localDestination(const std::string& path) const;
    PolicyDecision decidePolicyForNavigationAction(const NavigationAction& action);
    PolicyDecision decidePolicyForNavigationResponse(const NavigationResponse& response);
    // A request for a new web view; none is ever created.
    void createWebView(const NavigationAction& action);
    void openURLs(const std::vector<std::string>& urls);

    // ---- Script bridges, load feedback and file panel (web/) ----

    void didReceiveScriptMessage(const ScriptMessage& message);
    void didFinishNavigation();
    void didFailProvisionalNavigation(const Error& error);
    void didFailNavigation(const Error& error);
    void runOpenPanel(
        OpenPanelRequest parameters,
        std::function<void(std::optional<std::vector<std::filesystem::path>>)> completion);
    void reloadWindow();
    void showLoadError(const Error& error);
    // The page's web process ended on its own (`crashed`: it crashed or was killed; otherwise
    // the engine ended it for its memory use), and the view shows nothing until something is
    // loaded: the page is loaded again, unless the process keeps ending.
    void webContentProcessDidTerminate(bool crashed);

    // ---- Update check (web/) ----

    void checkForUpdates();
    void showUpdateAlert(const std::string& title, const std::string& message);

    // ---- Notification bridge and preferences (notifications/) ----

    void didReceiveScriptMessageWithReply(const ScriptMessage& message, ScriptReply reply);
    // The result object or nothing, and the error message or nothing.
    Task<std::pair<std::optional<nlohmann::json>, std::optional<std::string>>>
    handleNotificationMessage(nlohmann::json body);
    Task<nlohmann::json> notificationStatus();
    bool notificationPreference(std::string_view name);
    void applicationDidBecomeActive();

    // ---- Alert and badge polls (notifications/) ----

    Task<void> refreshAlerts();
    Task<void> refreshBadge();
    // One tick of the polls' timer.
    void badgeTimerFired();

    // ---- Notification presentation and response (notifications/) ----

    NotificationPresentation willPresentNotification(const NotificationRequest& notification);
    void didReceiveNotificationResponse(const NotificationResponse& response,
                                        std::function<void()> completion);

    // ---- The parts ----

    // The window, its web view and spinner, the drag strip.
    const WindowChrome& chrome() const { return chrome_; }
    // Whether the service is starting or ready, and the page it loads once ready.
    ServiceSupervisor& supervisor() { return supervisor_; }
    const ServiceSupervisor& supervisor() const { return supervisor_; }
    // The alert and badge polls: their timer, requests in flight and observer id.
    const ServicePolls& polls() const { return polls_; }

  private:
    const ServiceConfiguration configuration;
    const LauncherLog launcherLog;

    // ---- Platform services ----

    LoginItemsService& service;
    NotificationCenter& notificationCenter;
    HttpClient& session;
    EventLoop& loop;
    ProcessRunner& processRunner;
    const std::filesystem::path launchctlTool;
    Dialogs& dialogs;
    Desktop& desktop;
    Preferences& preferences;
    InterfaceBuilder& interfaceBuilder;
    // Whether the service port can be bound right now.
    const std::function<bool()> portIsAvailable;
    // Who holds the service port; may be null.
    PortInspector* const portInspector;
    const std::uint32_t userId;
    const ServiceConfiguration::ProcessPathLookup processPath;

    // ---- The parts, each the owner of its subsystem's state ----

    WindowChrome chrome_;
    ServiceSupervisor supervisor_;
    ServicePolls polls_;
    WebProcessEnds webProcessEnds_;

    Task<void> respondToClick(NotificationClick click, std::function<void()> completion);

    // The start sequence's steps, in order (service_lifecycle/StartService.cpp).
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
    void startStoppedService();
    // The job's activity when it is down (stopped or failed), else nothing; nothing too when
    // the manager cannot be asked, which is never a reason to stop waiting.
    std::optional<ServiceActivity> downActivity();
    Error serviceStopped(const ServiceActivity& activity);
    // The tail of the service's own log, for the service error dialog.
    AlertRequest::Details serviceLogDetails() const;
    Task<void> rollBackTakeover();
};

}  // namespace orvex
