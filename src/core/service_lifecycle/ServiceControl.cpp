#include <optional>
#include <utility>

#include "core/service_lifecycle/ServiceSupervisor.h"

namespace orvex {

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
        auto stopping = jobs_.bootOutBundledJob();
        co_await stopping;
    } catch (const Error& error) {
        failure = error;
    }
    starting_ = false;
    if (failure) {
        window.hideProgress();
        launcherLog.log(failure->description());
        errors_.showServiceError(failure->message());
        co_return;
    }
    auto starting = startService();
    co_await starting;
}

Task<void> ServiceSupervisor::stopService() {
    launcherLog.log("Stopping the background service.");
    ready_ = false;
    auto stopping = jobs_.bootOutBundledJob();
    co_await stopping;
}

}  // namespace orvex
