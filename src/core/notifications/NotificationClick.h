#pragma once

#include <string>
#include <string_view>

#include "core/platform/NotificationResponse.h"

namespace orvex {

// Where a click on a notification leads: a page of the local web interface, a web address in
// the browser, or nowhere.
struct NotificationClick {
    enum class Destination { none, localPage, webPage };

    // Dispatched in the page with the argument "path"; true when the page took the navigation.
    static constexpr std::string_view navigateScript =
        "return !window.dispatchEvent(new CustomEvent('orvex:navigate', { detail: path, "
        "cancelable: true }))";

    Destination destination = Destination::none;
    // The absolute URL to show or open.
    std::string url;

    // A "localPath" that names the local root page on `origin` wins; otherwise a "webURL" on
    // its "webOrigin". Only the notification itself counts, not one of its buttons.
    static NotificationClick decide(const NotificationResponse& response, std::string_view origin);

    friend bool operator==(const NotificationClick&, const NotificationClick&) = default;
};

}  // namespace orvex
