#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "core/platform/PortInspector.h"

namespace orvex::testing {

// Ports and their holders as a test sets them; a port not in `holders` has no listener.
class FakePortInspector final : public PortInspector {
  public:
    std::optional<PortHolder> holderOf(std::int64_t port) override {
        asked.push_back(port);
        const auto found = holders.find(port);
        if (found == holders.end()) {
            return std::nullopt;
        }
        return found->second;
    }

    std::map<std::int64_t, PortHolder> holders;
    std::vector<std::int64_t> asked;
};

}  // namespace orvex::testing
