#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace orvex {

// Answers a message of a reply-capable channel exactly once: a result, or an error message
// that rejects the page's promise.
using ScriptReply =
    std::function<void(std::optional<nlohmann::json> result, std::optional<std::string> error)>;

}  // namespace orvex
