#include <chrono>

#include "core/app/OrvexApplication.h"
#include "core/platform/Desktop.h"
#include "core/runtime/EventLoop.h"

namespace orvex {
namespace {

// Leaves the page time to settle before the application quits for the update.
constexpr auto quitDelay = std::chrono::milliseconds(300);

}  // namespace

void OrvexApplication::didReceiveScriptMessage(const ScriptMessage& message) {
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
            launcherLog.log("Quitting so the verified update can be installed.");
            loop.schedule(quitDelay, [this] { desktop.terminate(); });
        }
    } else if (channel == "orvexWindowRegions") {
        updateNoDragRegions(body);
    } else {
        const auto signedIn = body.find("signedIn");
        if (signedIn != body.end() && signedIn->is_boolean()) {
            setSignedIn(signedIn->get<bool>());
        }
    }
}

}  // namespace orvex
