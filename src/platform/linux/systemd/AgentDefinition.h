#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvex {

class PropertyList;

// The keys of a launchd agent definition that a user unit can carry out, as read from its
// property list. Nothing is resolved or checked against the file system here.
struct AgentDefinition {
    // When the job is started again after its program ended.
    enum class KeepAlive {
        never,
        always,
        // After an exit with a non-zero status or by a signal.
        afterFailure,
        // After an exit with status 0.
        afterSuccess,
        // After an end by a signal or a core dump.
        afterCrash,
    };

    std::string label;
    std::optional<std::string> program;
    std::vector<std::string> programArguments;
    // A program path relative to the bundle that carries the definition.
    std::optional<std::string> bundleProgram;
    std::map<std::string, std::string> environmentVariables;
    KeepAlive keepAlive = KeepAlive::never;
    bool runAtLoad = false;
    std::optional<std::string> workingDirectory;
    std::optional<std::string> standardOutPath;
    std::optional<std::string> standardErrorPath;

    // Throws invalidDefinition when a key has the wrong type, "Label" is missing, or no
    // program is named.
    static AgentDefinition fromPropertyList(const PropertyList& definition);
    // Reads and parses the file first; its read and parse errors pass unchanged.
    static AgentDefinition read(const std::filesystem::path& path);

    friend bool operator==(const AgentDefinition&, const AgentDefinition&) = default;
};

}  // namespace orvex
