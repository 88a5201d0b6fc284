#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/ApplicationPorts.h"
#include "core/app/InstalledUpdate.h"
#include "core/config/ServiceConfiguration.h"
#include "core/notifications/NotificationBridge.h"
#include "core/notifications/NotificationClicks.h"
#include "core/notifications/ServicePolls.h"
#include "core/platform/Dialogs.h"
#include "core/platform/NavigationAction.h"
#include "core/platform/NavigationResponse.h"
#include "core/platform/NotificationCenter.h"
#include "core/platform/NotificationPresentation.h"
#include "core/platform/NotificationResponse.h"
#include "core/platform/PolicyDecision.h"
#include "core/platform/ScriptMessage.h"
#include "core/platform/ScriptReply.h"
#include "core/runtime/Error.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/Task.h"
#include "core/service_lifecycle/ServiceSupervisor.h"
#include "core/shared/LauncherLog.h"
#include "core/shared/ServiceListener.h"
#include "core/tray/ServiceStatusItem.h"
#include "core/web/PageCredentials.h"
#include "core/web/PageRelease.h"
#include "core/web/ServicePage.h"
#include "core/window/WindowChrome.h"
#include "core/window/WindowDragArea.h"

namespace orvex {

class Desktop;
class InterfaceBuilder;
struct WindowDescription;

// The application object: the one receiver of every platform callback of the Orvex program.
// It composes the parts that own the state of each subsystem and routes each callback to the
// part that decides; it decides nothing itself beyond the order of launch and termination.
// The parts: the window chrome (app/WindowChrome); the service, its start sequence, stopping,
// replacing and restoring it (service_lifecycle/ServiceSupervisor); the service's page in the
// web view, its navigation policy, script bridges, load feedback and update check
// (web/ServicePage); the alert and badge polls (notifications/ServicePolls); the page's
// notification channel and preferences (notifications/NotificationBridge); what a click on a
// notification does (notifications/NotificationClicks). Parts reach each other through the
// narrow interfaces they declare (ServiceWindow, ServicePage::Service,
// NotificationClicks::Service), which this object implements by routing to the other parts.
//
// Everything runs on the event loop's thread. There is one instance per process; it must
// outlive every task it starts (the program keeps it until its loop has ended).
class OrvexApplication {
  public:
    OrvexApplication(ServiceConfiguration configuration, ApplicationPorts ports);
    ~OrvexApplication();
    OrvexApplication(const OrvexApplication&) = delete;
    OrvexApplication& operator=(const OrvexApplication&) = delete;

    // ---- Lifecycle ----

    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    // Restores the main window if minimized, brings it to the front and activates the
    // application. Only after launch.
    void showWindow();
    // The application was opened again (launcher icon, second launch). Always true. Once
    // another version has been installed over this process, a launch is handed to it.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // False: closing the window never quits.
    bool applicationShouldTerminateAfterLastWindowClosed() const;
    // Hides the window instead of closing it; always false.
    bool windowShouldClose();
    void applicationWillTerminate();

    // What launch builds, as data.
    WindowDescription mainWindowDescription() const;
    // The page bootstrap script for `platform` ("linux" here).
    static std::string bootstrapScript(std::string_view platform);

    // ---- The background service, from the menus and the status icon ----

    // Stops the service's job and starts it again; the page is loaded anew once it answers.
    void restartService();
    // Stops the service's job, leaving it registered for the next launch, then quits. A job
    // that cannot be stopped is reported, and Orvex keeps running.
    void quitAndStopService();
    // The entry `id` of the status icon's menu was clicked.
    void statusMenuItemClicked(int id);
    // The status icon itself was clicked: Orvex opens, as from its launcher.
    void statusItemActivated();

    // ---- Window chrome ----

    void windowDidResize();
    void windowDidEnterFullScreen();
    void windowDidExitFullScreen();
    // Whether a pointer event at `point` of the window content is the title strip's, which
    // drags the window; otherwise the page receives it.
    bool titleStripTakes(WindowDragArea::Point point, WindowDragArea::Size bounds,
                         bool fullScreen) const;

    // ---- The service's page ----

    PolicyDecision decidePolicyForNavigationAction(const NavigationAction& action);
    PolicyDecision decidePolicyForNavigationResponse(const NavigationResponse& response);
    // A request for a new web view; none is ever created.
    void createWebView(const NavigationAction& action);
    // Addresses Orvex is opened with; handed to another version installed meanwhile, as a
    // launch is.
    void openURLs(const std::vector<std::string>& urls);
    void didReceiveScriptMessage(const ScriptMessage& message);
    void didFinishNavigation();
    void didFailProvisionalNavigation(const Error& error);
    void didFailNavigation(const Error& error);
    void runOpenPanel(
        OpenPanelRequest parameters,
        std::function<void(std::optional<std::vector<std::filesystem::path>>)> completion);
    void reloadWindow();
    // The page's web process ended on its own; see ServicePage.
    void webContentProcessDidTerminate(bool crashed);
    void checkForUpdates();
    // Tells the page that the notification permission may have changed meanwhile.
    void applicationDidBecomeActive();

    // ---- Notifications ----

    // The "orvexNotifications" channel.
    void didReceiveScriptMessageWithReply(const ScriptMessage& message, ScriptReply reply);
    NotificationPresentation willPresentNotification(const NotificationRequest& notification);
    void didReceiveNotificationResponse(const NotificationResponse& response,
                                        std::function<void()> completion);

    // ---- The parts ----

    // The window, its web view and spinner, the drag strip.
    WindowChrome& chrome() { return chrome_; }
    const WindowChrome& chrome() const { return chrome_; }
    // The service: whether it is starting or ready, the page it loads once ready, the start
    // sequence and stopping, replacing and restoring services.
    ServiceSupervisor& supervisor() { return supervisor_; }
    const ServiceSupervisor& supervisor() const { return supervisor_; }
    // The alert and badge polls: their timer, requests, requests in flight and observer id.
    ServicePolls& polls() { return polls_; }
    const ServicePolls& polls() const { return polls_; }
    // The page's notification channel and the notification preferences.
    NotificationBridge& notifications() { return notifications_; }
    const NotificationBridge& notifications() const { return notifications_; }
    // The service's page in the web view.
    ServicePage& page() { return page_; }
    const ServicePage& page() const { return page_; }
    // The status icon in the tray.
    const ServiceStatusItem& statusItem() const { return statusItem_; }
    // Whether the hidden window's page is let go, and when.
    const PageRelease& release() const { return release_; }

  private:
    // What the supervisor asks of the window and the polls.
    class SupervisorWindow final : public ServiceWindow {
      public:
        SupervisorWindow(WindowChrome& chrome, PageCredentials& credentials, ServicePolls& polls,
                         ServicePage& page)
            : chrome_(chrome), credentials_(credentials), polls_(polls), page_(page) {}
        void showProgress() override;
        void hideProgress() override;
        Task<bool> handOverCredentials() override;
        void loadPage(const std::string& url, Duration timeout) override;
        void showWindow() override;
        Task<void> pollNow() override;

      private:
        WindowChrome& chrome_;
        PageCredentials& credentials_;
        ServicePolls& polls_;
        ServicePage& page_;
    };

    // What the page and the notification clicks ask of the service.
    class SupervisedService final : public ServicePage::Service,
                                    public NotificationClicks::Service {
      public:
        SupervisedService(EventLoop& loop, ServiceSupervisor& supervisor)
            : loop_(loop), supervisor_(supervisor) {}
        bool isReady() const override;
        void start() override;
        void lost() override;
        Task<void> startWithPage(std::string page) override;

      private:
        EventLoop& loop_;
        ServiceSupervisor& supervisor_;
    };

    // Quits so that the version installed over this process opens `urls`, when there is one.
    bool handOverToInstalledVersion(const std::vector<std::string>& urls);

    const ServiceConfiguration configuration;
    const LauncherLog launcherLog;

    // ---- Platform services of launch and termination ----

    EventLoop& loop;
    Desktop& desktop;
    Dialogs& dialogs;
    InterfaceBuilder& interfaceBuilder;

    // ---- The parts, each the owner of its subsystem's state ----

    WindowChrome chrome_;
    // Whether the service is what listens on its port: asked by the start sequence and both
    // polls.
    ServiceListener listener_;
    // The session token in the web view, which the page proves itself with.
    PageCredentials credentials_;
    ServicePolls polls_;
    NotificationBridge notifications_;
    SupervisorWindow supervisorWindow_;
    ServiceSupervisor supervisor_;
    SupervisedService supervisedService_;
    ServicePage page_;
    NotificationClicks clicks_;
    ServiceStatusItem statusItem_;
    PageRelease release_;
    // Whether another version was installed over this process meanwhile.
    InstalledUpdate installedUpdate_;
};

}  // namespace orvex
