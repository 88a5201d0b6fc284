#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/systemd/ResolvedJob.h"
#include "platform/linux/systemd/UserManager.h"

namespace orvex {

// A loaded job as `launchctl print` shows it: a header line "<target> = {" opening a block,
// one "name = value" field per line inside it, nested blocks for the arguments and the
// environment, and "}". The fields that tie a job to its bundle (path, program, program
// identifier, parent bundle version, bundle path, pid) come first, and every value is kept on
// its line and cannot open or close a block, so no value can pose as another field.
struct JobDescription {
    std::string target;
    std::string state;
    std::optional<std::string> path;
    std::optional<std::string> program;
    std::optional<std::string> programIdentifier;
    std::optional<std::string> bundleVersion;
    std::optional<std::string> bundlePath;
    std::int32_t pid = 0;
    std::vector<std::string> arguments;
    std::optional<std::string> workingDirectory;
    std::optional<std::string> standardOutPath;
    std::optional<std::string> standardErrorPath;
    std::map<std::string, std::string> environment;
    std::int64_t runs = 0;
    // "last exit code = ..." or "last terminating signal = ..." with its value.
    std::string lastExitField;
    std::string lastExitValue;
    std::string unitName;
    std::string unitFile;

    // The manager's view of the unit, and the job its unit file describes when it is one of
    // ours. The manager's program and process win over the file's.
    static JobDescription of(std::string target, std::string unitName, const UnitStatus& status,
                             const std::optional<ResolvedJob>& job);

    std::string text() const;
};

}  // namespace orvex
