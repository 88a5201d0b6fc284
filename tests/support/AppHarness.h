#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/app/OrvexApplication.h"
#include "core/config/PropertyList.h"
#include "core/config/ServiceConfiguration.h"
#include "core/runtime/ManualLoop.h"
#include "core/runtime/Spawn.h"
#include "support/FakeHttpClient.h"
#include "support/FakePorts.h"
#include "support/RunningTask.h"
#include "support/TemporaryDirectory.h"

namespace orvex::testing {

struct AppHarnessOptions {
    // The port 4789 without a home or state directory in the agent definition makes the
    // configuration take over the legacy service.
    bool replacesLegacyService = false;
    std::int64_t port = 4790;
    // The application is given a status icon (statusItem), as on a desktop with a tray.
    bool tray = false;
    // Stored under OrvexHiddenPageReleaseSeconds before launch; nothing: the key is absent.
    std::optional<PropertyList> hiddenPageReleaseSeconds = std::nullopt;
};

// An OrvexApplication over fakes of every port, on a virtual clock, with a real bundle and
// home in a temporary directory (the launcher log is a real file there).
//
// The login-items service and launchd are linked as on a real system: registering while the
// status becomes enabled loads the bundled job, unregistering removes it.
class AppHarness : public FakePorts<ManualLoop, FakeHttpClient> {
  public:
    using Options = AppHarnessOptions;

    AppHarness() : AppHarness(Options{}) {}
    explicit AppHarness(Options options) : home(directory.path() / "home") {
        std::filesystem::create_directories(home);
        bundle = writeBundle(directory.path(), options.replacesLegacyService ? 4789 : options.port);
        configuration.emplace(bundle, &preferences, home);
        configuration->carryOverLegacyEnvironment(preferences);
        if (options.hiddenPageReleaseSeconds) {
            preferences.setValue(ServiceConfiguration::preferencesDomain,
                                 "OrvexHiddenPageReleaseSeconds",
                                 options.hiddenPageReleaseSeconds);
        }

        service.onRegister = [this] {
            if (!service.registerError && service.statusAfterRegister == LoginItemStatus::enabled) {
                launchd.loaded["com.quorlan.orvex.service"] = FakeLaunchd::bundledJobText(bundle);
            }
        };
        service.onStart = [this] {
            if (!service.startError) {
                loadBundledJob();
            }
        };
        service.onUnregister = [this] {
            if (!service.unregisterError) {
                launchd.loaded.erase("com.quorlan.orvex.service");
            }
        };
        app = std::make_unique<OrvexApplication>(
            *configuration, ports(
                                launchctlTool,
                                [this] {
                                    ++portChecks;
                                    return portFree;
                                },
                                options.tray ? &statusItem : nullptr));
    }

    // The window, web view and spinner as launch builds them, without the rest of launch.
    void attachWindow() {
        app->chrome().attach(interfaceBuilder.createMainWindow(app->mainWindowDescription()));
        trace.clear();
    }

    // The service as a run of the start sequence leaves it when the service answers: ready,
    // its page loaded. What the run did on the way (its requests, the load, the log's lines,
    // the trace, the badge) is forgotten and the web view's address put back, so that a test
    // sees only what follows. The window must be attached.
    void makeServiceReady() {
        auto responder = std::exchange(session.respond, FakeHttpClient::healthyOnly);
        const auto address = interfaceBuilder.webView->currentURL;
        spawn(loop, app->supervisor().startService());
        loop.runUntilIdle();
        app->didFinishNavigation();
        session.respond = std::move(responder);
        interfaceBuilder.webView->currentURL = address;
        forgetRecords();
    }

    // The service as a failed load leaves it: not ready. The failure's alert, log line and
    // cleared badge are forgotten.
    void loseService() {
        app->didFailNavigation(
            urlError(UrlError::cannotConnectToHost, "Could not connect to the server."));
        forgetRecords();
    }

    // Forgets what the fakes recorded so far.
    void forgetRecords() {
        session.requests.clear();
        session.requestTimes.clear();
        if (FakeWebView* webView = interfaceBuilder.webView) {
            webView->loads.clear();
            webView->reloads = 0;
            webView->reloadTimeouts.clear();
            webView->cookies.clear();
            webView->evaluated.clear();
            webView->asyncCalls.clear();
        }
        desktop.badges.clear();
        dialogs.alerts.clear();
        std::ofstream(configuration->launcherLog(), std::ios::binary | std::ios::trunc);
        trace.clear();
    }

    // The launcher log's lines without their time stamps.
    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        std::ifstream file(configuration->launcherLog());
        for (std::string line; std::getline(file, line);) {
            const auto space = line.find(' ');
            lines.push_back(space == std::string::npos ? line : line.substr(space + 1));
        }
        return lines;
    }

    // The session token the service writes at each start.
    void writeSessionToken(const std::string& token) {
        std::filesystem::create_directories(configuration->stateDirectory());
        std::ofstream(configuration->stateDirectory() / "session-token") << token << "\n";
    }

    // One alert poll, run to its end.
    void pollAlerts() {
        auto running = startTask(loop, app->polls().refreshAlerts());
        loop.runUntil([&] { return running->finished; }, std::chrono::seconds(10));
        loop.runUntilIdle();
    }

    std::filesystem::path legacyPlist() const { return configuration->legacyPlist(); }
    static PropertyList recognisedLegacyDefinition() {
        return PropertyList::Dictionary{{"Label", "local.emro-durable-app"},
                                        {"ProgramArguments", PropertyList::Array{"/usr/bin/node"}}};
    }
    void writeLegacyPlist(const PropertyList& definition = recognisedLegacyDefinition()) {
        writePlist(legacyPlist(), definition);
    }
    void loadLegacyJob() {
        launchd.loaded["local.emro-durable-app"] = FakeLaunchd::legacyJobText(legacyPlist());
    }
    void loadBundledJob() {
        launchd.loaded["com.quorlan.orvex.service"] = FakeLaunchd::bundledJobText(bundle);
    }

    TemporaryDirectory directory;
    std::filesystem::path home;
    std::filesystem::path bundle;
    std::filesystem::path launchctlTool = "/opt/Orvex.app/Contents/Helpers/launchctl";

    bool portFree = true;
    int portChecks = 0;

    std::optional<ServiceConfiguration> configuration;
    std::unique_ptr<OrvexApplication> app;
};

}  // namespace orvex::testing
