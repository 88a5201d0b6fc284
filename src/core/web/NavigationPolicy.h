#pragma once

#include <optional>
#include <string>
#include <utility>

namespace orvex {

// What the web view does with navigations, responses and new-window requests: only the local
// origin (exact scheme, host and port) stays inside; every other address is cancelled and
// handed to the desktop only when the user asked for it: a navigation started by a click or a
// key press of the user, in the main frame or for a new window. What a page's script starts on
// its own (a scripted click or form submission) and what an embedded frame loads open
// nothing. Whether the desktop takes the address at all is opensOnDesktop's to say.
class NavigationPolicy {
  public:
    enum class TargetFrame { none, main, sub };

    enum class ActionDecision {
        allow,
        // Cancel the action and load its request into the main web view instead of a new window.
        loadInWebView,
        // Cancel, then hand the URL to the desktop.
        openExternally,
        cancel,
    };

    enum class ResponseDecision { allow, openExternally, cancel };

    enum class NewWindowDecision { loadInWebView, openExternally, refuse };

    explicit NavigationPolicy(std::string origin) : origin_(std::move(origin)) {}

    ActionDecision decideAction(const std::optional<std::string>& url, TargetFrame target,
                                bool userGesture) const;
    ResponseDecision decideResponse(const std::optional<std::string>& url, bool forMainFrame) const;
    NewWindowDecision decideNewWindow(const std::optional<std::string>& url) const;

  private:
    std::string origin_;
};

}  // namespace orvex
