/*
 * Runs an update check in the page and shows its outcome. The window comes up first; if the
 * service is not ready or the view shows no local page, the still-starting alert ends the check.
 * Otherwise the update script runs in the page, and its callback later turns the result into an
 * alert, a log line or just the window in front.
 */
#include "core/config/Preferences.h"
#include "core/config/ServiceConfiguration.h"
#include "core/platform/Dialogs.h"
#include "core/platform/MainWindow.h"
#include "core/platform/WebView.h"
#include "core/shared/LauncherLog.h"
#include "core/web/ServicePage.h"
#include "core/web/UpdateAnswer.h"
#include "core/window/WindowChrome.h"

namespace orvex {

void ServicePage::checkForUpdates() {
    chrome_.show();
    if (!service_.isReady()) {
        // The start sequence runs in the background and does not resume this check, so the alert
        // asks the user to try again.
        service_.start();
        showUpdateAlert(std::string(UpdateAnswer::stillStartingTitle),
                        std::string(UpdateAnswer::stillStartingMessage));
        return;
    }
    const auto current = chrome_.webView()->url();
    // The script may fetch a relative path, which reaches the local service only from a page on
    // the local origin.
    if (!current || !isLocal(*current)) {
        showUpdateAlert(std::string(UpdateAnswer::stillStartingTitle),
                        std::string(UpdateAnswer::stillStartingMessage));
        return;
    }
    // The web view belongs to the chrome, which the application keeps as long as this page, and
    // drops its answers once it is gone, so an answer never outlives the page.
    chrome_.webView()->callAsyncJavaScript(
        std::string(UpdateAnswer::script), nlohmann::json::object(),
        [this](Outcome<nlohmann::json> result) {
            const std::string downloadPage =
                ports_.preferences
                    .stringValue(ServiceConfiguration::preferencesDomain,
                                 UpdateAnswer::downloadPageKey)
                    .value_or(std::string(UpdateAnswer::defaultDownloadPage));
            const UpdateAnswer answer = UpdateAnswer::from(result, downloadPage);
            // The log line does not replace the alert: a failed check gives both.
            if (answer.logLine) {
                launcherLog_.log(*answer.logLine);
            }
            if (answer.showsAlert) {
                showUpdateAlert(answer.title, answer.message);
            } else {
                // The window may have been hidden while the script ran.
                chrome_.show();
            }
        });
}

// The sheet test is made anew on each call, because another sheet may have opened while the script
// was running.
void ServicePage::showUpdateAlert(const std::string& title, const std::string& message) {
    // A second sheet cannot attach to a window that shows one already.
    const bool sheetShown = chrome_.window() && chrome_.window()->hasAttachedSheet();
    ports_.dialogs.showAlert(
        AlertRequest{
            .messageText = title,
            .informativeText = message,
            .buttons = {"OK"},
            .style = AlertRequest::Style::informational,
            .presentation = sheetShown ? AlertRequest::Presentation::applicationModal
                                       : AlertRequest::Presentation::sheet,
        },
        {});
}

}  // namespace orvex
