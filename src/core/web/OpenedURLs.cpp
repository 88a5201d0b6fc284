/*
 * Turns a list of addresses into one request: show the window, perhaps with a script for the page.
 * The sign-in address is looked for first, then the first settings address decides, and its
 * section must pass isValidSection before it reaches openSettingsScript. With neither in the list
 * the result stays empty.
 */
#include "core/web/OpenedURLs.h"

#include <algorithm>
#include <boost/url.hpp>

#include "core/shared/UrlPredicates.h"

namespace orvex {

OpenedURLs OpenedURLs::decide(const std::vector<std::string>& urls) {
    OpenedURLs result;
    // The sign-in completion wins over everything else in the same list.
    if (std::ranges::find(urls, authCompletion) != urls.end()) {
        result.showWindow = true;
        return result;
    }
    for (const std::string& url : urls) {
        if (const auto section = settingsSection(url)) {
            result.showWindow = true;
            if (isValidSection(*section)) {
                result.script = openSettingsScript(*section);
            }
            return result;
        }
    }
    return result;
}

std::optional<std::string> OpenedURLs::settingsSection(std::string_view url) {
    const auto parsed = parseURL(url);
    if (!parsed || !parsed->has_scheme() || parsed->scheme() != "orvex" ||
        !parsed->has_authority() || parsed->encoded_host() != "settings") {
        return std::nullopt;
    }
    // Repeated and trailing slashes make no segment of their own.
    const boost::urls::url_view view = *parsed;
    // Segments arrive percent-decoded, so "a%27b" is judged as "a'b" and refused for its quote.
    for (const std::string segment : view.segments()) {
        if (!segment.empty()) {
            return segment;
        }
    }
    return std::string(defaultSection);
}

bool OpenedURLs::isValidSection(std::string_view section) {
    return !section.empty() && section.size() <= 40 &&
           std::ranges::all_of(section, [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

// Inserts the section unescaped between single quotes, so callers must check it first.
std::string OpenedURLs::openSettingsScript(std::string_view section) {
    return "window.dispatchEvent(new CustomEvent('orvex:open-settings', { detail: '" +
           std::string(section) + "' }))";
}

}  // namespace orvex
