#pragma once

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
class NotificationRegistry {
  public:
    // The server's id of the notification shown under `identifier`, or 0 when none is.
    std::uint32_t serverIdFor(std::string_view identifier) const;
    // The server shows `request` under `serverId`.
    void shown(std::uint32_t serverId, NotificationRequest request);
    // The request shown under `serverId`, while it is shown.
    std::optional<NotificationRequest> request(std::uint32_t serverId) const;
    // The server closed `serverId` (expired, dismissed, clicked).
    void closed(std::uint32_t serverId);
    // The server went away; its ids mean nothing to the next one.
    void clear();

  private:
    std::map<std::uint32_t, NotificationRequest> byServerId_;
    std::map<std::string, std::uint32_t, std::less<>> byIdentifier_;
};

}  // namespace orvex
