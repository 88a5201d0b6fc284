#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "core/app/OrvexApplication.h"
#include "support/AppHarness.h"

namespace orvex::testing {

// An OrvexApplication over fakes of every port but the event loop and the HTTP session, which
// each test picks: the virtual clock with a fake session, or the GLib loop with libsoup.
template <typename Loop, typename Session>
class AppOverFakes {
  protected:
    // A bundle under `directory` whose agent listens on `port`.
    static std::filesystem::path writeBundle(const std::filesystem::path& directory,
                                             std::uint16_t port) {
        const auto bundle = directory / "Orvex.app";
        AppHarness::writePlist(
            bundle / "Contents/Info.plist",
            PropertyList::Dictionary{{"CFBundleIdentifier", "com.quorlan.orvex"}});
        AppHarness::writePlist(
            bundle / "Contents/Library/LaunchAgents/com.quorlan.orvex.service.plist",
            PropertyList::Dictionary{
                {"Label", "com.quorlan.orvex.service"},
                {"EnvironmentVariables",
                 PropertyList::fromStrings({{"EMRO_DURABLE_PORT", std::to_string(port)}})},
                {"BundleProgram", "Contents/Helpers/orvex-service"},
            });
        return bundle;
    }

    void makeApp(ServiceConfiguration configuration, std::function<bool()> portIsAvailable = {}) {
        app = std::make_unique<OrvexApplication>(
            std::move(configuration),
            ApplicationPorts{.loop = loop,
                             .service = service,
                             .session = session,
                             .processRunner = launchd,
                             .launchctlTool = "/nonexistent/launchctl",
                             .notificationCenter = notificationCenter,
                             .dialogs = dialogs,
                             .desktop = desktop,
                             .preferences = preferences,
                             .interfaceBuilder = interfaceBuilder,
                             .portIsAvailable = std::move(portIsAvailable)});
    }

    Loop loop;
    Session session = makeSession();
    Trace trace;
    FakeLoginItemsService service{trace};
    FakeLaunchd launchd{trace};
    FakeNotificationCenter notificationCenter{loop, trace};
    FakeDialogs dialogs{trace};
    FakeDesktop desktop{trace};
    FakePreferences preferences;
    FakeInterfaceBuilder interfaceBuilder{trace};
    std::unique_ptr<OrvexApplication> app;

  private:
    Session makeSession() {
        if constexpr (std::is_constructible_v<Session, EventLoop&>) {
            return Session(loop);
        } else {
            return Session();
        }
    }
};

}  // namespace orvex::testing
