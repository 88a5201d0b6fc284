#pragma once

#include <nlohmann/json.hpp>
#include <optional>

namespace orvex {

// The launcher badge for an answer of the local service's badge endpoint.
struct BadgeCount {
    // The count to show, or nothing to remove the badge. Only a JSON number (not a boolean)
    // that is finite, whole and greater than zero shows. A count beyond the largest 64-bit
    // integer removes the badge: no exact label exists for it, and a capped one would show a
    // number the service never sent.
    static std::optional<long long> from(const nlohmann::json& body);
};

}  // namespace orvex
