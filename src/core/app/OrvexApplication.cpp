/*
 * Wires the application's parts together and passes platform events on to the part that handles
 * them. Supervisor and page need each other, so two small adapters stand between them:
 * SupervisorWindow lets the supervisor drive the window, credentials, polls and page, and
 * SupervisedService lets the page and the notification clicks start the service. Launching creates
 * the window first, then starts the service, the poll timer and the status item; terminating stops
 * the last two. Reopens and addresses first go through a check for a newly installed build, which
 * may hand them to a new process instead of the page.
 */
#include "core/app/OrvexApplication.h"

#include "core/app/StandardMenuBar.h"
#include "core/config/ApplicationDefaults.h"
#include "core/config/Preferences.h"
#include "core/config/ServiceConfiguration.h"
#include "core/notifications/NotificationPreferences.h"
#include "core/platform/Desktop.h"
#include "core/platform/InterfaceBuilder.h"
#include "core/platform/MainWindow.h"
#include "core/platform/Spinner.h"
#include "core/platform/WebView.h"
#include "core/platform/WindowDescription.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/Spawn.h"
#include "core/window/WindowDragArea.h"

namespace orvex {

// The parts form a ring: supervisorWindow_ takes page_, page_ takes supervisedService_, that takes
// supervisor_, and that takes supervisorWindow_. Whatever the order, one of them is given an
// object that is not constructed yet, so these constructors may keep what they are given but must
// not call it. The same holds for the lambdas that capture this. The web view is passed as a
// function because no window exists until launching has finished. The tool path and the two
// callbacks are moved out of ports, so nothing may read them from there afterwards.
OrvexApplication::OrvexApplication(ServiceConfiguration configuration_, ApplicationPorts ports)
    : configuration(std::move(configuration_)),
      launcherLog(configuration.launcherLog(), ports.logWriter),
      loop(ports.loop),
      desktop(ports.desktop),
      dialogs(ports.dialogs),
      interfaceBuilder(ports.interfaceBuilder),
      chrome_(ports.preferences),
      listener_(ports.portInspector, ports.service, configuration.port(), ports.userId),
      credentials_(ports.loop, configuration, listener_, chrome_),
      polls_(ServicePolls::Ports{.loop = ports.loop,
                                 .session = ports.session,
                                 .notificationCenter = ports.notificationCenter,
                                 .desktop = ports.desktop},
             configuration, listener_,
             NotificationPreferences(ports.preferences, ServiceConfiguration::preferencesDomain),
             [this](const std::string& token) {
                 // A new token is a new start of the service, perhaps on a version installed
                 // over this process since.
                 if (credentials_.tokenSeen(token) &&
                     installedUpdate_.serviceStartedFromNewBuild()) {
                     // Reached at most once per installed build. The order of the two tests
                     // matters: serviceStartedFromNewBuild uses up the change it reports, so it is
                     // asked only when tokenSeen has returned true. With a page from build 41 and
                     // 42 now on disk, the first such token gets here, and a later restart on 42
                     // does not.
                     page_.serviceVersionChanged();
                 }
             }),
      notifications_(
          NotificationBridge::Ports{.loop = ports.loop,
                                    .notificationCenter = ports.notificationCenter,
                                    .desktop = ports.desktop},
          configuration,
          NotificationPreferences(ports.preferences, ServiceConfiguration::preferencesDomain)),
      supervisorWindow_(chrome_, credentials_, polls_, page_),
      supervisor_(
          ServiceSupervisor::Ports{
              .loop = ports.loop,
              .service = ports.service,
              .session = ports.session,
              .processRunner = ports.processRunner,
              .launchctlTool = std::move(ports.launchctlTool),
              .dialogs = ports.dialogs,
              .desktop = ports.desktop,
              .preferences = ports.preferences,
              .portIsAvailable = std::move(ports.portIsAvailable),
              .portInspector = ports.portInspector,
              .userId = ports.userId,
              .processPath = std::move(ports.processPath),
          },
          configuration, launcherLog, listener_, supervisorWindow_),
      supervisedService_(ports.loop, supervisor_),
      page_(ServicePage::Ports{.loop = ports.loop,
                               .dialogs = ports.dialogs,
                               .desktop = ports.desktop,
                               .preferences = ports.preferences},
            configuration, launcherLog, chrome_, credentials_, supervisedService_),
      clicks_(NotificationClicks::Ports{.loop = ports.loop, .desktop = ports.desktop},
              configuration, chrome_, supervisedService_),
      statusItem_(ServiceStatusItem::Ports{.loop = ports.loop,
                                           .service = ports.service,
                                           .item = ports.statusItem},
                  configuration.port(), supervisor_, polls_),
      release_(ports.loop, launcherLog, [this] { return chrome_.webView(); },
               PageRelease::delayFrom(ports.preferences)),
      installedUpdate_(configuration.bundle()) {
    // Set in the body, when every member exists, because the observer uses both release_ and
    // page_.
    chrome_.setVisibilityObserver([this](bool shown) {
        if (!shown) {
            release_.windowHidden();
        } else if (release_.windowShown()) {
            // A true result from windowShown means that the page was given up while the window was
            // hidden, so showing the window alone is not enough. A short hide that released
            // nothing keeps the page as it is.
            page_.loadReleasedPage();
        }
    });
}

// Members are destroyed only after this body has run, which is why the tasks are ended here and
// not left to a member's destructor.
OrvexApplication::~OrvexApplication() {
    // Tasks still waiting (a request never answered, a pause) refer to this object: they end
    // first, while everything they refer to is still here.
    loop.destroyDetachedTasks();
}

void OrvexApplication::applicationWillFinishLaunching() {
    // Nothing to do here: the notification adapter hands responses to this object from the
    // moment it exists, including the response that launched the application.
}

// The reply channel's name is also written into bootstrapScript, as the message handler the page
// posts to, so the two must change together.
WindowDescription OrvexApplication::mainWindowDescription() const {
    return WindowDescription{
        .width = 1180,
        .height = 800,
        .minimumWidth = 500,
        .minimumHeight = 500,
        .title = "Orvex",
        .frameAutosaveName = std::string(ApplicationDefaults::mainWindowFrameName),
        .plainChannels = {"orvexSession", "orvexUpdate", "orvexWindowRegions"},
        .replyChannel = "orvexNotifications",
        .bootstrapScript = bootstrapScript("linux"),
        .titlebarRowHeight = WindowChrome::titlebarRowHeight,
        .spinnerAccessibilityLabel = "Loading Orvex",
    };
}

// The platform name goes unescaped between single quotes, so it must be a plain word such as
// linux. In the page, call('show', {id: 7}) posts {action: 'show', id: 7}. Extras that are missing
// or not an object count as empty; without that test a string would be spread into numbered keys.
// Extras are copied last, so an action key among them replaces the first argument.
std::string OrvexApplication::bootstrapScript(std::string_view platform) {
    return "document.documentElement.dataset.orvexNative = 'true';\n"
           "window.orvexNotifications = {\n"
           "  available: true,\n"
           "  platform: '" +
           std::string(platform) +
           "',\n"
           "  call: (action, extras) => "
           "window.webkit.messageHandlers.orvexNotifications.postMessage(Object.assign({ action: "
           "String(action) }, extras && typeof extras === 'object' ? extras : {}))\n"
           "};";
}

void OrvexApplication::applicationDidFinishLaunching() {
    // A GTK application always has its window in the task switcher and its menus; there is no
    // activation policy to set.
    interfaceBuilder.installMenuBar(standardMenuBar());
    // The window has to be attached before the service starts, because the start sequence shows
    // progress on a spinner that belongs to it.
    chrome_.attach(interfaceBuilder.createMainWindow(mainWindowDescription()));
    chrome_.setSignedIn(false);
    chrome_.show();
    chrome_.restoreFullScreen();

    // The start runs as a task of its own, so the timer and the status item begin without waiting
    // for the service to be ready.
    spawn(loop, supervisor_.startService());
    polls_.startTimer();
    statusItem_.start();
}

void OrvexApplication::didReceiveScriptMessageWithReply(const ScriptMessage& message,
                                                        ScriptReply reply) {
    notifications_.didReceiveScriptMessageWithReply(message, std::move(reply));
}

// The permission can be changed outside the application while it is in the background, so the page
// is told each time the application becomes active again.
void OrvexApplication::applicationDidBecomeActive() {
    page_.notificationPermissionMayHaveChanged();
}

// The spinner is used without a null check: chrome_ must already have its window.
void OrvexApplication::SupervisorWindow::showProgress() {
    chrome_.spinner()->show();
}

void OrvexApplication::SupervisorWindow::hideProgress() {
    chrome_.spinner()->hide();
}

Task<bool> OrvexApplication::SupervisorWindow::handOverCredentials() {
    return credentials_.handOver();
}

void OrvexApplication::SupervisorWindow::loadPage(const std::string& url, Duration timeout) {
    page_.loadServicePage(url, timeout);
}

void OrvexApplication::SupervisorWindow::showWindow() {
    chrome_.show();
}

// The alerts are asked for only once the badge request has finished. Both tasks are locals, so
// they live in this coroutine's frame while it waits for them.
Task<void> OrvexApplication::SupervisorWindow::pollNow() {
    auto badge = polls_.refreshBadge();
    co_await badge;
    auto alerts = polls_.refreshAlerts();
    co_await alerts;
}

bool OrvexApplication::SupervisedService::isReady() const {
    return supervisor_.isReady();
}

// The caller gets no task back and cannot wait for the outcome; startWithPage is the variant that
// can be awaited.
void OrvexApplication::SupervisedService::start() {
    spawn(loop_, supervisor_.startService());
}

void OrvexApplication::SupervisedService::lost() {
    supervisor_.serviceLost();
}

// This is not a coroutine itself, so the page is remembered at the call and not when the returned
// task is first awaited. It has to be stored before startService, so that the start already knows
// which page is wanted.
Task<void> OrvexApplication::SupervisedService::startWithPage(std::string page) {
    supervisor_.rememberPage(std::move(page));
    return supervisor_.startService();
}

void OrvexApplication::showWindow() {
    chrome_.show();
}

bool OrvexApplication::applicationShouldHandleReopen(bool /*hasVisibleWindows*/) {
    // A reopen brings no addresses, hence the empty list. After a handover the page is left alone,
    // because this process is about to give way.
    if (!handOverToInstalledVersion({})) {
        page_.reopen();
    }
    return true;
}

// Returns true when the launch now belongs to the new version, and the caller must then not act on
// it as well. If this process started from build 41 and the bundle declares 42, the addresses go
// to relaunch. If either build cannot be read the answer is false, and the launch is handled here.
bool OrvexApplication::handOverToInstalledVersion(const std::vector<std::string>& urls) {
    if (!installedUpdate_.replacesThisProcess()) {
        return false;
    }
    // The launch was of the new version, which found this process holding the application's
    // name and handed itself over; it is the new version's to handle.
    launcherLog.log("Another version of Orvex was installed; quitting so that it opens instead.");
    desktop.relaunch(urls);
    return true;
}

bool OrvexApplication::applicationShouldTerminateAfterLastWindowClosed() const {
    // Closing the window leaves the process running, and with it the poll timer and the status
    // item, which stop only in applicationWillTerminate.
    return false;
}

bool OrvexApplication::windowShouldClose() {
    return chrome_.closeRequested();
}

void OrvexApplication::applicationWillTerminate() {
    polls_.stopTimer();
    statusItem_.stop();
    // Cleared after the timer has stopped, so that a later tick cannot set the badge again.
    desktop.setBadgeCount(std::nullopt);
    // There is no window if the application ends before it has finished launching.
    if (MainWindow* window = chrome_.window()) {
        window->saveFrame();
    }
}

// ---- Window chrome ----

void OrvexApplication::windowDidResize() {
    chrome_.layoutTrafficLights();
}

void OrvexApplication::windowDidEnterFullScreen() {
    chrome_.didEnterFullScreen();
}

void OrvexApplication::windowDidExitFullScreen() {
    chrome_.didExitFullScreen();
}

bool OrvexApplication::titleStripTakes(WindowDragArea::Point point, WindowDragArea::Size bounds,
                                       bool fullScreen) const {
    return chrome_.stripTakes(point, bounds, fullScreen);
}

// ---- The service's page ----

PolicyDecision OrvexApplication::decidePolicyForNavigationAction(const NavigationAction& action) {
    return page_.decidePolicyForNavigationAction(action);
}

PolicyDecision OrvexApplication::decidePolicyForNavigationResponse(
    const NavigationResponse& response) {
    return page_.decidePolicyForNavigationResponse(response);
}

void OrvexApplication::createWebView(const NavigationAction& action) {
    page_.createWebView(action);
}

void OrvexApplication::openURLs(const std::vector<std::string>& urls) {
    // The addresses go either to the new version or to this page, never to both.
    if (!handOverToInstalledVersion(urls)) {
        page_.openURLs(urls);
    }
}

void OrvexApplication::didReceiveScriptMessage(const ScriptMessage& message) {
    page_.didReceiveScriptMessage(message);
}

void OrvexApplication::didFinishNavigation() {
    page_.didFinishNavigation();
}

// This failure comes before the new page has replaced the old one, didFailNavigation's after; both
// are shown the same way.
void OrvexApplication::didFailProvisionalNavigation(const Error& error) {
    page_.showLoadError(error);
}

void OrvexApplication::didFailNavigation(const Error& error) {
    page_.showLoadError(error);
}

void OrvexApplication::runOpenPanel(
    OpenPanelRequest parameters,
    std::function<void(std::optional<std::vector<std::filesystem::path>>)> completion) {
    // Told before the panel is requested, so that release_ hears of the opening first even if the
    // answer comes at once.
    release_.filePanelOpened();
    page_.runOpenPanel(std::move(parameters),
                       [this, completion = std::move(completion)](auto chosen) {
                           // Runs only when page_ calls the completion, so it must do so for a
                           // cancelled panel too, or release_ would go on counting the panel as
                           // open. The files are passed on after that.
                           release_.filePanelClosed();
                           completion(std::move(chosen));
                       });
}

void OrvexApplication::reloadWindow() {
    page_.reloadWindow();
}

void OrvexApplication::webContentProcessDidTerminate(bool crashed) {
    page_.webContentProcessDidTerminate(crashed);
}

void OrvexApplication::checkForUpdates() {
    page_.checkForUpdates();
}

// ---- Notifications ----

NotificationPresentation OrvexApplication::willPresentNotification(
    const NotificationRequest& /*notification*/) {
    // The notification itself plays no part: the answer is the same whichever one is about to be
    // shown.
    return notifications_.presentation();
}

void OrvexApplication::didReceiveNotificationResponse(const NotificationResponse& response,
                                                      std::function<void()> completion) {
    // A click can arrive while the service is not running, even as the event that launched the
    // application. That is why clicks_ works through supervisedService_, which can start the
    // service with a given page. The completion is moved along, so calling it is up to clicks_.
    clicks_.respond(response, std::move(completion));
}

}  // namespace orvex
