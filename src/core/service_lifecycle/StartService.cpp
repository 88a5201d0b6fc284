#include <chrono>
#include <filesystem>
#include <utility>

#include "core/platform/LoginItemsService.h"
#include "core/runtime/Pause.h"
#include "core/service_lifecycle/ServiceSupervisor.h"
#include "core/service_lifecycle/ServiceTexts.h"
#include "core/service_lifecycle/StartFailures.h"
#include "core/shared/LauncherLog.h"
#include "core/shared/ServiceListener.h"

namespace orvex {
namespace {

constexpr int healthAttempts = 60;
constexpr auto healthPause = std::chrono::milliseconds(400);
constexpr auto pageLoadTimeout = std::chrono::seconds(60);

std::string raw(LoginItemStatus status) {
    return std::to_string(static_cast<int>(status));
}

bool isHealthy(const nlohmann::json& answer) {
    const auto app = answer.find("app");
    const auto ready = answer.find("ready");
    return app != answer.end() && app->is_string() && *app == "emro-durable-app" &&
           ready != answer.end() && ready->is_boolean() && ready->get<bool>();
}

}  // namespace

Task<void> ServiceSupervisor::startService() {
    if (std::exchange(starting_, true)) {
        co_return;
    }
    window.showProgress();

    bool legacyStopped = false;
    std::optional<Error> failure;
    try {
        if (!jobs_.managerIsAvailable()) {
            throw noUserManagerError();
        }
        auto settingAside = setAsideLegacyService();
        legacyStopped = co_await settingAside;
        auto registering = registerBundledService(legacyStopped);
        const bool registered = co_await registering;
        if (!registered) {
            // Waiting for the user's approval, which the step asked for.
            starting_ = false;
            co_return;
        }
        auto startingJob = startStoppedService();
        co_await startingJob;
        auto waiting = waitUntilHealthy();
        co_await waiting;
        retireLegacyDefinition();
        auto showing = showServicePage();
        co_await showing;
        starting_ = false;
        co_return;
    } catch (const Error& error) {
        failure = error;
    }

    auto reporting = reportStartFailure(*failure, legacyStopped);
    co_await reporting;
    starting_ = false;
}

Task<bool> ServiceSupervisor::setAsideLegacyService() {
    if (configuration.replacesLegacyService()) {
        auto printing = jobs_.legacyServiceIsLoaded();
        if (co_await printing) {
            auto stopping = jobs_.stopBundledService();
            co_await stopping;
        }
    }
    auto stoppingLegacy = jobs_.stopLegacyService();
    co_return co_await stoppingLegacy;
}

Task<bool> ServiceSupervisor::registerBundledService(bool legacyStopped) {
    auto classifying = jobs_.bundledServiceState();
    auto state = co_await classifying;
    auto reading = jobs_.serviceStatus();
    bool needsRegistration = co_await reading != LoginItemStatus::enabled;
    if (state == BundledServiceState::stale) {
        launcherLog.log("Replacing a loaded Orvex service from another or unrecognized bundle.");
        auto stopping = jobs_.stopBundledService();
        co_await stopping;
        launcherLog.log("Stopped the background service of the other bundle.");
        state = BundledServiceState::unloaded;
        needsRegistration = true;
    } else {
        launcherLog.log(state == BundledServiceState::current
                            ? "Found the background service loaded from this copy of Orvex."
                            : "Found no background service loaded.");
    }
    if (needsRegistration && state == BundledServiceState::current) {
        auto asking = jobs_.downActivity();
        if (co_await asking) {
            // Loaded, but no longer registered to run and down (disabled by hand, then
            // failed): nothing would start it again. Registering it clears the failure and
            // starts it.
            launcherLog.log(
                "The background service is not registered and has stopped; "
                "registering it again.");
            state = BundledServiceState::unloaded;
        }
    }

    const bool registering = needsRegistration && state == BundledServiceState::unloaded;
    if (legacyStopped || registering) {
        auto waiting = jobs_.waitForAvailablePort();
        co_await waiting;
    }
    if (registering) {
        std::optional<Error> refused;
        try {
            auto registeringAgent = jobs_.registerAgent();
            co_await registeringAgent;
        } catch (const Error& error) {
            refused = error;
        }
        if (!refused) {
            launcherLog.log("Registered the background service with the user's service manager.");
        } else {
            auto readingAfter = jobs_.serviceStatus();
            launcherLog.log("SMAppService registration failed: " + refused->description() +
                            "; status=" + raw(co_await readingAfter));
            // Registration that ends waiting for the user's approval is handled below.
            auto readingAgain = jobs_.serviceStatus();
            if (co_await readingAgain != LoginItemStatus::requiresApproval) {
                throw *refused;
            }
        }
    }
    auto readingReported = jobs_.serviceStatus();
    launcherLog.log("SMAppService status=" + raw(co_await readingReported));

    auto readingApproval = jobs_.serviceStatus();
    if (co_await readingApproval == LoginItemStatus::requiresApproval) {
        auto classifyingAgain = jobs_.bundledServiceState();
        if (co_await classifyingAgain != BundledServiceState::current) {
            if (legacyStopped) {
                auto stopping = jobs_.stopBundledService();
                co_await stopping;
                auto waiting = jobs_.waitForAvailablePort();
                co_await waiting;
                auto restoring = jobs_.restoreLegacyService();
                co_await restoring;
                errors_.showServiceError(std::string(serviceTexts::previousServiceRestored));
            } else {
                window.hideProgress();
                errors_.showApprovalAlert();
            }
            co_return false;
        }
    }

    auto readingEnabled = jobs_.serviceStatus();
    if (co_await readingEnabled != LoginItemStatus::enabled) {
        auto classifyingRegistered = jobs_.bundledServiceState();
        if (co_await classifyingRegistered != BundledServiceState::current) {
            throw orvexError(3, "The background service is not registered.");
        }
    }
    co_return true;
}

Task<void> ServiceSupervisor::waitUntilHealthy() {
    const auto began = loop.now();
    for (int attempt = 0; attempt < healthAttempts; ++attempt) {
        bool healthy = false;
        // A program other than the service is not asked; one that took the port while the
        // request was under way does not count either, and receives no token. Either way the
        // service cannot bind its port: it stops, and the stop names who holds it.
        if (listener.isService()) {
            bool answered = false;
            try {
                auto reading = readJSON("healthz");
                answered = isHealthy(co_await reading);
            } catch (const Error&) {
                // A failed request only uses up an attempt.
            }
            if (answered) {
                // The page proves itself with the token from its first request on.
                auto handing = window.handOverCredentials();
                healthy = co_await handing;
            }
        }
        if (healthy) {
            launcherLog.log("The background service answered its health check after " +
                            loggedSeconds(loop.now() - began) + ".");
            co_return;
        }
        // A service that has stopped will not answer: say so now, not after every attempt.
        auto asking = jobs_.downActivity();
        if (const auto down = co_await asking) {
            throw jobs_.serviceStopped(*down);
        }
        auto pausing = Pause(loop, healthPause);
        co_await pausing;
    }
    throw orvexError(8, "The background service did not become ready.");
}

void ServiceSupervisor::retireLegacyDefinition() {
    const auto legacyPlist = configuration.legacyPlist();
    std::error_code missing;
    if (!configuration.replacesLegacyService() || !std::filesystem::exists(legacyPlist, missing)) {
        return;
    }
    if (const auto reason =
            ServiceConfiguration::reasonToKeepLegacyDefinition(preferences, legacyPlist)) {
        // The definition may be the only record of where the user's data lives, and both
        // programs read it again next time. A later run that can record it deletes it.
        launcherLog.log("Kept the definition of local.emro-durable-app: " + *reason);
        return;
    }
    std::error_code error;
    if (!std::filesystem::remove(legacyPlist, error) || error) {
        throw posixError(error ? error.value() : ENOENT);
    }
    launcherLog.log(
        "Replaced local.emro-durable-app after the bundled service became healthy; "
        "workspace data and configuration were retained.");
}

// Follows the health wait's last check with no suspension between them: the page is loaded
// from the listener just proved to be the service.
Task<void> ServiceSupervisor::showServicePage() {
    ready_ = true;
    // The remembered page is loaded once.
    window.loadPage(std::exchange(pendingPage_, std::nullopt).value_or(configuration.origin()),
                    pageLoadTimeout);
    auto polling = window.pollNow();
    co_await polling;
}

Task<void> ServiceSupervisor::reportStartFailure(Error failure, bool legacyStopped) {
    launcherLog.log("Background service startup failed: " + failure.description());
    if (legacyStopped) {
        auto rollingBack = rollBackTakeover();
        co_await rollingBack;
    }
    if (failure.is(domains::orvex, startFailures::serviceStoppedCode)) {
        errors_.showServiceError(failure.message(), errors_.serviceLogDetails());
    } else {
        errors_.showServiceError(failure.message());
    }
}

Task<void> ServiceSupervisor::startStoppedService() {
    auto reading = jobs_.serviceStatus();
    if (co_await reading != LoginItemStatus::enabled) {
        co_return;
    }
    auto asking = jobs_.downActivity();
    const auto down = co_await asking;
    if (!down) {
        co_return;
    }
    launcherLog.log(down->state == ServiceActivity::State::failed
                        ? "The background service had failed; clearing its failed state and "
                          "starting it."
                        : "The background service was stopped; starting it.");
    std::optional<Error> notStarted;
    try {
        auto starting = jobs_.startJob();
        co_await starting;
    } catch (const Error& error) {
        notStarted = error;
    }
    if (!notStarted) {
        co_return;
    }
    // A program that ran and ended at once (or never ran: the manager could not set it up) is
    // reported by how it ended, also while the manager waits to start it again.
    std::optional<ServiceActivity> after;
    try {
        auto readingAfter = jobs_.jobActivity();
        after = co_await readingAfter;
    } catch (const Error&) {
        // Unknown: the start's own error says what is known.
    }
    if (after && after->lastExit && after->state != ServiceActivity::State::running) {
        throw jobs_.serviceStopped(*after);
    }
    throw *notStarted;
}

Task<void> ServiceSupervisor::rollBackTakeover() {
    std::optional<Error> failure;
    try {
        auto stopping = jobs_.stopBundledService();
        co_await stopping;
        auto portFreed = jobs_.waitForAvailablePort();
        co_await portFreed;
        auto restoring = jobs_.restoreLegacyService();
        co_await restoring;
    } catch (const Error& error) {
        failure = error;
    }
    if (failure) {
        launcherLog.log("Could not restore the previous service: " + failure->description());
    }
}

}  // namespace orvex
