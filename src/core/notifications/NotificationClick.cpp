/*
 * Decides what a click leads to by checking the user info stored in the notification. The local
 * page is tried first, then the web address, and a destination that fails its check is passed
 * over.
 */
#include "core/notifications/NotificationClick.h"

#include "core/shared/UrlPredicates.h"

namespace orvex {

NotificationClick NotificationClick::decide(const NotificationResponse& response,
                                            std::string_view origin) {
    if (!response.isDefaultAction) {
        return {};
    }
    const auto& info = response.userInfo;
    if (const auto localPath = info.find("localPath"); localPath != info.end()) {
        // A "localPath" that is refused does not end the search; the web pair below still gets its
        // turn.
        if (auto url = localDestination(localPath->second, origin)) {
            return {Destination::localPage, std::move(*url)};
        }
    }
    const auto webURL = info.find("webURL");
    const auto webOrigin = info.find("webOrigin");
    if (webURL != info.end() && webOrigin != info.end()) {
        if (auto url = validWebDestination(webURL->second, webOrigin->second)) {
            return {Destination::webPage, std::move(*url)};
        }
    }
    return {};
}

}  // namespace orvex
