/*
 * Writes a job as a section of key=value lines and reads it back from the text of a whole unit
 * file. section() and fromUnitFile() must agree on key names and quoting, so a key added to one
 * has to be added to the other. Reading is lenient about unknown keys and malformed lines, but
 * gives no job without the required entries.
 */
#include "platform/linux/systemd/ResolvedJob.h"

#include "platform/linux/systemd/UnitSyntax.h"

namespace orvex {

namespace {

using unit_syntax::quotedMetadata;

// The reader splits the text at newlines before it unquotes anything, so the quoted value has to
// stay on one line.
void appendEntry(std::string& out, std::string_view key, std::string_view value) {
    out += key;
    out += '=';
    out += quotedMetadata(value);
    out += '\n';
}

// An absent value writes no line, which leaves the optional unset when the section is read back.
void appendOptional(std::string& out, std::string_view key,
                    const std::optional<std::string>& value) {
    if (value) {
        appendEntry(out, key, *value);
    }
}

// Carriage returns are stripped as well, so a file with CRLF line ends reads the same.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::string ResolvedJob::section() const {
    std::string out = "[" + std::string(sectionName) + "]\n";
    appendEntry(out, "Label", label);
    appendEntry(out, "DefinitionPath", definitionPath);
    appendOptional(out, "BundlePath", bundlePath);
    appendOptional(out, "BundleVersion", bundleVersion);
    appendOptional(out, "ProgramIdentifier", programIdentifier);
    appendEntry(out, "Program", program);
    // One line per argument; their order in the file is the order of argv.
    for (const std::string& argument : arguments) {
        appendEntry(out, "Argument", argument);
    }
    for (const auto& [name, value] : environment) {
        appendEntry(out, "Environment", name + "=" + value);
    }
    appendOptional(out, "WorkingDirectory", workingDirectory);
    appendEntry(out, "StandardOutPath", standardOutPath);
    appendEntry(out, "StandardErrorPath", standardErrorPath);
    return out;
}

std::optional<ResolvedJob> ResolvedJob::fromUnitFile(std::string_view text) {
    ResolvedJob job;
    bool inSection = false;
    bool found = false;
    bool hasLabel = false;
    bool hasDefinition = false;
    bool hasProgram = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        // A last line without a newline is still handled, and the empty view then ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.starts_with('[')) {
            // Any other header ends the section, so a key of the same name elsewhere in the unit,
            // such as Environment under [Service], is not taken for the job's.
            inSection = line == "[" + std::string(sectionName) + "]";
            found = found || inSection;
            continue;
        }
        const auto equals = line.find('=');
        if (!inSection || equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = trimmed(line.substr(0, equals));
        auto value = unit_syntax::unquoteMetadata(trimmed(line.substr(equals + 1)));
        // A line whose value cannot be unquoted is skipped as if it were not there. If it was the
        // label, the definition path or the program, the flag stays false and the whole result is
        // empty.
        if (!value) {
            continue;
        }
        if (key == "Label") {
            job.label = *std::move(value);
            hasLabel = true;
        } else if (key == "DefinitionPath") {
            job.definitionPath = *std::move(value);
            hasDefinition = true;
        } else if (key == "BundlePath") {
            job.bundlePath = std::move(value);
        } else if (key == "BundleVersion") {
            job.bundleVersion = std::move(value);
        } else if (key == "ProgramIdentifier") {
            job.programIdentifier = std::move(value);
        } else if (key == "Program") {
            job.program = *std::move(value);
            hasProgram = true;
        } else if (key == "Argument") {
            // Repeated Argument lines accumulate, whereas for the single-valued keys the last line
            // wins.
            job.arguments.push_back(*std::move(value));
        } else if (key == "Environment") {
            // Splits at the first equals sign, since the value may hold more: A=b=c gives the name
            // A and the value b=c. An entry without one is dropped.
            const auto separator = value->find('=');
            if (separator != std::string::npos) {
                job.environment.insert_or_assign(value->substr(0, separator),
                                                 value->substr(separator + 1));
            }
        } else if (key == "WorkingDirectory") {
            job.workingDirectory = std::move(value);
        } else if (key == "StandardOutPath") {
            job.standardOutPath = *std::move(value);
        } else if (key == "StandardErrorPath") {
            job.standardErrorPath = *std::move(value);
        }
    }
    if (!found || !hasLabel || !hasDefinition || !hasProgram) {
        return std::nullopt;
    }
    return job;
}

}  // namespace orvex
