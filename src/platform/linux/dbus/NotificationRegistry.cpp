/*
 * Keeps two maps in step, one by server id and one by identifier. Recording a notification first
 * removes what it replaces, and closing one removes it from both maps. A running count stamps each
 * entry, so that the oldest can be found once the limit is passed.
 */
#include "platform/linux/dbus/NotificationRegistry.h"

#include <algorithm>

namespace orvex {

std::uint32_t NotificationRegistry::serverIdFor(std::string_view identifier) const {
    auto found = byIdentifier_.find(identifier);
    // In a Notify call, 0 asks for a new notification.
    return found == byIdentifier_.end() ? 0 : found->second;
}

std::optional<std::uint32_t> NotificationRegistry::shown(std::uint32_t serverId,
                                                         NotificationRequest request) {
    // A server that did not honour the replacement gave a new id: the old one is not ours now.
    if (auto previous = byIdentifier_.find(request.identifier); previous != byIdentifier_.end()) {
        byServerId_.erase(previous->second);
    }
    // Drops another identifier still tied to a reused id. After a plain replacement the entry is
    // already gone and this does nothing.
    closed(serverId);
    // Must come before the move below, which empties the request.
    byIdentifier_[request.identifier] = serverId;
    byServerId_.insert_or_assign(serverId, Shown{std::move(request), ++shownCount_});
    if (byServerId_.size() <= maximumShown) {
        return std::nullopt;
    }
    const auto oldest = std::ranges::min_element(
        byServerId_, {}, [](const auto& entry) { return entry.second.order; });
    // Copied out, because closed erases the entry that `oldest` points to.
    const std::uint32_t oldestId = oldest->first;
    closed(oldestId);
    return oldestId;
}

std::optional<NotificationRequest> NotificationRegistry::request(std::uint32_t serverId) const {
    auto found = byServerId_.find(serverId);
    if (found == byServerId_.end()) {
        return std::nullopt;
    }
    return found->second.request;
}

void NotificationRegistry::closed(std::uint32_t serverId) {
    auto found = byServerId_.find(serverId);
    if (found == byServerId_.end()) {
        return;
    }
    byIdentifier_.erase(found->second.request.identifier);
    byServerId_.erase(found);
}

void NotificationRegistry::clear() {
    byServerId_.clear();
    byIdentifier_.clear();
}

}  // namespace orvex
