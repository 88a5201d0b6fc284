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
#include "core/notifications/NotificationBridge.h"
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
class InterfaceBuilder;
class Preferences;
struct WindowDescription;

// The application object: the one receiver of every platform callback of the Orvex program.
// It composes the parts that own the state of each subsystem and routes each callback to the
// part that decides: the window chrome (app/WindowChrome); the service, its start sequence,
// stopping, replacing and restoring it (service_lifecycle/ServiceSupervisor); the alert and
// badge polls (notifications/ServicePolls); the page's notification channel and preferences
// (notifications/NotificationBridge); the web process's recent ends (web/WebProcessEnds). The
// members that still decide live in the files of their subsystem: the lifecycle and the menu
// bar in app/, the web view's policies, bridges and load feedback in web/, the response to a
// clicked notification in notifications/.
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

    // ---- The service (service_lifecycle/ServiceSupervisor) ----

    // The start sequence, the service error dialog, stopping, replacing and restoring
    // services: each goes to the supervisor.
    Task<void> startService();
    void showServiceError(const std::string& message,
                          std::optional<AlertRequest::Details> details = std::nullopt);
    Task<void> stopBundledService();
    bool stopLegacyService();
    BundledServiceState bundledServiceState();
    Task<void> waitForAvailablePort();
    std::optional<std::string> portHolderDescription();
    void restoreLegacyService();
    ProcessResult launchctl(const std::vector<std::string>& arguments);
    Task<nlohmann::json> readJSON(std::string path);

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

    // ---- Notification bridge and preferences (notifications/NotificationBridge) ----

    // The "orvexNotifications" channel and the preferences go to the bridge.
    void didReceiveScriptMessageWithReply(const ScriptMessage& message, ScriptReply reply);
    bool notificationPreference(std::string_view name) const;
    // Tells the page that the notification permission may have changed meanwhile.
    void applicationDidBecomeActive();

    // ---- Alert and badge polls (notifications/ServicePolls) ----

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
    const ServiceSupervisor& supervisor() const { return supervisor_; }
    // The alert and badge polls: their timer, requests, requests in flight and observer id.
    const ServicePolls& polls() const { return polls_; }

  private:
    // What the supervisor asks of the window and the polls.
    class SupervisorWindow final : public ServiceSupervisor::Window {
      public:
        explicit SupervisorWindow(OrvexApplication& app) : app_(app) {}
        void showProgress() override;
        void hideProgress() override;
        void loadPage(const std::string& url, Duration timeout) override;
        void showWindow() override;
        Task<void> pollNow() override;

      private:
        OrvexApplication& app_;
    };

    const ServiceConfiguration configuration;
    const LauncherLog launcherLog;

    // ---- Platform services ----

    EventLoop& loop;
    Dialogs& dialogs;
    Desktop& desktop;
    Preferences& preferences;
    InterfaceBuilder& interfaceBuilder;

    // ---- The parts, each the owner of its subsystem's state ----

    WindowChrome chrome_;
    ServicePolls polls_;
    NotificationBridge notifications_;
    SupervisorWindow supervisorWindow_;
    ServiceSupervisor supervisor_;
    WebProcessEnds webProcessEnds_;

    Task<void> respondToClick(NotificationClick click, std::function<void()> completion);
};

}  // namespace orvex
