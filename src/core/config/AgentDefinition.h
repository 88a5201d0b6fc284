#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

class PropertyList;

// A launchd agent definition as plain values: the one reader of the bundle's definition and of
// the predecessor's. Every caller reads it here, so none can accept what another refuses; each
// decides what a problem means for it (the configuration, the takeover, the user unit).
//
// The reader never refuses: a key that holds the wrong type is reported in `problems` and
// read as absent, and everything else is still read.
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

    // A key that does not hold what a definition may hold there, and why, in one sentence.
    struct Problem {
        // Empty for the definition as a whole.
        std::string key;
        std::string message;

        friend bool operator==(const Problem&, const Problem&) = default;
    };

    bool isDictionary = false;
    // Empty when missing or not a string.
    std::string label;
    std::optional<std::string> program;
    std::vector<std::string> programArguments;
    // A program path relative to the bundle that carries the definition.
    std::optional<std::string> bundleProgram;
    // Present when "EnvironmentVariables" is a dictionary: its entries whose values are
    // strings. An entry of another type is a problem and is left out.
    std::optional<std::map<std::string, std::string>> environmentVariables;
    KeepAlive keepAlive = KeepAlive::never;
    bool runAtLoad = false;
    std::optional<std::string> workingDirectory;
    std::optional<std::string> standardOutPath;
    std::optional<std::string> standardErrorPath;
    // In the order the keys are read: the definition, "Label", the program's keys,
    // "EnvironmentVariables", "KeepAlive", "RunAtLoad", the folders and files.
    std::vector<Problem> problems;

    static AgentDefinition read(const PropertyList& definition);
    // Reads and parses the file first; its read and parse errors pass unchanged.
    static AgentDefinition readFile(const std::filesystem::path& path);

    // Whether one of "Program", "ProgramArguments" and "BundleProgram" names a program.
    bool namesProgram() const;
    // The first problem with the key, or null.
    const Problem* problemWith(std::string_view key) const;
    // Whether every key that is read held a value of its type.
    bool readInFull() const { return problems.empty(); }

    friend bool operator==(const AgentDefinition&, const AgentDefinition&) = default;
};

}  // namespace orvex
