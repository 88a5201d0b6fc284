#include "core/config/ServiceConfiguration.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "core/config/CanonicalPath.h"
#include "core/config/PropertyList.h"
#include "core/platform/Preferences.h"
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
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const std::string digits = negative ? "-" + std::string(text) : std::string(text);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

// The variables the legacy definition defines, or nothing when it cannot be read or is not
// the legacy agent's definition.
std::optional<std::map<std::string, std::string>> legacyDefinedEnvironment(
    const std::filesystem::path& legacyPlist) {
    try {
        const auto legacy = PropertyList::readFile(legacyPlist);
        const auto* legacyLabel = legacy.find("Label");
        const auto* variables = legacy.find("EnvironmentVariables");
        if (legacyLabel == nullptr || legacyLabel->string() == nullptr ||
            *legacyLabel->string() != ServiceConfiguration::legacyLabel || variables == nullptr) {
            return std::nullopt;
        }
        return variables->stringDictionary();
    } catch (const Error&) {
        return std::nullopt;
    }
}

// The saved service environment; a value that is not a dictionary of strings counts as none.
std::map<std::string, std::string> savedEnvironment(Preferences& preferences) {
    std::map<std::string, std::string> environment;
    try {
        if (auto saved = preferences.value(ServiceConfiguration::preferencesDomain,
                                           ServiceConfiguration::serviceEnvironmentKey)) {
            environment = saved->stringDictionary().value_or(environment);
        }
    } catch (const Error&) {
    }
    return environment;
}

// What the legacy definition carries over, on top of the saved environment; nothing when the
// definition cannot be read or is not the legacy agent's.
std::optional<std::map<std::string, std::string>> carriedOverEnvironment(
    std::map<std::string, std::string> environment, const std::filesystem::path& legacyPlist) {
    const auto legacyEnvironment = legacyDefinedEnvironment(legacyPlist);
    if (!legacyEnvironment) {
        return std::nullopt;
    }
    for (const auto name : carriedOverVariables) {
        if (const auto found = legacyEnvironment->find(std::string(name));
            found != legacyEnvironment->end()) {
            environment.insert_or_assign(found->first, found->second);
        }
    }
    return environment;
}

}  // namespace

bool ServiceConfiguration::savedEnvironmentRecords(Preferences& preferences,
                                                   const std::filesystem::path& legacyPlist) {
    const auto legacyEnvironment = legacyDefinedEnvironment(legacyPlist);
    if (!legacyEnvironment) {
        return true;
    }
    const auto saved = savedEnvironment(preferences);
    for (const auto name : carriedOverVariables) {
        const auto defined = legacyEnvironment->find(std::string(name));
        if (defined == legacyEnvironment->end()) {
            continue;
        }
        const auto recorded = saved.find(defined->first);
        if (recorded == saved.end() || recorded->second != defined->second) {
            return false;
        }
    }
    return true;
}

ServiceConfiguration::ServiceConfiguration(const std::filesystem::path& bundle,
                                           Preferences* preferences,
                                           const std::filesystem::path& userHome)
    : bundle_(directoryPath(bundle)) {
    const auto definition =
        PropertyList::readFile(bundle_ / "Contents/Library/LaunchAgents" / std::string(plistName));
    if (definition.dictionary() == nullptr) {
        throw invalidConfiguration();
    }
    const auto* definedLabel = definition.find("Label");
    if (definedLabel == nullptr || definedLabel->string() == nullptr ||
        *definedLabel->string() != label) {
        throw invalidConfiguration();
    }
    const auto* variables = definition.find("EnvironmentVariables");
    auto defined = variables != nullptr ? variables->stringDictionary() : std::nullopt;
    if (!defined) {
        throw invalidConfiguration();
    }
    const auto portText = defined->find("EMRO_DURABLE_PORT");
    const auto parsedPort =
        portText != defined->end() ? parseDecimal(portText->second) : std::nullopt;
    if (!parsedPort || *parsedPort <= 0 || *parsedPort >= 65536) {
        throw invalidConfiguration();
    }
    port_ = *parsedPort;

    const auto definedHome = defined->find("HOME");
    replacesLegacyService_ = port_ == legacyPort && !defined->contains("EMRO_DURABLE_STATE") &&
                             definedHome == defined->end();
    home_ = directoryPath(definedHome != defined->end() ? std::filesystem::path(definedHome->second)
                                                        : userHome);

    if (replacesLegacyService_ && preferences != nullptr) {
        environment_ = savedEnvironment(*preferences);
        carriedOver_ = carriedOverEnvironment(environment_, legacyPlist());
        if (carriedOver_) {
            environment_ = *carriedOver_;
        }
    }
    for (auto& [name, value] : *defined) {
        environment_.insert_or_assign(name, value);
    }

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

std::filesystem::path ServiceConfiguration::enclosingBundle(
    const std::filesystem::path& executable) {
    std::error_code error;
    auto candidate = canonicalPath(executable).parent_path();
    while (candidate != candidate.root_path() && !candidate.empty()) {
        if (candidate.extension() == ".app" &&
            std::filesystem::exists(candidate / "Contents/Info.plist", error)) {
            return candidate;
        }
        candidate = candidate.parent_path();
    }
    throw orvexError(2, "The Orvex application bundle could not be located.");
}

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
