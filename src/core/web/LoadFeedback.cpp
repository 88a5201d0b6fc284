#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/config/ServiceConfiguration.h"
#include "core/platform/Desktop.h"
#include "core/platform/Dialogs.h"
#include "core/platform/HttpClient.h"
#include "core/platform/Spinner.h"
#include "core/platform/WebView.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/Spawn.h"
#include "core/shared/LauncherLog.h"
#include "core/web/PageCredentials.h"
#include "core/web/ServicePage.h"
#include "core/window/WindowChrome.h"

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

void ServicePage::loadServicePage(const std::string& url, Duration timeout) {
    serviceLoadBegan_ = ports_.loop.now();
    chrome_.webView()->load(url, timeout);
}

void ServicePage::didFinishNavigation() {
    chrome_.spinner()->hide();
    if (auto script = std::exchange(afterReload_, std::nullopt)) {
        chrome_.webView()->evaluateJavaScript(*script);
    }
    if (const auto began = std::exchange(serviceLoadBegan_, std::nullopt)) {
        launcherLog_.log("Loaded the service's page in " +
                         loggedSeconds(ports_.loop.now() - *began) + ".");
    }
}

void ServicePage::showLoadError(const Error& error) {
    // A load superseded by another one is no failure, whatever the error's domain.
    if (error.code() == static_cast<int>(UrlError::cancelled)) {
        return;
    }
    serviceLoadBegan_.reset();
    afterReload_.reset();
    service_.lost();
    ports_.desktop.setBadgeCount(std::nullopt);
    chrome_.spinner()->hide();
    launcherLog_.log("The local Orvex service could not be reached.");
    showCouldNotLoad(ports_.dialogs, "The local Orvex service could not be reached.",
                     configuration_.launcherLog(), [this] { service_.start(); });
}

void ServicePage::reloadWindow() {
    chrome_.show();
    if (!service_.isReady()) {
        // The start sequence loads the page once the service answers.
        service_.start();
        return;
    }
    spawn(ports_.loop, loadAgain());
}

Task<void> ServicePage::loadAgain() {
    // The service writes a new token at every start: the view gets the current one first.
    auto handing = credentials_.handOver();
    if (!co_await handing) {
        // Stopped, restarting, or another program on the port: the start sequence waits for
        // the service, or says who holds its port.
        service_.lost();
        service_.start();
        co_return;
    }
    if (const auto current = chrome_.webView()->url(); current && isLocal(*current)) {
        chrome_.webView()->reload(reloadTimeout);
    } else {
        chrome_.webView()->load(configuration_.origin(), reloadTimeout);
    }
}

void ServicePage::serviceVersionChanged() {
    WebView* view = chrome_.webView();
    if (view == nullptr || view->isReleased() || !service_.isReady()) {
        return;
    }
    launcherLog_.log(
        "The background service runs another version of Orvex now; loading its page again.");
    spawn(ports_.loop, loadAgain());
}

void ServicePage::loadReleasedPage() {
    spawn(ports_.loop, restoreReleasedPage());
}

Task<void> ServicePage::restoreReleasedPage() {
    if (!service_.isReady()) {
        // The start sequence loads the page once the service answers.
        service_.start();
        co_return;
    }
    auto handing = credentials_.handOver();
    if (!co_await handing) {
        service_.lost();
        service_.start();
        co_return;
    }
    // A notification's page, say, may have been loaded while the token was handed over.
    if (WebView* view = chrome_.webView(); view->isReleased()) {
        view->reload(reloadTimeout);
    }
}

void ServicePage::webContentProcessDidTerminate(bool crashed) {
    const Duration now = ports_.loop.now();
    webProcessEnds_.record(now);
    const std::string ended = crashed ? "The page's web process crashed"
                                      : "The page's web process was ended for its memory use";
    if (!service_.isReady()) {
        // Nothing of the service's was shown: the start sequence loads the page when it can.
        launcherLog_.log(ended + ".");
        return;
    }
    if (webProcessEnds_.endedTooOften()) {
        webProcessEnds_.forget();
        launcherLog_.log(ended + " again; the page is not loaded again by itself.");
        chrome_.spinner()->hide();
        showCouldNotLoad(ports_.dialogs, "The page stopped unexpectedly several times.",
                         configuration_.launcherLog(), [this] { reloadWindow(); });
        return;
    }
    launcherLog_.log(ended + "; loading the page again.");
    spawn(ports_.loop, loadAgain());
}

void ServicePage::runOpenPanel(
    OpenPanelRequest parameters,
    std::function<void(std::optional<std::vector<std::filesystem::path>>)> completion) {
    // Files always; folders and several items exactly as the page's file input allows. Any
    // frame may ask. A cancelled chooser gives the page no files.
    ports_.dialogs.runOpenPanel(parameters, std::move(completion));
}

}  // namespace orvex
