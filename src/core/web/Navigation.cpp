#include <chrono>

#include "core/config/ServiceConfiguration.h"
#include "core/platform/Desktop.h"
#include "core/platform/WebView.h"
#include "core/shared/LauncherLog.h"
#include "core/shared/UrlPredicates.h"
#include "core/web/NavigationPolicy.h"
#include "core/web/OpenedURLs.h"
#include "core/web/ServicePage.h"
#include "core/window/WindowChrome.h"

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

ServicePage::ServicePage(Ports ports, const ServiceConfiguration& configuration,
                         const LauncherLog& launcherLog, WindowChrome& chrome,
                         PageCredentials& credentials, Service& service)
    : ports_(ports),
      configuration_(configuration),
      launcherLog_(launcherLog),
      chrome_(chrome),
      credentials_(credentials),
      service_(service) {}

bool ServicePage::isLocal(const std::string& url) const {
    return orvex::isLocal(url, configuration_.origin());
}

std::optional<std::string> ServicePage::localDestination(const std::string& path) const {
    return orvex::localDestination(path, configuration_.origin());
}

PolicyDecision ServicePage::decidePolicyForNavigationAction(const NavigationAction& action) {
    const NavigationPolicy policy(configuration_.origin());
    switch (policy.decideAction(present(action.url), targetOf(action), action.userGesture)) {
        case NavigationPolicy::ActionDecision::allow:
            return PolicyDecision::allow;
        case NavigationPolicy::ActionDecision::loadInWebView:
            // A new window's content replaces the current page instead.
            chrome_.webView()->load(action.url, loadTimeout);
            return PolicyDecision::cancel;
        case NavigationPolicy::ActionDecision::openExternally:
            openOnDesktop(ports_.desktop, launcherLog_, action.url);
            return PolicyDecision::cancel;
        case NavigationPolicy::ActionDecision::cancel:
            break;
    }
    return PolicyDecision::cancel;
}

PolicyDecision ServicePage::decidePolicyForNavigationResponse(const NavigationResponse& response) {
    const NavigationPolicy policy(configuration_.origin());
    switch (policy.decideResponse(present(response.url), response.isForMainFrame)) {
        case NavigationPolicy::ResponseDecision::allow:
            return PolicyDecision::allow;
        case NavigationPolicy::ResponseDecision::openExternally:
            openOnDesktop(ports_.desktop, launcherLog_, response.url);
            return PolicyDecision::cancel;
        case NavigationPolicy::ResponseDecision::cancel:
            break;
    }
    return PolicyDecision::cancel;
}

void ServicePage::createWebView(const NavigationAction& action) {
    const NavigationPolicy policy(configuration_.origin());
    switch (policy.decideNewWindow(present(action.url))) {
        case NavigationPolicy::NewWindowDecision::loadInWebView:
            chrome_.webView()->load(action.url, loadTimeout);
            break;
        case NavigationPolicy::NewWindowDecision::openExternally:
            openOnDesktop(ports_.desktop, launcherLog_, action.url);
            break;
        case NavigationPolicy::NewWindowDecision::refuse:
            break;
    }
}

void ServicePage::openURLs(const std::vector<std::string>& urls) {
    if (!chrome_.window() || !chrome_.webView()) {
        return;
    }
    const OpenedURLs opened = OpenedURLs::decide(urls);
    if (!opened.showWindow) {
        return;
    }
    // A page let go while the window was hidden is loaded again once shown: what the address
    // asks of it waits for that page. Otherwise it goes at once into whatever the web view
    // holds now, and is not kept for a later page.
    const bool released = chrome_.webView()->isReleased();
    chrome_.show();
    if (!service_.isReady()) {
        service_.start();
    }
    if (opened.script) {
        if (released && service_.isReady()) {
            afterReload_ = *opened.script;
        } else {
            chrome_.webView()->evaluateJavaScript(*opened.script);
        }
    }
}

void ServicePage::reopen() {
    chrome_.show();
    if (!service_.isReady()) {
        service_.start();
    }
}

}  // namespace orvex
