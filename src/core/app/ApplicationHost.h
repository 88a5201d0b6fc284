#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/BundledServiceState.h"
#include "core/config/ServiceConfiguration.h"
#include "core/diagnostics/DiagnosticsReport.h"
#include "core/platform/Dialogs.h"

namespace orvex {

class EventLoop;
class LoginItemsService;

// What the program's entry point needs from the platform before any window exists.
class ApplicationHost {
  public:
    virtual ~ApplicationHost() = default;

    virtual LoginItemsService& loginItems() = 0;
    // The program's event loop, which waitUntil runs.
    virtual EventLoop& loop() = 0;
    // Runs the platform's loop until `done` holds; work done off the loop lands through it.
    virtual void waitUntil(const std::function<bool()>& done) = 0;
    // The application's own bundle. Throws Error.
    virtual std::filesystem::path bundle() = 0;
    // The configuration of the application's own bundle. Throws Error.
    virtual ServiceConfiguration loadConfiguration() = 0;
    // How the job loaded under the agent's label relates to this bundle, classified from what
    // launchctl prints as the start sequence classifies it. Waits for the service manager: the
    // core asks off the loop. Throws when launchctl cannot be run.
    virtual BundledServiceState loadedJobState() = 0;
    // Every fact of the diagnostics report, read without a display; a fact that cannot be
    // read says why. Never throws.
    virtual DiagnosticsReport gatherDiagnostics() = 0;
    // Shows an alert without a parent window and returns once it is dismissed.
    virtual void showAlertAndWait(const AlertRequest& alert) = 0;
    // Creates the OrvexApplication for `configuration` and runs the application until it
    // quits, opening `addresses` (or handing them to the instance that already runs);
    // returns the exit status.
    virtual int runApplication(const ServiceConfiguration& configuration,
                               const std::vector<std::string>& addresses) = 0;
    virtual void writeStandardOutput(std::string_view text) = 0;
    virtual void writeStandardError(std::string_view text) = 0;
};

}  // namespace orvex
