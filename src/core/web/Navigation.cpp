#include <chrono>

#include "core/app/OrvexApplication.h"
#include "core/platform/Desktop.h"
#include "core/platform/WebView.h"
#include "core/runtime/Spawn.h"
#include "core/web/NavigationPolicy.h"
#include "core/web/OpenedURLs.h"
#include "core/web/UrlPredicates.h"

namespace orvex {
namespace {

// The time-out of a request built for the main web view.
constexpr auto loadTimeout = std::chrono::seconds(60);

std::optional<std::string> present(const std::string& url) {
    return url.empty() ? std::nullopt : std::optional(url);
}

NavigationPolicy::TargetFrame targetOf(const NavigationAction& action) {
    if (!action.hasTargetFrame) {
        return NavigationPolicy::TargetFrame::none;
    }
    return action.targetIsMainFrame ? NavigationPolicy::TargetFrame::main
                                    : NavigationPolicy::TargetFrame::sub;
}

// Hands `url` to the desktop when it is an address the desktop may open; anything else is
// refused and logged, so that nothing but a browser or a mail client is started from a page.
void openOnDesktop(Desktop& desktop, const LauncherLog& log, const std::string& url) {
    if (opensOnDesktop(url)) {
        desktop.openURL(url);
        return;
    }
    std::string shown;
    for (const char c : url.substr(0, 512)) {
        const auto byte = static_cast<unsigned char>(c);
        shown += byte < 0x20 || byte == 0x7f ? '?' : c;
    }
    log.log("Refused to open " + shown +
            " outside Orvex: only http, https and mailto addresses are opened.");
}

}  // namespace

bool OrvexApplication::isLocal(const std::string& url) const {
    return orvex::isLocal(url, configuration.origin());
}

std::optional<std::string> OrvexApplication::validWebDestination(
    const std::string& candidate, const std::string& webOrigin) const {
    return orvex::validWebDestination(candidate, webOrigin);
}

std::optional<std::string> OrvexApplication::localDestination(const std::string& path) const {
    return orvex::localDestination(path, configuration.origin());
}

PolicyDecision OrvexApplication::decidePolicyForNavigationAction(const NavigationAction& action) {
    const NavigationPolicy policy(configuration.origin());
    switch (policy.decideAction(present(action.url), targetOf(action), action.userGesture)) {
        case NavigationPolicy::ActionDecision::allow:
            return PolicyDecision::allow;
        case NavigationPolicy::ActionDecision::loadInWebView:
            // A new window's content replaces the current page instead.
            chrome_.webView()->load(action.url, loadTimeout);
            return PolicyDecision::cancel;
        case NavigationPolicy::ActionDecision::openExternally:
            openOnDesktop(desktop, launcherLog, action.url);
            return PolicyDecision::cancel;
        case NavigationPolicy::ActionDecision::cancel:
            break;
    }
    return PolicyDecision::cancel;
}

PolicyDecision OrvexApplication::decidePolicyForNavigationResponse(
    const NavigationResponse& response) {
    const NavigationPolicy policy(configuration.origin());
    switch (policy.decideResponse(present(response.url), response.isForMainFrame)) {
        case NavigationPolicy::ResponseDecision::allow:
            return PolicyDecision::allow;
        case NavigationPolicy::ResponseDecision::openExternally:
            openOnDesktop(desktop, launcherLog, response.url);
            return PolicyDecision::cancel;
        case NavigationPolicy::ResponseDecision::cancel:
            break;
    }
    return PolicyDecision::cancel;
}

void OrvexApplication::createWebView(const NavigationAction& action) {
    const NavigationPolicy policy(configuration.origin());
    switch (policy.decideNewWindow(present(action.url))) {
        case NavigationPolicy::NewWindowDecision::loadInWebView:
            chrome_.webView()->load(action.url, loadTimeout);
            break;
        case NavigationPolicy::NewWindowDecision::openExternally:
            openOnDesktop(desktop, launcherLog, action.url);
            break;
        case NavigationPolicy::NewWindowDecision::refuse:
            break;
    }
}

void OrvexApplication::openURLs(const std::vector<std::string>& urls) {
    if (!chrome_.window() || !chrome_.webView()) {
        return;
    }
    const OpenedURLs opened = OpenedURLs::decide(urls);
    if (!opened.showWindow) {
        return;
    }
    showWindow();
    if (!supervisor_.isReady()) {
        spawn(loop, startService());
    }
    // At once, into whatever the web view holds now; not kept for a later page.
    if (opened.script) {
        chrome_.webView()->evaluateJavaScript(*opened.script);
    }
}

}  // namespace orvex
