/*
 * Turns the manager's status of a unit, plus the job stored in its unit file if there is one, into
 * a launchctl-style text block. The static of() merges the two sources into a plain struct, and
 * text() formats that struct without asking the manager again. Values pass through printable() on
 * their way out, while the braces that really open and close blocks are written directly.
 */
#include "platform/linux/systemd/JobDescription.h"

#include <string.h>

#include "core/config/PrintedJob.h"
#include "platform/linux/systemd/UnitSyntax.h"

namespace orvex {

namespace {

// One line that the reader of this text never takes to open or close a block, wherever the
// value stands in its line: a value cannot change the nesting that the reader tracks.
std::string printable(std::string_view value) {
    // The line is made printable first, because the block test has to see the text that will
    // really be printed. Only the brace that matters is replaced, the last { or the first }, by a
    // visible four-character escape such as \x7b.
    std::string out = unit_syntax::printableLine(value);
    if (PrintedJob::opensBlock(out)) {
        out.replace(out.rfind('{'), 1, "\\x7b");
    } else if (PrintedJob::closesBlock(out)) {
        out.replace(out.find('}'), 1, "\\x7d");
    }
    return out;
}

void field(std::string& out, std::string_view name, std::string_view value) {
    out += '\t';
    out += name;
    out += " = ";
    out += printable(value);
    out += '\n';
}

void optionalField(std::string& out, std::string_view name,
                   const std::optional<std::string>& value) {
    if (value) {
        field(out, name, *value);
    }
}

// The order of the tests matters: a unit waiting for its automatic restart is also "activating",
// so the sub-state is looked at before the process id. An active unit without a main process, such
// as one that remains after its program exited, counts as "not running".
std::string stateOf(const UnitStatus& status) {
    if (status.activeState == "activating") {
        return status.subState == "auto-restart" ? "spawn scheduled"
               : status.mainPid > 0              ? "running"
                                                 : "spawning";
    }
    if (status.activeState == "deactivating") {
        return "exiting";
    }
    if (status.activeState == "active" && status.mainPid > 0) {
        return "running";
    }
    return "not running";
}

}  // namespace

JobDescription JobDescription::of(std::string target, std::string unitName,
                                  const UnitStatus& status, const std::optional<ResolvedJob>& job) {
    JobDescription description;
    description.target = std::move(target);
    description.unitName = std::move(unitName);
    description.unitFile = status.fragmentPath;
    description.state = stateOf(status);
    description.pid = status.mainPid;
    // The restart counter leaves out the first start, so one is added once a main process exists
    // or has ended. Two restarts with a live process give 3 runs; a unit that never started gives
    // 0.
    description.runs = status.restarts + (status.execMainCode != 0 || status.mainPid > 0 ? 1 : 0);
    // Without a job these fields stay unset, and text() leaves their lines out.
    if (job) {
        description.path = job->definitionPath;
        description.program = job->program;
        description.programIdentifier = job->programIdentifier;
        description.bundleVersion = job->bundleVersion;
        description.bundlePath = job->bundlePath;
        description.arguments = job->arguments;
        description.workingDirectory = job->workingDirectory;
        description.standardOutPath = job->standardOutPath;
        description.standardErrorPath = job->standardErrorPath;
        description.environment = job->environment;
    }
    if (!status.execPath.empty()) {
        description.program = status.execPath;
    }
    // Code 1 means the status is an exit code; 2 and 3 mean it is a signal number. Any other value
    // is reported as never having exited.
    switch (status.execMainCode) {
        case 1:
            description.lastExitField = "last exit code";
            description.lastExitValue = std::to_string(status.execMainStatus);
            break;
        case 2:
        case 3: {
            // sigdescr_np returns null for a number that is no known signal. Signal 15 becomes
            // "Terminated: 15".
            const char* name = ::sigdescr_np(status.execMainStatus);
            description.lastExitField = "last terminating signal";
            description.lastExitValue = std::string(name != nullptr ? name : "Unknown signal") +
                                        ": " + std::to_string(status.execMainStatus);
            break;
        }
        default:
            description.lastExitField = "last exit code";
            description.lastExitValue = "(never exited)";
    }
    return description;
}

// Absent optionals, an empty argument list and an empty environment produce no line at all, but
// the blank lines between the groups are written regardless.
std::string JobDescription::text() const {
    std::string out = printable(target) + " = {\n";
    // Derived from the process id alone: a loaded unit without a main process shows 0 and has no
    // pid line.
    field(out, "active count", pid > 0 ? "1" : "0");
    optionalField(out, "path", path);
    field(out, "type", "LaunchAgent");
    field(out, "state", state);
    out += '\n';
    optionalField(out, "program", program);
    if (programIdentifier) {
        // launchd's mode 2 marks a program identified relative to its bundle.
        field(out, "program identifier", *programIdentifier + " (mode: 2)");
    }
    optionalField(out, "parent bundle version", bundleVersion);
    optionalField(out, "bundle path", bundlePath);
    if (pid > 0) {
        field(out, "pid", std::to_string(pid));
    }
    if (!arguments.empty()) {
        out += "\targuments = {\n";
        for (const std::string& argument : arguments) {
            // Arguments have no name in front of them, so an argument that is just a brace would
            // look like block structure if it were not passed through printable().
            out += "\t\t" + printable(argument) + "\n";
        }
        out += "\t}\n";
    }
    out += '\n';
    optionalField(out, "working directory", workingDirectory);
    optionalField(out, "stdout path", standardOutPath);
    optionalField(out, "stderr path", standardErrorPath);
    if (!environment.empty()) {
        out += "\tenvironment = {\n";
        for (const auto& [name, value] : environment) {
            // Name and value are escaped separately, and the arrow between them is added
            // afterwards.
            out += "\t\t" + printable(name) + " => " + printable(value) + "\n";
        }
        out += "\t}\n";
    }
    out += '\n';
    field(out, "runs", std::to_string(runs));
    field(out, lastExitField, lastExitValue);
    field(out, "unit", unitName);
    if (!unitFile.empty()) {
        field(out, "unit file", unitFile);
    }
    out += "}\n";
    return out;
}

}  // namespace orvex
