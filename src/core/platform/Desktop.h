#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvex {

// The rest of the desktop the application talks to.
class Desktop {
public:
    virtual ~Desktop() = default;

    // Hands `url` to the desktop's default handler (the browser, a mail client, ...).
    virtual void openURL(const std::string& url) = 0;
    // Shows the desktop's notification settings.
    virtual void openNotificationSettings() = 0;
    // The launcher badge: a count, or nothing to remove it.
    virtual void setBadgeCount(std::optional<long long> count) = 0;
    // The desktop's title-bar double-click action in the spelling the core reads:
    // "Minimize", "None", or anything else (maximize).
    virtual std::optional<std::string> titlebarDoubleClickAction() const = 0;
    // Asks the application to quit through the normal termination path.
    virtual void terminate() = 0;
    // Quits as terminate() does, then starts the application anew from its bundle on disk,
    // opening `addresses` (none: a plain launch), once this process no longer answers for it.
    virtual void relaunch(std::vector<std::string> addresses) = 0;
};

}  // namespace orvex
