#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace orvex {

// Parses a JSON document whose top level must be an object or an array. Malformed text and a
// bare string, number, boolean or null throw an Error of the "json" domain.
nlohmann::json parseJSONDocument(std::string_view text);

}  // namespace orvex
