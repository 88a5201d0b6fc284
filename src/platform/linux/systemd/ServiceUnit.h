#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/config/AgentDefinition.h"
#include "platform/linux/systemd/ResolvedJob.h"

namespace orvex {

// Where an agent definition was found.
struct JobOrigin {
    std::filesystem::path definitionPath;
    // The bundle that carries it, when it lives inside one; BundleProgram needs it.
    std::optional<std::filesystem::path> bundle;
    std::optional<std::string> bundleVersion;

    // A definition at <bundle>.app/Contents/Library/LaunchAgents/<name> lives inside that
    // bundle, whose version is the CFBundleVersion of its Contents/Info.plist (when
    // readable); any other definition lives on its own.
    static JobOrigin of(const std::filesystem::path& definitionPath);
};

// What a definition leaves to the machine.
struct UnitDefaults {
    // Output goes to <logDirectory>/<label>.log when the definition names no file.
    std::filesystem::path logDirectory;
    // Searched for a program named without a slash, as launchd searches PATH.
    std::string searchPath;

    // Logs in ~/Library/Logs/Orvex, where the rest of Orvex writes its logs; this process's
    // PATH, or the usual system directories without one.
    static UnitDefaults forCurrentUser();
};

// A systemd user unit "<label>.service" that runs a launchd agent definition, as data; text()
// writes it. Everything the definition says is checked here: what cannot be written so that
// the manager reads back exactly that value is refused with an Error.
struct ServiceUnit {
    enum class Restart { no, always, onFailure, onSuccess, onAbnormal };

    // Bounds on a crash loop: a program that keeps ending is started again after a pause,
    // at most startLimitBurst times within startLimitInterval, then left failed until it is
    // registered or loaded again. A single crash is always recovered.
    static constexpr int restartSeconds = 2;
    static constexpr int startLimitIntervalSeconds = 60;
    static constexpr int startLimitBurst = 5;
    // How long a stop waits for the program to end after SIGTERM before SIGKILL.
    static constexpr int stopTimeoutSeconds = 10;

    std::string name;
    ResolvedJob job;
    Restart restart = Restart::no;
    // A job that is not kept alive stays loaded after its program ended, as under launchd.
    bool remainAfterExit = true;

    // Throws invalidLabel, or invalidDefinition for a definition that is not read in full
    // (a key of the wrong type), has no label or names no program, a program that cannot be
    // found or reached by an absolute path, a BundleProgram outside a bundle, a relative or
    // unnormalised path, a program path with a quote or a backslash (which systemd refuses
    // there), an environment name that is not a plain identifier, or a NUL byte.
    static ServiceUnit fromDefinition(const AgentDefinition& definition, const JobOrigin& origin,
                                      const UnitDefaults& defaults);

    // Reads the file with the agent definition's reader and refuses, as fromDefinition does,
    // a definition that is not read in full, has no label or names no program
    // (invalidDefinition). Its read and parse errors pass unchanged.
    static AgentDefinition readDefinition(const std::filesystem::path& path);

    std::string text() const;
    // The unit's Description: Orvex's own service is named in words, any other by its label.
    static std::string description(const std::string& label);

    friend bool operator==(const ServiceUnit&, const ServiceUnit&) = default;
};

}  // namespace orvex
