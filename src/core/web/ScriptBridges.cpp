#include <chrono>

#include "core/platform/Desktop.h"
#include "core/platform/WebView.h"
#include "core/runtime/EventLoop.h"
#include "core/shared/LauncherLog.h"
#include "core/web/ServicePage.h"
#include "core/window/WindowChrome.h"

namespace orvex {
namespace {

// Leaves the page time to settle before the application quits for the update.
constexpr auto quitDelay = std::chrono::milliseconds(300);

}  // namespace

void ServicePage::didReceiveScriptMessage(const ScriptMessage& message) {
    const std::string& channel = message.channel;
    if (channel != "orvexUpdate" && channel != "orvexWindowRegions" && channel != "orvexSession") {
        return;
    }
    // Only the main frame of a page on the local origin speaks for the page.
    if (!message.isMainFrame || message.frameURL.empty() || !isLocal(message.frameURL) ||
        !message.body.is_object()) {
        return;
    }
    const nlohmann::json& body = message.body;
    if (channel == "orvexUpdate") {
        const auto action = body.find("action");
        if (action != body.end() && action->is_string() &&
            action->get_ref<const std::string&>() == "quit-for-update") {
            launcherLog_.log("Quitting so the verified update can be installed.");
            ports_.loop.schedule(quitDelay, [this] { ports_.desktop.terminate(); });
        }
    } else if (channel == "orvexWindowRegions") {
        chrome_.updateNoDragRegions(body);
    } else {
        const auto signedIn = body.find("signedIn");
        if (signedIn != body.end() && signedIn->is_boolean()) {
            chrome_.setSignedIn(signedIn->get<bool>());
        }
    }
}

void ServicePage::notificationPermissionMayHaveChanged() {
    // The user may have changed the permission in the desktop's settings meanwhile.
    if (chrome_.window() && chrome_.webView()) {
        chrome_.webView()->evaluateJavaScript(
            "window.dispatchEvent(new CustomEvent('orvex:notifications-changed'))");
    }
}

}  // namespace orvex
