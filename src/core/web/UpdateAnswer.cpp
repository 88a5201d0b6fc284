/*
 * Turns the outcome of the update script into the alert to show, or into an answer without one.
 * The tests go from general to particular: a failed script, an unreadable status, updates switched
 * off, then the state that the status names. Missing or wrongly typed text members fall back to
 * defaults, so a partial status still gives an answer.
 */
#include "core/web/UpdateAnswer.h"

namespace orvex {
namespace {

using nlohmann::json;

std::string stringMember(const json& object, const char* key, std::string_view fallback) {
    const auto found = object.find(key);
    if (found != object.end() && found->is_string()) {
        return found->get<std::string>();
    }
    return std::string(fallback);
}

std::string withoutErrorPrefixes(std::string text) {
    static constexpr std::string_view prefix = "Error: ";
    // The search resumes where the text was cut, so stacked prefixes go too: "Error: Error: boom"
    // becomes "Error: boom", then "boom".
    for (auto at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at)) {
        text.erase(at, prefix.size());
    }
    return text;
}

UpdateAnswer alert(std::string title, std::string message) {
    return UpdateAnswer{true, std::move(title), std::move(message), std::nullopt};
}

}  // namespace

UpdateAnswer UpdateAnswer::from(const Outcome<json>& result, std::string_view downloadPage) {
    if (!result) {
        const std::string& message = result.error().message();
        UpdateAnswer answer = alert("Couldn't check for updates", withoutErrorPrefixes(message));
        // The log keeps the message whole; only the alert drops the prefixes.
        answer.logLine = "Update check failed: " + message;
        return answer;
    }
    json status;
    if (result->is_string()) {
        // With false, malformed text gives a discarded value instead of an exception; it is no
        // object, so it ends in the same alert as a result that is not a string.
        status = json::parse(result->get<std::string>(), nullptr, false);
    }
    if (!status.is_object()) {
        return alert("Couldn't check for updates",
                     "The local Orvex service sent an unexpected answer.");
    }

    const std::string version = stringMember(status, "currentVersion", "");
    const auto enabled = status.find("enabled");
    if (enabled == status.end() || !enabled->is_boolean() || !enabled->get<bool>()) {
        return alert("Updates are off for this build",
                     "This build of Orvex " + version +
                         " doesn't update itself. Get the released app at " +
                         std::string(downloadPage) + ".");
    }
    const std::string state = stringMember(status, "status", "idle");
    if (state == "idle") {
        // A missing "status" also counts as idle, so a check error must be looked for before
        // saying that the version is up to date.
        const std::string checkError = stringMember(status, "checkError", "");
        if (!checkError.empty()) {
            return alert("Couldn't check for updates", checkError);
        }
        return alert("Orvex " + version + " is up to date",
                     "You have the latest version of Orvex.");
    }
    if (state == "failed") {
        return alert(stringMember(status, "title", "Update failed"),
                     stringMember(status, "error", "The update didn't finish."));
    }
    // Any state other than "idle" and "failed" ends here.
    return UpdateAnswer{false, {}, {}, std::nullopt};
}

}  // namespace orvex
