#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/app/OrvexApplication.h"
#include "core/platform/Desktop.h"
#include "core/platform/Dialogs.h"
#include "core/platform/HttpClient.h"
#include "core/platform/Spinner.h"
#include "core/platform/WebView.h"
#include "core/runtime/Spawn.h"

namespace orvex {
namespace {

constexpr auto reloadTimeout = std::chrono::seconds(60);

// The "Orvex could not load" sheet: why, where the log is, and Retry, which runs `retry`.
void showCouldNotLoad(Dialogs& dialogs, const std::string& reason, const std::filesystem::path& log,
                      std::function<void()> retry) {
    AlertRequest alert{
        .messageText = "Orvex could not load",
        .informativeText = reason + " Try again. See " + log.string() + ".",
        .buttons = {"Retry", "Cancel"},
        .style = AlertRequest::Style::warning,
        .presentation = AlertRequest::Presentation::sheet,
    };
    dialogs.showAlert(std::move(alert), [retry = std::move(retry)](int button) {
        if (button == 0) {
            retry();
        }
    });
}

}  // namespace

void OrvexApplication::didFinishNavigation() {
    chrome_.spinner()->hide();
}

void OrvexApplication::didFailProvisionalNavigation(const Error& error) {
    showLoadError(error);
}

void OrvexApplication::didFailNavigation(const Error& error) {
    showLoadError(error);
}

void OrvexApplication::showLoadError(const Error& error) {
    // A load superseded by another one is no failure, whatever the error's domain.
    if (error.code() == static_cast<int>(UrlError::cancelled)) {
        return;
    }
    supervisor_.serviceLost();
    desktop.setBadgeCount(std::nullopt);
    chrome_.spinner()->hide();
    launcherLog.log("The local Orvex service could not be reached.");
    showCouldNotLoad(dialogs, "The local Orvex service could not be reached.",
                     configuration.launcherLog(), [this] { spawn(loop, startService()); });
}

void OrvexApplication::reloadWindow() {
    showWindow();
    if (!supervisor_.isReady()) {
        // The start sequence loads the page once the service answers.
        spawn(loop, startService());
        return;
    }
    if (const auto current = chrome_.webView()->url(); current && isLocal(*current)) {
        chrome_.webView()->reload();
    } else {
        chrome_.webView()->load(configuration.origin(), reloadTimeout);
    }
}

void OrvexApplication::webContentProcessDidTerminate(bool crashed) {
    const Duration now = loop.now();
    webProcessEnds_.record(now);
    const std::string ended = crashed ? "The page's web process crashed"
                                      : "The page's web process was ended for its memory use";
    if (!supervisor_.isReady()) {
        // Nothing of the service's was shown: the start sequence loads the page when it can.
        launcherLog.log(ended + ".");
        return;
    }
    if (webProcessEnds_.endedTooOften()) {
        webProcessEnds_.forget();
        launcherLog.log(ended + " again; the page is not loaded again by itself.");
        chrome_.spinner()->hide();
        showCouldNotLoad(dialogs, "The page stopped unexpectedly several times.",
                         configuration.launcherLog(), [this] { reloadWindow(); });
        return;
    }
    launcherLog.log(ended + "; loading the page again.");
    if (const auto current = chrome_.webView()->url(); current && isLocal(*current)) {
        chrome_.webView()->reload();
    } else {
        chrome_.webView()->load(configuration.origin(), reloadTimeout);
    }
}

void OrvexApplication::runOpenPanel(
    OpenPanelRequest parameters,
    std::function<void(std::optional<std::vector<std::filesystem::path>>)> completion) {
    // Files always; folders and several items exactly as the page's file input allows. Any
    // frame may ask. A cancelled chooser gives the page no files.
    dialogs.runOpenPanel(parameters, std::move(completion));
}

}  // namespace orvex
