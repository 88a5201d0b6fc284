#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/NotificationCenter.h"

namespace orvex {

// The notifications the server shows for us: its numeric ids against our string identifiers,
// so that a request with a shown identifier replaces that notification, and a click (which
// names only the server's id) finds the request it belongs to.
//
// A server may keep notifications until the user dismisses them (a message tray never does it
// by itself), and the service may raise alerts for days: the registry keeps the newest
// `maximumShown` and gives up the oldest beyond them, which the caller withdraws from the
// server so that no notification stays on screen that a click could not follow.
class NotificationRegistry {
  public:
    static constexpr std::size_t maximumShown = 100;

    // The server's id of the notification shown under `identifier`, or 0 when none is.
    std::uint32_t serverIdFor(std::string_view identifier) const;
    // The server shows `request` under `serverId`. Returns the server's id of the oldest
    // notification, forgotten now, when there were more than maximumShown.
    std::optional<std::uint32_t> shown(std::uint32_t serverId, NotificationRequest request);
    // The request shown under `serverId`, while it is shown.
    std::optional<NotificationRequest> request(std::uint32_t serverId) const;
    // The server closed `serverId` (expired, dismissed, clicked).
    void closed(std::uint32_t serverId);
    // The server went away; its ids mean nothing to the next one.
    void clear();
    // How many notifications are shown.
    std::size_t size() const { return byServerId_.size(); }

  private:
    struct Shown {
        NotificationRequest request;
        // When it was shown, counted in notifications.
        std::uint64_t order = 0;
    };
    std::map<std::uint32_t, Shown> byServerId_;
    std::map<std::string, std::uint32_t, std::less<>> byIdentifier_;
    std::uint64_t shownCount_ = 0;
};

}  // namespace orvex
