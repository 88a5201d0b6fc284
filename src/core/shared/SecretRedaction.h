#pragma once

#include <string>
#include <string_view>

namespace orvex {

// What stands in a shown text for a line left out because it held the session token.
inline constexpr std::string_view sessionTokenLineMarker =
    "[a line was left out here because it held the session token]";
// What stands for the credentials of a "Bearer" value.
inline constexpr std::string_view redactedCredentials = "[redacted]";

// `text` made fit to be shown or shared: every line that holds `sessionToken` (unless it is
// empty) is replaced by sessionTokenLineMarker after its indentation, and the credentials
// that follow the word "Bearer" (any case, as in "Authorization: Bearer <credentials>") by
// redactedCredentials. Lines end at "\n"; the text keeps its line structure.
std::string redactSecrets(std::string_view text, std::string_view sessionToken);

}  // namespace orvex
