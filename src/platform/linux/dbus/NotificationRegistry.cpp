#include "platform/linux/dbus/NotificationRegistry.h"

namespace orvex {

std::uint32_t NotificationRegistry::serverIdFor(std::string_view identifier) const {
    auto found = byIdentifier_.find(identifier);
    return found == byIdentifier_.end() ? 0 : found->second;
}

void NotificationRegistry::shown(std::uint32_t serverId, NotificationRequest request) {
    // A server that did not honour the replacement gave a new id: the old one is not ours now.
    if (auto previous = byIdentifier_.find(request.identifier); previous != byIdentifier_.end()) {
        byServerId_.erase(previous->second);
    }
    closed(serverId);
    byIdentifier_[request.identifier] = serverId;
    byServerId_.insert_or_assign(serverId, std::move(request));
}

std::optional<NotificationRequest> NotificationRegistry::request(std::uint32_t serverId) const {
    auto found = byServerId_.find(serverId);
    if (found == byServerId_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void NotificationRegistry::closed(std::uint32_t serverId) {
    auto found = byServerId_.find(serverId);
    if (found == byServerId_.end()) {
        return;
    }
    byIdentifier_.erase(found->second.identifier);
    byServerId_.erase(found);
}

void NotificationRegistry::clear() {
    byServerId_.clear();
    byIdentifier_.clear();
}

}  // namespace orvex
