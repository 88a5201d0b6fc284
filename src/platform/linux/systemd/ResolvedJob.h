#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

// A job as its agent definition asks for it, with every path made absolute: what the unit
// runs, and where it came from. The unit file carries it in a section the manager ignores,
// so that a job can be described later exactly as it was loaded.
struct ResolvedJob {
    std::string label;
    // The agent definition the job was loaded from.
    std::string definitionPath;
    // The bundle that carries the definition, its CFBundleVersion, and the program relative
    // to it, for a definition inside a bundle.
    std::optional<std::string> bundlePath;
    std::optional<std::string> bundleVersion;
    std::optional<std::string> programIdentifier;
    std::string program;
    // argv, the first entry included.
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::optional<std::string> workingDirectory;
    std::string standardOutPath;
    std::string standardErrorPath;

    static constexpr std::string_view sectionName = "X-Orvex-Job";

    // The section, header line included.
    std::string section() const;
    // The job described by the section of a unit file; nothing when the file has no such
    // section or the section lacks the label, the definition path or the program.
    static std::optional<ResolvedJob> fromUnitFile(std::string_view text);

    friend bool operator==(const ResolvedJob&, const ResolvedJob&) = default;
};

}  // namespace orvex
