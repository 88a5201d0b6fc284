#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime/Completion.h"

namespace orvex {

// The alert that answers "Check for Updates…", decided from what the update script returned.
struct UpdateAnswer {
    // Runs in the page: the page's own update function when it has one, else the local
    // service's update status. Returns the status object as JSON text.
    static constexpr std::string_view script =
        "const result = window.orvexCheckForUpdates\n"
        "  ? await window.orvexCheckForUpdates()\n"
        "  : await fetch(\"/api/update/check\", { method: \"POST\", cache: \"no-store\" })"
        ".then((response) => {\n"
        "      if (!response.ok) throw new Error(\"The local Orvex service didn't answer.\");\n"
        "      return response.json();\n"
        "    });\n"
        "return JSON.stringify(result);";

    // The maker's download page, named when this build does not update itself: a user-defaults
    // setting with a built-in default.
    static constexpr std::string_view downloadPageKey = "OrvexDownloadPageURL";
    static constexpr std::string_view defaultDownloadPage = "https://orvex.quorlan.com/download";

    static constexpr std::string_view stillStartingTitle = "Orvex is still starting";
    static constexpr std::string_view stillStartingMessage =
        "Try Check for Updates again in a moment.";

    // False for an update in progress: no alert, the window is brought forward instead.
    bool showsAlert = true;
    std::string title;
    std::string message;
    // A line for the launcher log, when the check itself failed.
    std::optional<std::string> logLine;

    // `result` is the script's return value or its failure (whose message is the exception's
    // message, such as "Error: boom"); `downloadPage` is the address named when updates are off.
    static UpdateAnswer from(const Outcome<nlohmann::json>& result, std::string_view downloadPage);

    friend bool operator==(const UpdateAnswer&, const UpdateAnswer&) = default;
};

}  // namespace orvex
