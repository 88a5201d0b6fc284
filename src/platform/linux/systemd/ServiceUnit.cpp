/*
 * Turns an agent definition into a systemd user service and writes that service as unit file text.
 * Data flows one way: readDefinition loads and checks the definition, fromDefinition resolves its
 * program, paths and restart rule into a ResolvedJob, and text() prints the result. Validation
 * happens in fromDefinition, which throws on the first problem it finds, so that text() can format
 * without checking again. The job is also appended to the unit as its own section, from which
 * ResolvedJob can read it back.
 */
#include "platform/linux/systemd/ServiceUnit.h"

#include <unistd.h>

#include <cstdlib>

#include "core/config/BundleVersion.h"
#include "core/config/ServiceConfiguration.h"
#include "platform/linux/posix/UserHome.h"
#include "platform/linux/systemd/SystemdError.h"
#include "platform/linux/systemd/UnitSyntax.h"

namespace orvex {

namespace {

using unit_syntax::Dollar;
using unit_syntax::quotedWord;

// Only builds the error; callers throw it themselves.
Error invalid(std::string message) {
    return systemdError(SystemdErrorCode::invalidDefinition, std::move(message));
}

std::string quotedForMessage(std::string_view value) {
    return "\"" + unit_syntax::printableLine(value) + "\"";
}

// Arguments, paths and variables end up as C strings, where a NUL would silently cut off the rest.
void refuseNul(std::string_view value, std::string_view what) {
    if (value.find('\0') != std::string_view::npos) {
        throw invalid("The agent definition's " + std::string(what) + " holds a NUL character.");
    }
}

// An absolute path the unit can name unquoted; `what` names the key in the message.
std::string checkedPath(std::string_view path, std::string_view what) {
    refuseNul(path, what);
    // text() later dereferences pathValue() for these paths without a test, so each path it prints
    // that way must have passed here first.
    if (!unit_syntax::pathValue(path)) {
        throw invalid("The agent definition's " + std::string(what) + " " + quotedForMessage(path) +
                      " is not an absolute, normalised path without control characters.");
    }
    return std::string(path);
}

// Compares whole components, so a file named "a..b" is accepted while "lib/../../x" is refused. An
// empty path is refused as well.
bool relativeWithoutParent(const std::filesystem::path& path) {
    if (path.empty() || path.is_absolute()) {
        return false;
    }
    for (const auto& component : path) {
        if (component == "..") {
            return false;
        }
    }
    return true;
}

std::optional<std::string> searchProgram(std::string_view name, std::string_view searchPath) {
    while (true) {
        const auto colon = searchPath.find(':');
        const std::string_view directory = searchPath.substr(0, colon);
        // Empty and relative entries are skipped, so the result does not depend on the current
        // directory. With ":bin:/usr/bin" only /usr/bin is tried.
        if (!directory.empty() && directory.front() == '/') {
            std::string candidate = std::string(directory) + "/" + std::string(name);
            if (::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        searchPath.remove_prefix(colon + 1);
    }
}

// BundleProgram wins over Program, which wins over the first of ProgramArguments. The identifier
// is set only in the bundle case and keeps the text as written, while the returned path is joined
// and normalised: /opt/A.app with Contents/./MacOS/agent gives /opt/A.app/Contents/MacOS/agent.
std::string resolveProgram(const AgentDefinition& definition, const JobOrigin& origin,
                           const UnitDefaults& defaults, std::optional<std::string>& identifier) {
    if (definition.bundleProgram) {
        if (!origin.bundle) {
            throw invalid(
                "The agent definition's \"BundleProgram\" needs a definition inside an "
                "application bundle.");
        }
        const std::filesystem::path relative(*definition.bundleProgram);
        if (!relativeWithoutParent(relative)) {
            throw invalid("The agent definition's \"BundleProgram\" " +
                          quotedForMessage(*definition.bundleProgram) +
                          " is not a path inside the bundle.");
        }
        identifier = *definition.bundleProgram;
        return (*origin.bundle / relative).lexically_normal().string();
    }
    if (definition.program) {
        if (!definition.program->starts_with('/')) {
            throw invalid("The agent definition's \"Program\" " +
                          quotedForMessage(*definition.program) + " is not an absolute path.");
        }
        return *definition.program;
    }
    // front() needs a non-empty list, which is why fromDefinition runs refuseIncomplete before it
    // gets here.
    const std::string& first = definition.programArguments.front();
    if (first.starts_with('/')) {
        return first;
    }
    // A relative path with a slash, such as bin/agent, is refused rather than searched for; only a
    // bare name goes to the search path.
    if (first.empty() || first.find('/') != std::string::npos) {
        throw invalid("The agent definition's program " + quotedForMessage(first) +
                      " is neither an absolute path nor a name to search for.");
    }
    if (auto found = searchProgram(first, defaults.searchPath)) {
        return *std::move(found);
    }
    throw invalid("The agent definition's program " + quotedForMessage(first) +
                  " was not found on the search path.");
}

// Picks the problems that are reported ahead of a missing program. A problem with any other key
// gives way to the missing program.
bool readBeforeTheProgramIsNamed(std::string_view key) {
    return key.empty() || key == "Label" || key == "Program" || key == "BundleProgram" ||
           key == "ProgramArguments";
}

// The first thing that keeps the definition from being carried out as written, in the order
// its keys are read: a key of the wrong type, no label, or no program at all.
void refuseIncomplete(const AgentDefinition& definition) {
    const bool namesProgram = definition.namesProgram();
    const auto noProgram = [] {
        return invalid(
            "The agent definition names no program (\"Program\", \"ProgramArguments\" or "
            "\"BundleProgram\").");
    };
    const AgentDefinition::Problem* first =
        definition.problems.empty() ? nullptr : &definition.problems.front();
    // With a faulty KeepAlive and no program, the missing program is reported; with the same fault
    // and a program, the KeepAlive message is. A faulty Label is reported either way.
    if (first != nullptr && (namesProgram || readBeforeTheProgramIsNamed(first->key))) {
        throw invalid(first->message);
    }
    if (!namesProgram) {
        throw noProgram();
    }
}

// A crash maps to on-abnormal, which covers signals and timeouts but not a plain non-zero exit
// code; that case belongs to on-failure.
ServiceUnit::Restart restartFor(AgentDefinition::KeepAlive keepAlive) {
    using KeepAlive = AgentDefinition::KeepAlive;
    switch (keepAlive) {
        case KeepAlive::always:
            return ServiceUnit::Restart::always;
        case KeepAlive::afterFailure:
            return ServiceUnit::Restart::onFailure;
        case KeepAlive::afterSuccess:
            return ServiceUnit::Restart::onSuccess;
        case KeepAlive::afterCrash:
            return ServiceUnit::Restart::onAbnormal;
        case KeepAlive::never:
            break;
    }
    return ServiceUnit::Restart::no;
}

std::string_view restartValue(ServiceUnit::Restart restart) {
    switch (restart) {
        case ServiceUnit::Restart::always:
            return "always";
        case ServiceUnit::Restart::onFailure:
            return "on-failure";
        case ServiceUnit::Restart::onSuccess:
            return "on-success";
        case ServiceUnit::Restart::onAbnormal:
            return "on-abnormal";
        case ServiceUnit::Restart::no:
            break;
    }
    return "no";
}

// Writes the value as it is. Callers must have quoted or checked it, since a newline in it would
// start another directive.
void appendLine(std::string& out, std::string_view key, std::string_view value) {
    out += key;
    out += '=';
    out += value;
    out += '\n';
}

}  // namespace

UnitDefaults UnitDefaults::forCurrentUser() {
    const char* path = std::getenv("PATH");
    // An empty PATH is treated like an unset one and replaced by the standard directories.
    return UnitDefaults{currentUserHome() / "Library/Logs/Orvex",
                        path != nullptr && path[0] != '\0' ? path : "/usr/local/bin:/usr/bin:/bin"};
}

// Works on the names in the path alone. For /opt/A.app/Contents/Library/LaunchAgents/a.plist the
// four steps up end at /opt/A.app, which becomes the bundle. If one of the names differs, the
// definition counts as standing outside a bundle and has no version.
JobOrigin JobOrigin::of(const std::filesystem::path& definitionPath) {
    JobOrigin origin{definitionPath, std::nullopt, std::nullopt};
    const std::filesystem::path agents = definitionPath.parent_path();
    const std::filesystem::path library = agents.parent_path();
    const std::filesystem::path contents = library.parent_path();
    const std::filesystem::path bundle = contents.parent_path();
    if (agents.filename() == "LaunchAgents" && library.filename() == "Library" &&
        contents.filename() == "Contents" && bundle.extension() == ".app") {
        origin.bundle = bundle;
        origin.bundleVersion = BundleVersion::buildOf(bundle);
    }
    return origin;
}

AgentDefinition ServiceUnit::readDefinition(const std::filesystem::path& path) {
    AgentDefinition definition = AgentDefinition::readFile(path);
    refuseIncomplete(definition);
    return definition;
}

ServiceUnit ServiceUnit::fromDefinition(const AgentDefinition& definition, const JobOrigin& origin,
                                        const UnitDefaults& defaults) {
    // Checked again here because a definition can be passed in without having gone through
    // readDefinition.
    refuseIncomplete(definition);
    ServiceUnit unit;
    unit.name = unit_syntax::unitNameForLabel(definition.label);
    ResolvedJob& job = unit.job;
    job.label = definition.label;
    job.definitionPath = origin.definitionPath.string();
    if (origin.bundle) {
        job.bundlePath = origin.bundle->string();
    }
    job.bundleVersion = origin.bundleVersion;

    // These checks come before the program is resolved, because the search hands its candidate to
    // access() as a C string.
    for (const std::string& argument : definition.programArguments) {
        refuseNul(argument, "\"ProgramArguments\"");
    }
    if (definition.program) {
        refuseNul(*definition.program, "\"Program\"");
    }
    if (definition.bundleProgram) {
        refuseNul(*definition.bundleProgram, "\"BundleProgram\"");
    }
    // resolveProgram also fills in job.programIdentifier, and leaves it unset when the program is
    // not named relative to a bundle.
    job.program =
        checkedPath(resolveProgram(definition, origin, defaults, job.programIdentifier), "program");
    // The manager takes the program's path as written, without variables, and refuses one
    // with a quote or a backslash: no way of writing such a path would run it.
    if (job.program.find_first_of("\"'\\") != std::string::npos) {
        throw invalid("The agent definition's program " + quotedForMessage(job.program) +
                      " holds a quote or a backslash, which systemd does not accept in the path "
                      "of a program. Move the program to a path without them.");
    }
    // Without ProgramArguments the program's own path serves as argv[0]. Otherwise the list is
    // kept unchanged, even when its first entry differs from the program that is run.
    job.arguments = definition.programArguments.empty() ? std::vector<std::string>{job.program}
                                                        : definition.programArguments;

    const auto environment =
        definition.environmentVariables.value_or(std::map<std::string, std::string>{});
    for (const auto& [name, value] : environment) {
        // The name is checked before its value so that it can be used in the message about the
        // value. A name such as 1A is refused.
        if (!unit_syntax::isEnvironmentName(name)) {
            throw invalid("The agent definition's environment variable name " +
                          quotedForMessage(name) +
                          " is not a letter or \"_\" followed by letters, digits and \"_\".");
        }
        refuseNul(value, "environment variable " + name);
    }
    job.environment = environment;

    if (definition.workingDirectory) {
        job.workingDirectory = checkedPath(*definition.workingDirectory, "\"WorkingDirectory\"");
    }
    // The label becomes the file name, so com.example.a logs to com.example.a.log. The default
    // goes through checkedPath like a given path, because the label and the home directory are
    // outside input too.
    const std::string defaultLog = (defaults.logDirectory / (definition.label + ".log")).string();
    job.standardOutPath = definition.standardOutPath
                              ? checkedPath(*definition.standardOutPath, "\"StandardOutPath\"")
                              : checkedPath(defaultLog, "log file");
    // Errors follow the output into the same file unless they have a path of their own. The
    // reverse does not hold: giving only an error path leaves the output in the default log.
    job.standardErrorPath =
        definition.standardErrorPath
            ? checkedPath(*definition.standardErrorPath, "\"StandardErrorPath\"")
            : job.standardOutPath;

    unit.restart = restartFor(definition.keepAlive);
    // A job that is not restarted stays active in systemd after a clean exit, so it still counts
    // as loaded. A restarting job needs no such setting.
    unit.remainAfterExit = unit.restart == Restart::no;
    return unit;
}

std::string ServiceUnit::description(const std::string& label) {
    return label == ServiceConfiguration::label ? "Orvex background service" : label;
}

// Expects a unit made by fromDefinition: the dereferenced path values below are empty for a path
// that was not checked.
std::string ServiceUnit::text() const {
    std::string out;
    out += "[Unit]\n";
    // The label `systemctl --user status` and the desktop's tools show; the unit's name stays
    // the label's.
    appendLine(out, "Description", unit_syntax::escapeSpecifiers(description(job.label)));
    appendLine(out, "StartLimitIntervalSec", std::to_string(startLimitIntervalSeconds) + "s");
    appendLine(out, "StartLimitBurst", std::to_string(startLimitBurst));
    // A unit left behind when its program is removed with its package is skipped at login,
    // and `systemctl --user status` says why, rather than failing at every login.
    appendLine(out, "ConditionFileIsExecutable", *unit_syntax::pathValue(job.program));

    out += "\n[Service]\n";
    // With this type a start succeeds only once the program has really been executed, so a failed
    // exec is reported to whoever starts the unit.
    appendLine(out, "Type", "exec");
    // '@' gives argv[0] separately, as ProgramArguments does. The manager expands variables
    // in the arguments but not in the program's path, so a '$' there is written as it is.
    std::string exec = "@" + quotedWord(job.program, Dollar::literal);
    for (const std::string& argument : job.arguments) {
        exec += ' ';
        // The doubled sign keeps the manager from expanding variables: an argument $HOME is
        // written as $$HOME and reaches the program as $HOME.
        exec += quotedWord(argument, Dollar::doubled);
    }
    appendLine(out, "ExecStart", exec);
    for (const auto& [variable, value] : job.environment) {
        // Environment= does no variable expansion, so a dollar sign must stay single here or the
        // program would see two.
        appendLine(out, "Environment", quotedWord(variable + "=" + value, Dollar::literal));
    }
    if (job.workingDirectory) {
        appendLine(out, "WorkingDirectory", *unit_syntax::pathValue(*job.workingDirectory));
    }
    // Appending keeps earlier logs across restarts and lets both streams name the same file
    // without overwriting each other.
    appendLine(out, "StandardOutput", "append:" + *unit_syntax::pathValue(job.standardOutPath));
    appendLine(out, "StandardError", "append:" + *unit_syntax::pathValue(job.standardErrorPath));
    appendLine(out, "Restart", restartValue(restart));
    // The delay is written only when restarts can happen.
    if (restart != Restart::no) {
        appendLine(out, "RestartSec", std::to_string(restartSeconds) + "s");
    }
    if (remainAfterExit) {
        appendLine(out, "RemainAfterExit", "yes");
    }
    appendLine(out, "TimeoutStopSec", std::to_string(stopTimeoutSeconds) + "s");

    out += "\n[Install]\n";
    // Takes effect only when the unit is enabled; it then starts with the user's default target.
    appendLine(out, "WantedBy", "default.target");

    out += '\n';
    out += job.section();
    return out;
}

}  // namespace orvex
