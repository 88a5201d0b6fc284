/*
 * Carries out the service manager's side of starting, stopping and taking over: launchctl's exit
 * status and output tell what is loaded, and LoginItemsService handles registration, start and
 * activity. Those calls go through small wrappers that run them off the loop, whereas the port
 * check and the port inspector are called directly. A takeover pairs stopLegacyService() with
 * restoreLegacyService(), which undoes it. Failures leave as errors with fixed codes or with
 * launchctl's own status as the code.
 */
#include "core/service_lifecycle/ServiceJobs.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>

#include "core/config/AgentDefinition.h"
#include "core/config/PrintedJob.h"
#include "core/platform/LoginItemsService.h"
#include "core/platform/PortInspector.h"
#include "core/runtime/OffLoop.h"
#include "core/runtime/Pause.h"
#include "core/service_lifecycle/PortHolderDescription.h"
#include "core/service_lifecycle/StartFailures.h"

namespace orvex {
namespace {

// 40 checks with 100 ms pauses give a stopped job about 4 seconds to disappear, plus the time the
// launchctl calls take.
constexpr int jobGoneChecks = 40;
constexpr auto jobGonePause = std::chrono::milliseconds(100);
// 150 pauses of 100 ms make up the 15 seconds a port may stay held.
constexpr int portChecks = 150;
constexpr auto portPause = std::chrono::milliseconds(100);

// Whether the job that launchctl printed was loaded from `definition`: its own "path" field
// names exactly that file. The same text elsewhere (another field such as "stdout path", a
// nested block, the tail of another value) is not the job's origin.
bool loadedFrom(std::string_view printed, const std::filesystem::path& definition) {
    const auto job = PrintedJob::parse(printed);
    // Null when the output has no such field, which counts as loaded from elsewhere.
    const std::string* path = job.field("path");
    return path != nullptr && *path == definition.string();
}

}  // namespace

// Replaces empty callables with defaults, so the methods can call them untested: the port then
// counts as free at the first check and no process path is known. A null portInspector is kept and
// tested where it is used.
ServiceJobs::ServiceJobs(Ports ports, const ServiceConfiguration& configuration_,
                         const LauncherLog& launcherLog_)
    : configuration(configuration_),
      launcherLog(launcherLog_),
      loop(ports.loop),
      service(ports.service),
      processRunner(ports.processRunner),
      launchctlTool(std::move(ports.launchctlTool)),
      portIsAvailable(ports.portIsAvailable ? std::move(ports.portIsAvailable)
                                            : std::function<bool()>([] { return true; })),
      portInspector(ports.portInspector),
      userId(ports.userId),
      processPath(ports.processPath ? std::move(ports.processPath)
                                    : ServiceConfiguration::ProcessPathLookup([](std::int32_t) {
                                          return std::optional<std::string>();
                                      })) {}

// Works in three steps: unregister, boot out whatever is still loaded, then poll launchctl print
// until it fails, which is taken as the job being gone.
Task<void> ServiceJobs::stopBundledService() {
    auto reading = serviceStatus();
    if (co_await reading != LoginItemStatus::notRegistered) {
        auto unregistering = unregisterAgent();
        co_await unregistering;
    }

    auto firstPrint = launchctl({"print", bundledTarget(userId)});
    if ((co_await firstPrint).status == 0) {
        auto bootingOut = launchctl({"bootout", bundledTarget(userId)});
        if ((co_await bootingOut).status != 0) {
            // A failed bootout is an error only if the job is still loaded; it may have ended
            // between the print and the bootout.
            auto printingAgain = launchctl({"print", bundledTarget(userId)});
            if ((co_await printingAgain).status == 0) {
                throw orvexError(9, "The bundled service could not be stopped safely.");
            }
        }
    }

    // A successful bootout is not taken as proof that the job is gone, so this waits for print to
    // fail; with nothing loaded the first check returns without a pause.
    for (int check = 0; check < jobGoneChecks; ++check) {
        auto checking = launchctl({"print", bundledTarget(userId)});
        if ((co_await checking).status != 0) {
            co_return;
        }
        co_await Pause(loop, jobGonePause);
    }
    throw orvexError(10, "The bundled service is still stopping.");
}

// Checks ownership before stopping anything: the plist must exist, be recognized as the legacy
// agent's and be the file the loaded job came from. The plist itself stays in place, since
// restoreLegacyService() loads the job from it again.
Task<bool> ServiceJobs::stopLegacyService() {
    if (!configuration.replacesLegacyService()) {
        co_return false;
    }
    auto printing = launchctl({"print", legacyTarget(userId)});
    const auto printed = co_await printing;
    const auto plist = configuration.legacyPlist();
    std::error_code error;
    // The error_code overload does not throw, and a lookup that fails counts as a missing plist. A
    // loaded job without a plist is refused, because there would be no file to restore it from.
    if (!std::filesystem::exists(plist, error)) {
        if (printed.status == 0) {
            throw orvexError(7,
                             "The previous service is running without its configuration. Restore "
                             "its LaunchAgent plist before replacing it.");
        }
        co_return false;
    }
    // Anything not labelled as the legacy agent may belong to someone else and is left alone.
    if (!ServiceConfiguration::isLegacyDefinition(AgentDefinition::readFile(plist))) {
        throw orvexError(4,
                         "The previous service configuration is not recognized. It was left "
                         "untouched.");
    }
    // A recognized plist with no loaded job leaves nothing to stop, and nothing for a caller to
    // restore.
    if (printed.status != 0) {
        co_return false;
    }
    // The label alone does not settle ownership: a job loaded under it from a different path gives
    // error 5.
    if (!loadedFrom(printed.output, plist)) {
        throw orvexError(5,
                         "The previous service belongs to another installation. It was left "
                         "untouched.");
    }
    auto bootingOut = launchctl({"bootout", legacyTarget(userId)});
    const auto bootout = co_await bootingOut;
    if (bootout.status != 0) {
        throw orvexError(bootout.status,
                         "The previous Orvex service could not be stopped: " + bootout.output);
    }
    co_return true;
}

Task<bool> ServiceJobs::legacyServiceIsLoaded() {
    auto printing = launchctl({"print", legacyTarget(userId)});
    co_return (co_await printing).status == 0;
}

Task<BundledServiceState> ServiceJobs::bundledServiceState() {
    auto printing = launchctl({"print", bundledTarget(userId)});
    const auto printed = co_await printing;
    co_return ServiceConfiguration::bundledServiceState(printed.status, printed.output,
                                                        configuration.bundle(), processPath);
}

Task<void> ServiceJobs::waitForAvailablePort() {
    // Checks before pausing, so a free port costs no delay.
    for (int check = 0; check < portChecks; ++check) {
        if (portIsAvailable()) {
            co_return;
        }
        co_await Pause(loop, portPause);
    }
    std::string message = "The local port " + std::to_string(configuration.port()) +
                          " is still in use after waiting for the previous service to stop. ";
    if (const auto holder = portHolderDescription()) {
        message += "It is held by " + *holder + ". ";
    }
    message += "Quit any other application using this port, then retry.";
    throw orvexError(11, std::move(message));
}

std::optional<std::string> ServiceJobs::portHolderDescription() {
    if (portInspector == nullptr) {
        return std::nullopt;
    }
    const auto holder = portInspector->holderOf(configuration.port());
    if (!holder) {
        return std::nullopt;
    }
    // The qualifier is needed: inside the class the plain name finds this member function, not the
    // free one.
    return orvex::portHolderDescription(*holder, configuration.bundle());
}

Task<void> ServiceJobs::restoreLegacyService() {
    auto bootstrapping =
        launchctl({"bootstrap", userDomain(userId), configuration.legacyPlist().string()});
    const auto bootstrap = co_await bootstrapping;
    if (bootstrap.status != 0) {
        throw orvexError(bootstrap.status, bootstrap.output);
    }
    launcherLog.log("Restored local.emro-durable-app while registration is unavailable.");
}

Task<void> ServiceJobs::bootOutBundledJob() {
    auto bootingOut = launchctl({"bootout", bundledTarget(userId)});
    const ProcessResult result = co_await bootingOut;
    // ESRCH: no such job loaded, which is what a stop is for.
    if (result.status != 0 && result.status != ESRCH) {
        throw orvexError(result.status,
                         "The background service could not be stopped: " + result.output);
    }
}

Task<std::optional<ServiceActivity>> ServiceJobs::downActivity() {
    std::optional<ServiceActivity> activity;
    try {
        auto reading = jobActivity();
        activity = co_await reading;
    } catch (const Error&) {
        // Unknown is not down.
    }
    // A running job and a failed query both give nothing, so an empty answer does not prove that
    // the service is up.
    if (activity && activity->isDown()) {
        co_return activity;
    }
    co_return std::nullopt;
}

Error ServiceJobs::serviceStopped(const ServiceActivity& activity) {
    // A service that could not bind its port stops at once: name who holds it.
    return serviceStoppedError(activity, configuration.port(), portHolderDescription());
}

// Each call of the manager is a blocking call of its port made off the loop, and the caller
// resumes on the loop with its answer: the ports keep their deadlines, process groups and
// errors exactly, and the calls of one sequence still run one after another, in order.

Task<ProcessResult> ServiceJobs::launchctl(std::vector<std::string> arguments) {
    // The work owns its arguments, as it runs off the loop, but reaches the runner and the tool
    // path through `this`, so the jobs must outlive the run.
    auto running = offLoop<ProcessResult>(loop, [this, arguments = std::move(arguments)] {
        return processRunner.run(launchctlTool, arguments);
    });
    co_return co_await running;
}

Task<LoginItemStatus> ServiceJobs::serviceStatus() {
    auto reading = offLoop<LoginItemStatus>(loop, [this] { return service.status(); });
    co_return co_await reading;
}

Task<void> ServiceJobs::registerAgent() {
    auto registering = offLoop<void>(loop, [this] { service.registerService(); });
    co_await registering;
}

Task<void> ServiceJobs::unregisterAgent() {
    auto unregistering = offLoop<void>(loop, [this] { service.unregister(); });
    co_await unregistering;
}

Task<void> ServiceJobs::startJob() {
    auto starting = offLoop<void>(loop, [this] { service.start(); });
    co_await starting;
}

Task<ServiceActivity> ServiceJobs::jobActivity() {
    auto reading = offLoop<ServiceActivity>(loop, [this] { return service.activity(); });
    co_return co_await reading;
}

std::string ServiceJobs::userDomain(std::uint32_t user) {
    return "gui/" + std::to_string(user);
}

// For user 1000 this is "gui/1000/" followed by the bundled label.
std::string ServiceJobs::bundledTarget(std::uint32_t user) {
    return userDomain(user) + "/" + std::string(ServiceConfiguration::label);
}

std::string ServiceJobs::legacyTarget(std::uint32_t user) {
    return userDomain(user) + "/" + std::string(ServiceConfiguration::legacyLabel);
}

}  // namespace orvex
