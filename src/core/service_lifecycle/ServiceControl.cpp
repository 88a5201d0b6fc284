#include <cerrno>
#include <optional>
#include <utility>

#include "core/service_lifecycle/ServiceSupervisor.h"

namespace orvex {

Task<void> ServiceSupervisor::bootOutBundledJob() {
    auto bootingOut = launchctl({"bootout", bundledTarget(userId)});
    const ProcessResult result = co_await bootingOut;
    // ESRCH: no such job loaded, which is what a stop is for.
    if (result.status != 0 && result.status != ESRCH) {
        throw orvexError(result.status,
                         "The background service could not be stopped: " + result.output);
    }
}

Task<void> ServiceSupervisor::restartService() {
    // Counts as a run of the start sequence from here, so that nothing starts the job while
    // it stops.
    if (std::exchange(starting_, true)) {
        co_return;
    }
    ready_ = false;
    window.showProgress();
    std::optional<Error> failure;
    try {
        launcherLog.log("Restarting the background service.");
        auto stopping = bootOutBundledJob();
        co_await stopping;
    } catch (const Error& error) {
        failure = error;
    }
    starting_ = false;
    if (failure) {
        window.hideProgress();
        launcherLog.log(failure->description());
        showServiceError(failure->message());
        co_return;
    }
    auto starting = startService();
    co_await starting;
}

Task<void> ServiceSupervisor::stopService() {
    launcherLog.log("Stopping the background service.");
    ready_ = false;
    auto stopping = bootOutBundledJob();
    co_await stopping;
}

}  // namespace orvex
