#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvex {

// The bearer token the service writes to this file of its state directory; the page, the
// alert poll and the health check send it, and shown texts leave it out.
inline constexpr std::string_view sessionTokenFileName = "session-token";

// The bearer token in the token file's text: trimmed of white space, exactly 43 characters of
// the URL-safe Base64 alphabet.
std::optional<std::string> sessionToken(std::string_view fileText);

// The token the service last wrote to its state directory; nothing when the file is missing,
// unreadable or holds no valid token.
std::optional<std::string> readSessionToken(const std::filesystem::path& stateDirectory);

}  // namespace orvex
