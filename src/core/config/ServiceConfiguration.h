#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/BundledServiceState.h"

namespace orvex {

struct AgentDefinition;
class Preferences;

// The one description of the local service that the application and the launcher share,
// read from the agent definition inside the bundle. Both programs must reach the same result
// for the same bundle and user: the launcher starts the service with exactly the port, home,
// state directory and environment that the application then probes and talks to.
//
// An immutable value. Construction may throw Error; everything else never fails.
class ServiceConfiguration {
  public:
    static constexpr std::string_view plistName = "com.quorlan.orvex.service.plist";
    static constexpr std::string_view label = "com.quorlan.orvex.service";
    // The preferences domain both programs share (the application's identifier): the
    // takeover's carried-over environment and the application's own settings are kept there.
    static constexpr std::string_view preferencesDomain = "com.quorlan.orvex";
    static constexpr std::string_view serviceEnvironmentKey = "serviceEnvironment";
    static constexpr std::string_view legacyLabel = "local.emro-durable-app";

    // Reads the agent definition of the bundle, with the user's preferences store (null: the
    // store cannot be opened, so nothing is carried over) and the home directory used when
    // the definition sets none. During a takeover the environment includes what is carried
    // over from the legacy definition and the saved service environment. Only reads. Throws
    // the file's read error, its property-list parse error, or error 1 when the definition
    // is invalid.
    ServiceConfiguration(const std::filesystem::path& bundle, Preferences* preferences,
                         const std::filesystem::path& userHome);

    // The takeover's carry-over: saves the environment carried over from the legacy
    // definition in `preferences` ("serviceEnvironment"), so that it outlives the definition.
    // Both programs call it once they have built their configuration. Does nothing without a
    // takeover, without a store at construction, when the legacy definition could not be
    // read, or when the store holds a saved environment that is not a dictionary of strings
    // (writing would lose its entries). Never fails: while the store does not hold it, the
    // definition stays the record.
    void carryOverLegacyEnvironment(Preferences& preferences) const;

    const std::filesystem::path& bundle() const noexcept { return bundle_; }
    const std::map<std::string, std::string>& environment() const noexcept { return environment_; }
    const std::filesystem::path& home() const noexcept { return home_; }
    std::int64_t port() const noexcept { return port_; }
    const std::filesystem::path& stateDirectory() const noexcept { return stateDirectory_; }
    bool replacesLegacyService() const noexcept { return replacesLegacyService_; }

    // "http://127.0.0.1:<port>/".
    std::string origin() const;
    std::filesystem::path logsDirectory() const;
    std::filesystem::path launcherLog() const;
    // Where the launcher sends the service's own output.
    std::filesystem::path serviceLog() const;
    std::filesystem::path legacyPlist() const;
    // Whether the definition is the legacy agent's: a dictionary labelled as it.
    static bool isLegacyDefinition(const AgentDefinition& definition);
    // Why the legacy definition at `legacyPlist` must be kept, as the end of a launcher log
    // line, or nothing when it can be deleted without losing where the user's data lives:
    // only when it is the legacy agent's, Orvex reads it in full and `preferences` record,
    // with the same value, every carried-over variable it defines.
    static std::optional<std::string> reasonToKeepLegacyDefinition(
        Preferences& preferences, const std::filesystem::path& legacyPlist);

    // The innermost ".app" directory with "Contents/Info.plist" above the executable, after
    // resolving symbolic links. Throws error 2.
    static std::filesystem::path enclosingBundle(const std::filesystem::path& executable);

    // The executable of a running process, or nothing (the platform's process paths).
    using ProcessPathLookup = std::function<std::optional<std::string>(std::int32_t)>;

    // Classifies the job that launchctl printed (exit status and text) against the bundle;
    // `processPath` names the executables of the job's processes.
    static BundledServiceState bundledServiceState(std::int32_t status, std::string_view output,
                                                   const std::filesystem::path& bundle,
                                                   const ProcessPathLookup& processPath);

    friend bool operator==(const ServiceConfiguration&, const ServiceConfiguration&) = default;

  private:
    std::filesystem::path bundle_;
    std::map<std::string, std::string> environment_;
    std::filesystem::path home_;
    std::int64_t port_ = 0;
    std::filesystem::path stateDirectory_;
    bool replacesLegacyService_ = false;
    // What the takeover carries over, to be saved; nothing when there is nothing to save.
    std::optional<std::map<std::string, std::string>> carriedOver_;
};

}  // namespace orvex
