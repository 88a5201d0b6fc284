/*
 * Reports a service failure to the user: it clears the badge, hides the spinner, logs the message
 * and opens a warning sheet. The answer arrives later through a callback, where Retry spawns
 * startService() on the loop and Quit ends the application.
 */
#include "core/platform/Desktop.h"
#include "core/runtime/Spawn.h"
#include "core/service_lifecycle/ServiceSupervisor.h"
#include "core/service_lifecycle/ServiceTexts.h"

namespace orvex {

void ServiceSupervisor::showServiceError(const std::string& message,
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
            // The number is the position in `buttons` above, 0 for Retry and 1 for Quit, so
            // reordering that list means changing these branches too.
            if (button == 0) {
                spawn(loop, startService());
            } else if (button == 1) {
                desktop.terminate();
            } else {
                // Dismissed without a choice: Orvex stays, with its window, for a later Retry
                // through Reload or reopening.
                window.showWindow();
            }
        });
}

}  // namespace orvex
