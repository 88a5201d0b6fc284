#include "core/web/NavigationPolicy.h"

#include "core/shared/UrlPredicates.h"

namespace orvex {

NavigationPolicy::ActionDecision NavigationPolicy::decideAction(
    const std::optional<std::string>& url, TargetFrame target, bool userGesture) const {
    if (!url) {
        return ActionDecision::cancel;
    }
    if (isLocal(*url, origin_)) {
        return target == TargetFrame::none ? ActionDecision::loadInWebView : ActionDecision::allow;
    }
    // An embedded frame that leaves the origin just stays where it was, and so does a page
    // whose script tries to leave it unattended.
    if (target == TargetFrame::sub || !userGesture) {
        return ActionDecision::cancel;
    }
    return ActionDecision::openExternally;
}

NavigationPolicy::ResponseDecision NavigationPolicy::decideResponse(
    const std::optional<std::string>& url, bool forMainFrame) const {
    if (url && isLocal(*url, origin_)) {
        return ResponseDecision::allow;
    }
    return url && forMainFrame ? ResponseDecision::openExternally : ResponseDecision::cancel;
}

NavigationPolicy::NewWindowDecision NavigationPolicy::decideNewWindow(
    const std::optional<std::string>& url) const {
    if (!url) {
        return NewWindowDecision::refuse;
    }
    return isLocal(*url, origin_) ? NewWindowDecision::loadInWebView
                                  : NewWindowDecision::openExternally;
}

}  // namespace orvex
