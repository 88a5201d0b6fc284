/*
 * Extracts the session token from file text and accepts it only if its form is exact. Reading from
 * disk goes through the same validation, and an Error while reading gives the same empty result as
 * a malformed token.
 */
#include "core/shared/SessionToken.h"

#include <algorithm>

#include "core/config/PropertyList.h"
#include "core/runtime/Error.h"

namespace orvex {

std::optional<std::string> sessionToken(std::string_view fileText) {
    static constexpr std::string_view whiteSpace = " \t\n\r\f\v";
    const auto first = fileText.find_first_not_of(whiteSpace);
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    const auto last = fileText.find_last_not_of(whiteSpace);
    const std::string_view trimmed = fileText.substr(first, last - first + 1);
    // Only the ends were trimmed, so white space or a line break inside the text fails here.
    const bool valid = trimmed.size() == 43 && std::ranges::all_of(trimmed, [](char c) {
                           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                  (c >= '0' && c <= '9') || c == '_' || c == '-';
                       });
    if (!valid) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

std::optional<std::string> readSessionToken(const std::filesystem::path& stateDirectory) {
    try {
        // Nothing is cached here, so each call goes back to the file.
        return sessionToken(readWholeFile(stateDirectory / sessionTokenFileName));
    } catch (const Error&) {
        return std::nullopt;
    }
}

}  // namespace orvex
