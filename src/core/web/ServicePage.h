#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/Dialogs.h"
#include "core/platform/NavigationAction.h"
#include "core/platform/NavigationResponse.h"
#include "core/platform/PolicyDecision.h"
#include "core/platform/ScriptMessage.h"
#include "core/runtime/Error.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/Task.h"
#include "core/web/WebProcessEnds.h"

namespace orvex {

class Desktop;
class EventLoop;
class LauncherLog;
class PageCredentials;
class Preferences;
class ServiceConfiguration;
class WindowChrome;

// The service's page in the main web view: where the view may navigate and what goes to the
// desktop instead, the page's plain script channels, what a failed load or an ended web
// process shows, the addresses Orvex is opened with, the file panel and the update check. It
// owns when the page's web process ended lately; it reaches the page through the window
// chrome and asks the service part whether the service is ready.
class ServicePage {
  public:
    // The platform services the page talks to. Each must outlive it.
    struct Ports {
        EventLoop& loop;
        Dialogs& dialogs;
        Desktop& desktop;
        // The download page the update check names.
        Preferences& preferences;
    };

    // What the page asks of the service.
    class Service {
      public:
        // Whether the service answered and its page was loaded; until a load fails.
        virtual bool isReady() const = 0;
        // Runs the start sequence in the background; it loads the page once the service
        // answers.
        virtual void start() = 0;
        // The page could not be loaded: the service is taken as down.
        virtual void lost() = 0;

      protected:
        ~Service() = default;
    };

    // `configuration`, `launcherLog`, `chrome`, `credentials` and `service` must outlive the
    // page.
    ServicePage(Ports ports, const ServiceConfiguration& configuration,
                const LauncherLog& launcherLog, WindowChrome& chrome, PageCredentials& credentials,
                Service& service);

    // ---- Navigation policy and external links (Navigation.cpp) ----

    bool isLocal(const std::string& url) const;
    std::optional<std::string> localDestination(const std::string& path) const;
    PolicyDecision decidePolicyForNavigationAction(const NavigationAction& action);
    PolicyDecision decidePolicyForNavigationResponse(const NavigationResponse& response);
    // A request for a new web view; none is ever created.
    void createWebView(const NavigationAction& action);
    void openURLs(const std::vector<std::string>& urls);
    // The application was opened again: the window, and the service when it is down.
    void reopen();

    // ---- Script bridges (ScriptBridges.cpp) ----

    // A message of the "orvexSession", "orvexUpdate" or "orvexWindowRegions" channel.
    void didReceiveScriptMessage(const ScriptMessage& message);
    // Tells the page that the notification permission may have changed meanwhile.
    void notificationPermissionMayHaveChanged();

    // ---- Load feedback and file panel (LoadFeedback.cpp) ----

    // The start sequence's load of the page once the service answers; the launcher log says
    // when it has loaded.
    void loadServicePage(const std::string& url, Duration timeout);
    void didFinishNavigation();
    void showLoadError(const Error& error);
    void reloadWindow();
    // The service now runs another version than the one the page came from: the shown page,
    // or the hidden one still held, is loaded again from it. A page let go is loaded when its
    // window is shown, and a start sequence under way loads its own.
    void serviceVersionChanged();
    // The window was shown after its page had been let go (see PageRelease): the page is loaded
    // again, with the service's current token, unless something else was loaded meanwhile.
    void loadReleasedPage();
    // The page's web process ended on its own (`crashed`: it crashed or was killed; otherwise
    // the engine ended it for its memory use), and the view shows nothing until something is
    // loaded: the page is loaded again, unless the process keeps ending.
    void webContentProcessDidTerminate(bool crashed);
    void runOpenPanel(
        OpenPanelRequest parameters,
        std::function<void(std::optional<std::vector<std::filesystem::path>>)> completion);

    // ---- Update check (UpdateCheck.cpp) ----

    void checkForUpdates();

  private:
    // Loads the shown page again, or the origin when the view shows none of the service's,
    // with the service's current token; a service that is not what listens on its port is
    // started (or named as the port's holder) by the start sequence instead.
    Task<void> loadAgain();
    Task<void> restoreReleasedPage();
    void showUpdateAlert(const std::string& title, const std::string& message);

    Ports ports_;
    const ServiceConfiguration& configuration_;
    const LauncherLog& launcherLog_;
    WindowChrome& chrome_;
    PageCredentials& credentials_;
    Service& service_;
    WebProcessEnds webProcessEnds_;
    // When the start sequence's load began, until it ends.
    std::optional<Duration> serviceLoadBegan_;
    // What an `orvex:` address asked of a page that was let go, for the page loaded again.
    std::optional<std::string> afterReload_;
};

}  // namespace orvex
