#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

// What a list of "orvex:" URLs handed to the application asks for: the completion of a
// sign-in, or a settings section of the page.
struct OpenedURLs {
    static constexpr std::string_view authCompletion = "orvex://auth/complete";
    static constexpr std::string_view defaultSection = "profile";

    // Bring the window forward (and start the service when it is not ready).
    bool showWindow = false;
    // The event script for a settings section, to evaluate at once.
    std::optional<std::string> script;

    static OpenedURLs decide(const std::vector<std::string>& urls);

    // The section of a settings URL: its first path segment, or "profile" without one;
    // nothing when the URL is not an "orvex://settings" URL.
    static std::optional<std::string> settingsSection(std::string_view url);
    // 1 to 40 characters, each a lower-case ASCII letter or a hyphen: the only text that is
    // ever placed into the event script.
    static bool isValidSection(std::string_view section);
    static std::string openSettingsScript(std::string_view section);

    friend bool operator==(const OpenedURLs&, const OpenedURLs&) = default;
};

}  // namespace orvex
