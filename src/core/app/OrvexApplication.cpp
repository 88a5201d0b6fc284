#include "core/app/OrvexApplication.h"

#include "core/app/MenuBar.h"
#include "core/app/WindowDragArea.h"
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
      service(ports.service),
      notificationCenter(ports.notificationCenter),
      session(ports.session),
      loop(ports.loop),
      processRunner(ports.processRunner),
      launchctlTool(std::move(ports.launchctlTool)),
      dialogs(ports.dialogs),
      desktop(ports.desktop),
      preferences(ports.preferences),
      interfaceBuilder(ports.interfaceBuilder),
      portIsAvailable(ports.portIsAvailable ? std::move(ports.portIsAvailable)
                                            : std::function<bool()>([] { return true; })),
      portInspector(ports.portInspector),
      userId(ports.userId),
      processPath(ports.processPath ? std::move(ports.processPath)
                                    : ServiceConfiguration::ProcessPathLookup([](std::int32_t) {
                                          return std::optional<std::string>();
                                      })),
      chrome_(ports.preferences) {}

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
    // The timer belongs to this object, so no tick can outlive it.
    polls_.startTimer(loop, [this] { badgeTimerFired(); });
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
