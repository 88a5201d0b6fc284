#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/app/OrvexApplication.h"
#include "core/config/PropertyList.h"
#include "core/config/ServiceConfiguration.h"
#include "core/runtime/ManualLoop.h"
#include "support/FakeHttpClient.h"
#include "support/FakePorts.h"
#include "support/TemporaryDirectory.h"

namespace orvex::testing {

struct AppHarnessOptions {
    // The port 4789 without a home or state directory in the agent definition makes the
    // configuration take over the legacy service.
    bool replacesLegacyService = false;
    std::int64_t port = 4790;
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
        app = std::make_unique<OrvexApplication>(*configuration, ports(launchctlTool, [this] {
            ++portChecks;
            return portFree;
        }));
    }

    // The window, web view and spinner as launch builds them, without the rest of launch.
    void attachWindow() {
        app->attachMainWindow(interfaceBuilder.createMainWindow(app->mainWindowDescription()));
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
