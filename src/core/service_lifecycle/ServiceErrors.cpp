/*
 * Builds the two sheets shown when the service cannot run, plus the log excerpt for the error
 * sheet. Both sheets are answered through callbacks that hold `this`, so the object has to live
 * until the user has answered. The approval sheet leads into the error sheet, and the error
 * sheet's Retry calls the function given to the constructor, so this class needs no knowledge of
 * the start sequence.
 */
#include "core/service_lifecycle/ServiceErrors.h"

#include <utility>

#include "core/config/LogTail.h"
#include "core/platform/Desktop.h"
#include "core/service_lifecycle/ServiceJobs.h"
#include "core/service_lifecycle/ServiceTexts.h"
#include "core/service_lifecycle/ServiceWindow.h"
#include "core/shared/SecretRedaction.h"
#include "core/shared/SessionToken.h"

namespace orvex {
namespace {

// How much of the service's own log the error dialog shows.
constexpr std::size_t serviceLogLines = 20;
// Bounds the read however large the log has grown: 65536 bytes are asked for, and the 20 lines are
// then taken from those. Lines averaging more than about 3276 bytes would yield fewer than 20.
constexpr std::size_t serviceLogBytes = 64 * 1024;

}  // namespace

ServiceErrors::ServiceErrors(Dialogs& dialogs_, Desktop& desktop_, ServiceJobs& jobs_,
                             const ServiceConfiguration& configuration_,
                             const LauncherLog& launcherLog_, ServiceWindow& window_,
                             std::function<void()> retry_)
    : dialogs(dialogs_),
      desktop(desktop_),
      jobs(jobs_),
      configuration(configuration_),
      launcherLog(launcherLog_),
      window(window_),
      retry(std::move(retry_)) {}

void ServiceErrors::showServiceError(const std::string& message,
                                         std::optional<AlertRequest::Details> details) {
    desktop.setBadgeCount(std::nullopt);
    window.hideProgress();
    launcherLog.log(message);
    dialogs.showAlert(
        AlertRequest{
            .messageText = std::string(serviceTexts::errorTitle),
            .informativeText = message + "\n\nSee " + configuration.launcherLog().string() + ".",
            .buttons = {std::string(serviceTexts::retry), std::string(serviceTexts::quit)},
            .style = AlertRequest::Style::warning,
            .presentation = AlertRequest::Presentation::sheet,
            .details = std::move(details),
        },
        [this](int button) {
            // Button numbers follow the order of `buttons`: 0 is Retry, 1 is Quit.
            if (button == 0) {
                retry();
            } else if (button == 1) {
                desktop.terminate();
            } else {
                // Dismissed without a choice: Orvex stays, with its window, for a later Retry
                // through Reload or reopening.
                window.showWindow();
            }
        });
}

void ServiceErrors::showApprovalAlert() {
    dialogs.showAlert(
        AlertRequest{
            .messageText = std::string(serviceTexts::approvalTitle),
            .informativeText = std::string(serviceTexts::approvalMessage),
            .buttons = {std::string(serviceTexts::openSettings), std::string(serviceTexts::cancel)},
            .style = AlertRequest::Style::warning,
            .presentation = AlertRequest::Presentation::sheet,
        },
        [this](int button) {
            if (button == 0) {
                jobs.openSettings();
            }
            // Runs after both answers and after a dismissal, since nothing here notices when the
            // user enables the service: the Retry of this second sheet is the way on.
            showServiceError(std::string(serviceTexts::enableThenRetry));
        });
}

AlertRequest::Details ServiceErrors::serviceLogDetails() const {
    const auto log = configuration.serviceLog();
    std::string tail;
    try {
        const std::string text = fileTail(log, serviceLogBytes);
        for (const auto line : lastLines(text, serviceLogLines)) {
            tail.append(line).append("\n");
        }
    } catch (const Error&) {
        // No log to show: the dialog says so.
    }
    // Covers a log that could not be read as well as an empty one, as both leave `tail` empty.
    if (tail.empty()) {
        tail = "(The service wrote nothing to its log.)\n";
    }
    // The dialog is easily copied into a bug report: the service's token stays out of it.
    const auto token = readSessionToken(configuration.stateDirectory());
    return AlertRequest::Details{.text = redactSecrets(tail, token.value_or("")),
                                 .caption = log.string()};
}

}  // namespace orvex
