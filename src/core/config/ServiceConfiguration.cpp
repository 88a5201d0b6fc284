/*
 * Derives the port, home, environment and state directory of the service from the bundled agent
 * definition, and moves chosen variables over from a legacy agent's definition. The constructor
 * does the reading and merging, and the path methods build on the home it settles. When the
 * bundled definition takes the legacy service's place, the constructor also prepares a merged
 * environment, which carryOverLegacyEnvironment later writes to the preferences.
 * reasonToKeepLegacyDefinition then compares the legacy file with what the preferences really
 * hold, so it gives a useful answer only after that write.
 */
#include "core/config/ServiceConfiguration.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "core/config/AgentDefinition.h"
#include "core/config/CanonicalPath.h"
#include "core/config/Preferences.h"
#include "core/config/PropertyList.h"
#include "core/runtime/Error.h"

namespace orvex {

namespace {

constexpr std::int64_t legacyPort = 4789;

// Carried over from the legacy agent, in this order.
constexpr std::array<std::string_view, 5> carriedOverVariables = {
    "EMRO_DURABLE_STATE", "EMRO_DURABLE_PROJECT", "EMRO_CODING_AGENT_DIR", "ORVEX_WEB_ORIGIN",
    "ORVEX_API_ORIGIN"};

Error invalidConfiguration() {
    return orvexError(1, "The bundled service configuration is invalid.");
}

// A path taken as a directory: relative values are resolved against the working directory.
std::filesystem::path directoryPath(const std::filesystem::path& path) {
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    if (error) {
        absolute = path;
    }
    // A trailing separator leaves an empty filename, so "/a/b/" becomes "/a/b". The relative-path
    // test ends the loop at "/", which is its own parent.
    while (!absolute.has_filename() && absolute.has_relative_path()) {
        absolute = absolute.parent_path();
    }
    return absolute;
}

// An optional "+" or "-", then one or more ASCII digits and nothing else; fits in 64 bits.
std::optional<std::int64_t> parseDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // The emptiness test rejects a lone sign, since all_of holds for an empty range. A second
    // sign, as in "+-5", fails as a non-digit.
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // from_chars takes a leading minus but no plus, so "+4789" is converted as "4789". The minus
    // goes back on before the conversion so that the lowest 64-bit value still fits.
    const std::string digits = negative ? "-" + std::string(text) : std::string(text);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

// The saved service environment as the configuration counts it, and whether a write may
// replace what is stored.
struct SavedEnvironment {
    // Nothing unless the stored value is a dictionary of strings.
    std::map<std::string, std::string> strings;
    // False when something else is stored: replacing it would lose its entries.
    bool replaceable = true;
};

SavedEnvironment savedEnvironment(Preferences& preferences) {
    SavedEnvironment saved;
    try {
        // With nothing stored, the result is an empty map that may be replaced.
        if (const auto stored = preferences.value(ServiceConfiguration::preferencesDomain,
                                                  ServiceConfiguration::serviceEnvironmentKey)) {
            if (auto strings = stored->stringDictionary()) {
                saved.strings = *std::move(strings);
            } else {
                saved.replaceable = false;
            }
        }
    } catch (const Error&) {
        // After a failed read it is unknown what is stored, so it must not be overwritten.
        saved.replaceable = false;
    }
    return saved;
}

// The carried-over variables that the legacy definition defines as strings (an entry of
// another type cannot be part of an environment, and does not hide the others); nothing when
// the definition cannot be read, is not the legacy agent's or has no environment dictionary.
std::optional<std::map<std::string, std::string>> legacyCarriedOver(
    const std::filesystem::path& legacyPlist) {
    try {
        const auto legacy = AgentDefinition::readFile(legacyPlist);
        if (!ServiceConfiguration::isLegacyDefinition(legacy) || !legacy.environmentVariables) {
            return std::nullopt;
        }
        std::map<std::string, std::string> carried;
        for (const auto name : carriedOverVariables) {
            if (const auto found = legacy.environmentVariables->find(std::string(name));
                found != legacy.environmentVariables->end()) {
                carried.insert(*found);
            }
        }
        return carried;
    } catch (const Error&) {
        return std::nullopt;
    }
}

// A reason on one line of the launcher log.
std::string oneLine(std::string text) {
    std::ranges::replace_if(
        text, [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return text;
}

}  // namespace

bool ServiceConfiguration::isLegacyDefinition(const AgentDefinition& definition) {
    return definition.isDictionary && definition.label == legacyLabel;
}

// Returns nothing once each carried-over variable the legacy definition has is in the preferences
// with the same value. The preferences are read afresh because a failed write in
// carryOverLegacyEnvironment is not reported. If they cannot be read, the saved map is empty and
// the first variable found gives a reason to keep the file.
std::optional<std::string> ServiceConfiguration::reasonToKeepLegacyDefinition(
    Preferences& preferences, const std::filesystem::path& legacyPlist) {
    AgentDefinition legacy;
    try {
        legacy = AgentDefinition::readFile(legacyPlist);
    } catch (const Error& error) {
        return oneLine("Orvex cannot read it: " + error.description());
    }
    if (!isLegacyDefinition(legacy)) {
        return "it is not the definition of " + std::string(legacyLabel) + ".";
    }
    // Checked before the comparison, which sees only the entries that were read.
    if (!legacy.readInFull()) {
        return oneLine("Orvex cannot read it in full: " + legacy.problems.front().message);
    }
    if (!legacy.environmentVariables) {
        return std::nullopt;
    }
    const auto& defined = *legacy.environmentVariables;
    const auto saved = savedEnvironment(preferences).strings;
    for (const auto name : carriedOverVariables) {
        const auto value = defined.find(std::string(name));
        if (value == defined.end()) {
            continue;
        }
        const auto recorded = saved.find(value->first);
        // A differing value counts like a missing one: with "a" in the legacy file and "b" saved,
        // the file is kept.
        if (recorded == saved.end() || recorded->second != value->second) {
            return "the preferences could not record the service environment it carries over.";
        }
    }
    return std::nullopt;
}

// Throws when the bundled definition is unusable. A null preferences pointer skips both the saved
// and the legacy environment, leaving only the bundled variables.
ServiceConfiguration::ServiceConfiguration(const std::filesystem::path& bundle,
                                           Preferences* preferences,
                                           const std::filesystem::path& userHome)
    : bundle_(directoryPath(bundle)) {
    const auto definition = AgentDefinition::readFile(bundle_ / "Contents/Library/LaunchAgents" /
                                                      std::string(plistName));
    // Only the label and the environment are read here; the rest is the unit's business.
    if (!definition.isDictionary || definition.label != label || !definition.environmentVariables ||
        definition.problemWith("EnvironmentVariables")) {
        throw invalidConfiguration();
    }
    const auto& defined = definition.environmentVariables;
    const auto portText = defined->find("EMRO_DURABLE_PORT");
    const auto parsedPort =
        portText != defined->end() ? parseDecimal(portText->second) : std::nullopt;
    // Accepts 1 to 65535; "0", "65536" and a missing or malformed value are all refused.
    if (!parsedPort || *parsedPort <= 0 || *parsedPort >= 65536) {
        throw invalidConfiguration();
    }
    port_ = *parsedPort;

    const auto definedHome = defined->find("HOME");
    // All three conditions must hold. A bundled definition with another port, its own state
    // directory or its own HOME ignores the saved and legacy environments.
    replacesLegacyService_ = port_ == legacyPort && !defined->contains("EMRO_DURABLE_STATE") &&
                             definedHome == defined->end();
    // Must be set before legacyPlist() is called below, which builds on it.
    home_ = directoryPath(definedHome != defined->end() ? std::filesystem::path(definedHome->second)
                                                        : userHome);

    if (replacesLegacyService_ && preferences != nullptr) {
        const auto saved = savedEnvironment(*preferences);
        environment_ = saved.strings;
        if (const auto carried = legacyCarriedOver(legacyPlist())) {
            for (const auto& [name, value] : *carried) {
                // Legacy values win over saved ones of the same name.
                environment_.insert_or_assign(name, value);
            }
            // Copied before the bundled variables are merged in, so those never reach the
            // preferences. When the stored value may not be replaced, this stays unset, yet the
            // legacy values still apply to this object.
            if (saved.replaceable) {
                carriedOver_ = environment_;
            }
        }
    }
    // Merged last, so a name present in all three sources takes the bundled value.
    for (auto& [name, value] : *defined) {
        environment_.insert_or_assign(name, value);
    }

    // Looked up after the merge, so a saved or legacy state directory is honoured too.
    const auto state = environment_.find("EMRO_DURABLE_STATE");
    stateDirectory_ = state != environment_.end()
                          ? directoryPath(state->second)
                          : home_ / "Library/Application Support/Emro Durable App";
}

std::string ServiceConfiguration::origin() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

std::filesystem::path ServiceConfiguration::logsDirectory() const {
    return home_ / "Library/Logs/Orvex";
}

std::filesystem::path ServiceConfiguration::launcherLog() const {
    return logsDirectory() / "launcher.log";
}

std::filesystem::path ServiceConfiguration::serviceLog() const {
    return logsDirectory() / "service.log";
}

std::filesystem::path ServiceConfiguration::legacyPlist() const {
    return home_ / "Library/LaunchAgents/local.emro-durable-app.plist";
}

// Climbs from the executable's folder and returns the nearest match, so an app nested inside
// another yields the inner one. For "/Applications/X.app/Contents/MacOS/x" it tries "MacOS", then
// "Contents", then "X.app".
std::filesystem::path ServiceConfiguration::enclosingBundle(
    const std::filesystem::path& executable) {
    std::error_code error;
    auto candidate = canonicalPath(executable).parent_path();
    while (candidate != candidate.root_path() && !candidate.empty()) {
        // With an error code, exists() returns false instead of throwing, so a folder that cannot
        // be examined is passed over and the climb goes on.
        if (candidate.extension() == ".app" &&
            std::filesystem::exists(candidate / "Contents/Info.plist", error)) {
            return candidate;
        }
        candidate = candidate.parent_path();
    }
    throw orvexError(2, "The Orvex application bundle could not be located.");
}

// Replaces the stored dictionary as a whole. No saved entry is lost by that, because the
// constructor started the merged map from the saved ones.
void ServiceConfiguration::carryOverLegacyEnvironment(Preferences& preferences) const {
    if (!carriedOver_) {
        return;
    }
    try {
        preferences.setValue(preferencesDomain, serviceEnvironmentKey,
                             PropertyList::fromStrings(*carriedOver_));
    } catch (const Error&) {
        // The legacy definition stays the record: it is deleted only once the preferences
        // hold what it carries over.
    }
}

}  // namespace orvex
