#include "core/app/OrvexApplication.h"

#include "core/app/MenuBar.h"
#include "core/app/WindowDragArea.h"
#include "core/notifications/NotificationPreferences.h"
#include "core/platform/Desktop.h"
#include "core/platform/InterfaceBuilder.h"
#include "core/platform/MainWindow.h"
#include "core/platform/Preferences.h"
#include "core/platform/Spinner.h"
#include "core/platform/WebView.h"
#include "core/platform/WindowDescription.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/Spawn.h"

namespace orvex {

OrvexApplication::OrvexApplication(ServiceConfiguration configuration_, ApplicationPorts ports)
    : configuration(std::move(configuration_)),
      launcherLog(configuration.launcherLog(), ports.logWriter),
      loop(ports.loop),
      dialogs(ports.dialogs),
      desktop(ports.desktop),
      preferences(ports.preferences),
      interfaceBuilder(ports.interfaceBuilder),
      chrome_(ports.preferences),
      polls_(ServicePolls::Ports{.loop = ports.loop,
                                 .session = ports.session,
                                 .notificationCenter = ports.notificationCenter,
                                 .desktop = ports.desktop},
             configuration, NotificationPreferences(ports.preferences, defaultsDomain)),
      notifications_(NotificationBridge::Ports{.loop = ports.loop,
                                               .notificationCenter = ports.notificationCenter,
                                               .desktop = ports.desktop},
                     configuration, NotificationPreferences(ports.preferences, defaultsDomain)),
      supervisorWindow_(*this),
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
          configuration, launcherLog, supervisorWindow_) {}

OrvexApplication::~OrvexApplication() {
    // Tasks still waiting (a request never answered, a pause) refer to this object: they end
    // first, while everything they refer to is still here.
    loop.destroyDetachedTasks();
}

void OrvexApplication::applicationWillFinishLaunching() {
    // Nothing to do here: the notification adapter hands responses to this object from the
    // moment it exists, including the response that launched the application.
}

WindowDescription OrvexApplication::mainWindowDescription() const {
    return WindowDescription{
        .width = 1180,
        .height = 800,
        .minimumWidth = 500,
        .minimumHeight = 500,
        .title = "Orvex",
        .frameAutosaveName = std::string(mainWindowFrameName),
        .plainChannels = {"orvexSession", "orvexUpdate", "orvexWindowRegions"},
        .replyChannel = "orvexNotifications",
        .bootstrapScript = bootstrapScript("linux"),
        .titlebarRowHeight = WindowChrome::titlebarRowHeight,
        .spinnerAccessibilityLabel = "Loading Orvex",
    };
}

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

void OrvexApplication::buildMenu() {
    interfaceBuilder.installMenuBar(MenuBar::standard());
}

void OrvexApplication::applicationDidFinishLaunching() {
    // A GTK application always has its window in the task switcher and its menus; there is no
    // activation policy to set.
    buildMenu();
    attachMainWindow(interfaceBuilder.createMainWindow(mainWindowDescription()));
    setSignedIn(false);
    showWindow();
    chrome_.restoreFullScreen();

    spawn(loop, startService());
    polls_.startTimer();
}

void OrvexApplication::didReceiveScriptMessageWithReply(const ScriptMessage& message,
                                                        ScriptReply reply) {
    notifications_.didReceiveScriptMessageWithReply(message, std::move(reply));
}

bool OrvexApplication::notificationPreference(std::string_view name) const {
    return notifications_.preference(name);
}

void OrvexApplication::applicationDidBecomeActive() {
    // The user may have changed the permission in the desktop's settings meanwhile.
    if (chrome_.window() && chrome_.webView()) {
        chrome_.webView()->evaluateJavaScript(
            "window.dispatchEvent(new CustomEvent('orvex:notifications-changed'))");
    }
}

void OrvexApplication::SupervisorWindow::showProgress() {
    app_.chrome_.spinner()->show();
}

void OrvexApplication::SupervisorWindow::hideProgress() {
    app_.chrome_.spinner()->hide();
}

void OrvexApplication::SupervisorWindow::loadPage(const std::string& url, Duration timeout) {
    app_.chrome_.webView()->load(url, timeout);
}

void OrvexApplication::SupervisorWindow::showWindow() {
    app_.showWindow();
}

Task<void> OrvexApplication::SupervisorWindow::pollNow() {
    auto badge = app_.polls_.refreshBadge();
    co_await badge;
    auto alerts = app_.polls_.refreshAlerts();
    co_await alerts;
}

Task<void> OrvexApplication::startService() {
    return supervisor_.startService();
}

void OrvexApplication::showServiceError(const std::string& message,
                                        std::optional<AlertRequest::Details> details) {
    supervisor_.showServiceError(message, std::move(details));
}

Task<void> OrvexApplication::stopBundledService() {
    return supervisor_.stopBundledService();
}

bool OrvexApplication::stopLegacyService() {
    return supervisor_.stopLegacyService();
}

BundledServiceState OrvexApplication::bundledServiceState() {
    return supervisor_.bundledServiceState();
}

Task<void> OrvexApplication::waitForAvailablePort() {
    return supervisor_.waitForAvailablePort();
}

std::optional<std::string> OrvexApplication::portHolderDescription() {
    return supervisor_.portHolderDescription();
}

void OrvexApplication::restoreLegacyService() {
    supervisor_.restoreLegacyService();
}

ProcessResult OrvexApplication::launchctl(const std::vector<std::string>& arguments) {
    return supervisor_.launchctl(arguments);
}

Task<nlohmann::json> OrvexApplication::readJSON(std::string path) {
    return supervisor_.readJSON(std::move(path));
}

Task<void> OrvexApplication::refreshAlerts() {
    return polls_.refreshAlerts();
}

Task<void> OrvexApplication::refreshBadge() {
    return polls_.refreshBadge();
}

void OrvexApplication::badgeTimerFired() {
    polls_.tick();
}

void OrvexApplication::attachMainWindow(MainWindowParts parts) {
    chrome_.attach(std::move(parts));
}

void OrvexApplication::showWindow() {
    chrome_.window()->show();
}

bool OrvexApplication::applicationShouldHandleReopen(bool /*hasVisibleWindows*/) {
    showWindow();
    if (!supervisor_.isReady()) {
        spawn(loop, startService());
    }
    return true;
}

bool OrvexApplication::applicationShouldTerminateAfterLastWindowClosed() const {
    return false;
}

bool OrvexApplication::windowShouldClose() {
    chrome_.window()->hide();
    return false;
}

void OrvexApplication::applicationWillTerminate() {
    polls_.stopTimer();
    desktop.setBadgeCount(std::nullopt);
    if (MainWindow* window = chrome_.window()) {
        window->saveFrame();
    }
}

}  // namespace orvex
