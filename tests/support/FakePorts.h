/*
 * Builds the fakes an application under test runs on, hands them over as one ApplicationPorts, and
 * writes the property lists of a bundle to disk. A derived fixture calls ports() and builds the
 * application from the result, so a test scripts and inspects the same objects the application was
 * given. Fakes built with `trace` write to one record, which shows the order of calls across
 * ports.
 */
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <type_traits>

#include "core/app/ApplicationPorts.h"
#include "core/config/PropertyList.h"
#include "support/FakeDesktop.h"
#include "support/FakeDialogs.h"
#include "support/FakeInterfaceBuilder.h"
#include "support/FakeLaunchd.h"
#include "support/FakeLogWriter.h"
#include "support/FakeLoginItemsService.h"
#include "support/FakeNotificationCenter.h"
#include "support/FakePortInspector.h"
#include "support/FakePreferences.h"
#include "support/FakeStatusItem.h"
#include "support/Trace.h"

namespace orvex::testing {

// Fakes of every port of the application but the event loop and the HTTP session, which
// each fixture picks: the virtual clock with a fake session, or the GLib loop with libsoup.
template <typename Loop, typename Session>
class FakePorts {
  public:
    static void writePlist(const std::filesystem::path& path, const PropertyList& list) {
        std::filesystem::create_directories(path.parent_path());
        // Truncating lets a test write the same path again, and the temporary stream closes at the
        // end of the statement, before the call returns.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            << list.serialize(PropertyList::Format::xml);
    }

    // The bundle's Info.plist, declaring the build `build`.
    static void writeInfoPlist(const std::filesystem::path& bundle, const std::string& build) {
        writePlist(bundle / "Contents/Info.plist",
                   PropertyList::Dictionary{{"CFBundleIdentifier", "com.quorlan.orvex"},
                                            {"CFBundleVersion", build}});
    }

    // <directory>/Orvex.app, of build 42, whose agent listens on `port`.
    static std::filesystem::path writeBundle(const std::filesystem::path& directory,
                                             std::int64_t port) {
        const auto bundle = directory / "Orvex.app";
        writeInfoPlist(bundle, "42");
        // The port goes into the environment as a string: 4790 is stored as "4790".
        writePlist(bundle / "Contents/Library/LaunchAgents/com.quorlan.orvex.service.plist",
                   PropertyList::Dictionary{
                       {"Label", "com.quorlan.orvex.service"},
                       {"EnvironmentVariables",
                        PropertyList::fromStrings({{"EMRO_DURABLE_PORT", std::to_string(port)}})},
                       {"BundleProgram", "Contents/Helpers/orvex-service"},
                   });
        return bundle;
    }

    ApplicationPorts ports(std::filesystem::path launchctlTool,
                           std::function<bool()> portIsAvailable,
                           StatusItem* trayItem = nullptr) {
        // The user id is the real one, matching the owner FakePortInspector gives its default
        // listener. An empty portIsAvailable and a null trayItem are passed on as they are.
        return ApplicationPorts{.loop = loop,
                                .service = service,
                                .session = session,
                                .processRunner = launchd,
                                .launchctlTool = std::move(launchctlTool),
                                .notificationCenter = notificationCenter,
                                .dialogs = dialogs,
                                .desktop = desktop,
                                .preferences = preferences,
                                .interfaceBuilder = interfaceBuilder,
                                .logWriter = logWriter,
                                .userId = ::getuid(),
                                .portIsAvailable = std::move(portIsAvailable),
                                .portInspector = &portInspector,
                                .statusItem = trayItem};
    }

    // Order matters: members are built from top to bottom, so `loop` must precede `session` and
    // `notificationCenter`, and `trace` must precede the fakes constructed with it. A derived
    // fixture's own members, such as its application, are destroyed before these.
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
    FakePortInspector portInspector;
    FakeLogWriter logWriter;
    // Given to the application only where a fixture asks for a tray.
    FakeStatusItem statusItem;

  private:
    // Passes the loop when the session type accepts one, as FakeHttpClient does, and
    // default-constructs the session otherwise. It uses `loop`, so it may run only after that
    // member is built.
    Session makeSession() {
        if constexpr (std::is_constructible_v<Session, EventLoop&>) {
            return Session(loop);
        } else {
            return Session();
        }
    }
};

}  // namespace orvex::testing
