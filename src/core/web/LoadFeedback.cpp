#include <chrono>

#include "core/app/OrvexApplication.h"
#include "core/platform/Desktop.h"
#include "core/platform/HttpClient.h"
#include "core/platform/Spinner.h"
#include "core/platform/WebView.h"
#include "core/runtime/Spawn.h"

namespace orvex {
namespace {

constexpr auto reloadTimeout = std::chrono::seconds(60);

}  // namespace

void OrvexApplication::didFinishNavigation() {
    progress->hide();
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
    serviceReady = false;
    desktop.setBadgeCount(std::nullopt);
    progress->hide();
    configuration.log("The local Orvex service could not be reached.");
    AlertRequest alert{
        .messageText = "Orvex could not load",
        .informativeText = "The local Orvex service could not be reached. Try again. See " +
                           configuration.launcherLog().string() + ".",
        .buttons = {"Retry", "Cancel"},
        .style = AlertRequest::Style::warning,
        .presentation = AlertRequest::Presentation::sheet,
    };
    dialogs.showAlert(std::move(alert), [this](int button) {
        if (button == 0) {
            spawn(loop, startService());
        }
    });
}

void OrvexApplication::reloadWindow() {
    showWindow();
    if (!serviceReady) {
        // The start sequence loads the page once the service answers.
        spawn(loop, startService());
        return;
    }
    if (const auto current = webView->url(); current && isLocal(*current)) {
        webView->reload();
    } else {
        webView->load(configuration.origin(), reloadTimeout);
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
