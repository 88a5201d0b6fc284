#pragma once

#include <unistd.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/PortInspector.h"
#include "support/FakeLoginItemsService.h"

namespace orvex::testing {

// Ports, their holders and listeners as a test sets them. A port not in `holders` has no
// holder to name; a port not in `listeners` has the service listening on it: one socket of
// this user, held by a process of the unit's control group as FakeLoginItemsService reports
// it.
class FakePortInspector final : public PortInspector {
  public:
    static constexpr std::uint64_t serviceSocket = 1001;

    std::optional<PortHolder> holderOf(std::int64_t port) override {
        asked.push_back(port);
        const auto found = holders.find(port);
        if (found == holders.end()) {
            return std::nullopt;
        }
        return found->second;
    }

    std::vector<PortListener> listenersOf(std::int64_t port) override {
        ++listenerReads;
        const auto found = listeners.find(port);
        if (found == listeners.end()) {
            return {PortListener{.socket = serviceSocket, .owner = ::getuid()}};
        }
        return found->second;
    }

    std::vector<std::string> controlGroupsHolding(std::uint64_t socket) override {
        ++holderSearches;
        const auto found = groups.find(socket);
        if (found == groups.end()) {
            return {std::string(FakeLoginItemsService::unitControlGroup)};
        }
        return found->second;
    }

    std::map<std::int64_t, PortHolder> holders;
    std::vector<std::int64_t> asked;
    std::map<std::int64_t, std::vector<PortListener>> listeners;
    // The control groups holding each socket; a socket not here is held by the unit.
    std::map<std::uint64_t, std::vector<std::string>> groups;
    int listenerReads = 0;
    int holderSearches = 0;
};

}  // namespace orvex::testing
