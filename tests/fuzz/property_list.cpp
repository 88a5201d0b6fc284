// Agent definitions: the property-list reader (XML and binary), and the user unit built from
// an accepted definition, read back by the unit's own reader and by a second reader that
// follows the manager's rules.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>

#include "FuzzCheck.h"
#include "SystemdUnitReader.h"
#include "core/config/AgentDefinition.h"
#include "core/config/PropertyList.h"
#include "core/config/ServiceConfiguration.h"
#include "core/runtime/Error.h"
#include "core/shared/UrlPredicates.h"
#include "platform/linux/systemd/ServiceUnit.h"
#include "support/TemporaryDirectory.h"

using namespace orvex;
using fuzz::check;

namespace {

// Searches arrays and dictionary values to any depth, because a single NaN anywhere makes the
// comparison of the whole list fail.
bool holdsNaN(const PropertyList& list) {
    if (const auto* number = list.as<double>()) {
        return std::isnan(*number);
    }
    if (const auto* array = list.as<PropertyList::Array>()) {
        for (const auto& element : *array) {
            if (holdsNaN(element)) {
                return true;
            }
        }
    }
    if (const auto* dictionary = list.dictionary()) {
        for (const auto& [key, value] : *dictionary) {
            if (holdsNaN(value)) {
                return true;
            }
        }
    }
    return false;
}

// XML dates are written to the second, cut towards the reference date (as libplist does).
PropertyList wholeSeconds(const PropertyList& list) {
    if (const auto* date = list.as<PropertyList::Date>()) {
        constexpr std::chrono::sys_seconds reference{std::chrono::seconds(978307200)};
        // The cast truncates towards zero, so counting from the reference makes it the point dates
        // are cut towards: 1.7 seconds before it becomes 1 second before. Truncating the time
        // since the epoch instead would give 2 seconds before.
        return PropertyList::Date(
            reference + std::chrono::duration_cast<std::chrono::seconds>(*date - reference));
    }
    // Containers are rebuilt element by element, since a date may sit at any depth; values of
    // other kinds are returned unchanged.
    if (const auto* array = list.as<PropertyList::Array>()) {
        PropertyList::Array out;
        for (const auto& element : *array) {
            out.push_back(wholeSeconds(element));
        }
        return out;
    }
    if (const auto* dictionary = list.dictionary()) {
        PropertyList::Dictionary out;
        for (const auto& [key, value] : *dictionary) {
            out.emplace(key, wholeSeconds(value));
        }
        return out;
    }
    return list;
}

// The binary encoding stores a date as a double of seconds, which libplist reads back
// truncated to whole microseconds: one microsecond may go.
bool sameUpToAMicrosecond(const PropertyList& a, const PropertyList& b) {
    const auto* dateA = a.as<PropertyList::Date>();
    const auto* dateB = b.as<PropertyList::Date>();
    if (dateA != nullptr && dateB != nullptr) {
        const auto difference = *dateA - *dateB;
        // The tolerance is tested on both sides because the difference is signed and either date
        // may be the later one.
        return difference <= std::chrono::microseconds(1) &&
               difference >= -std::chrono::microseconds(1);
    }
    const auto* arrayA = a.as<PropertyList::Array>();
    const auto* arrayB = b.as<PropertyList::Array>();
    if (arrayA != nullptr && arrayB != nullptr) {
        return std::ranges::equal(*arrayA, *arrayB, sameUpToAMicrosecond);
    }
    const auto* dictionaryA = a.dictionary();
    const auto* dictionaryB = b.dictionary();
    if (dictionaryA != nullptr && dictionaryB != nullptr) {
        // Walks both dictionaries in step, so keys must match exactly and come in the same order;
        // only the dates inside the values get the tolerance. A differing number of entries also
        // makes them unequal.
        return std::ranges::equal(*dictionaryA, *dictionaryB, [](const auto& x, const auto& y) {
            return x.first == y.first && sameUpToAMicrosecond(x.second, y.second);
        });
    }
    // Reached by the remaining kinds and by two values of different kinds, which must match
    // exactly.
    return a == b;
}

void checkRoundTrips(const PropertyList& list) {
    if (holdsNaN(list)) {
        return;  // NaN equals nothing, itself included.
    }
    for (const auto format : {PropertyList::Format::xml, PropertyList::Format::binary}) {
        std::string written;
        // Covers the writing alone. An Error from parsing the written text below is not caught, so
        // output that cannot be read back ends the run.
        try {
            written = list.serialize(format);
        } catch (const Error&) {
            continue;  // What an encoding cannot hold is refused.
        }
        const PropertyList read = PropertyList::parse(written);
        // Each format is held to its own precision: XML must equal the list with its dates cut to
        // whole seconds, binary may differ by a microsecond per date.
        check(format == PropertyList::Format::xml ? read == wholeSeconds(list)
                                                  : sameUpToAMicrosecond(read, list),
              "a property list reads back as it was written");
    }
}

// The directives the unit may carry: those every unit has, and those a definition asks for.
const std::set<std::string, std::less<>> knownDirectives = {
    "Unit/Description",     "Unit/StartLimitIntervalSec", "Unit/StartLimitBurst",
    "Unit/ConditionFileIsExecutable",
    "Service/Type",         "Service/ExecStart",          "Service/Environment",
    "Service/WorkingDirectory", "Service/StandardOutput",  "Service/StandardError",
    "Service/Restart",      "Service/RestartSec",         "Service/RemainAfterExit",
    "Service/TimeoutStopSec", "Install/WantedBy",
};

// Undoes only the specifier escapes; blanks, quotes and backslashes stay as they are, so a caller
// that needs words must still split the result. The check aborts when it fails, so the dereference
// always has a value.
std::string onlyWord(const std::string& value, std::string_view what) {
    const auto expanded = fuzz::expandSpecifiers(value);
    check(expanded.has_value(), what);
    return *expanded;
}

// The unit as the manager reads it runs exactly the resolved job, and says nothing more.
void checkUnitText(const ServiceUnit& unit) {
    const std::string text = unit.text();
    // The job as the unit's own reader sees it. The rest of the function compares the directives,
    // read by the second reader, with the same job.
    const auto job = ResolvedJob::fromUnitFile(text);
    check(job.has_value() && *job == unit.job, "the unit's job section reads back as written");

    const auto directives = fuzz::readUnitDirectives(text);
    check(directives.has_value(), "every line of the unit is a section, a directive or blank");

    std::map<std::string, int> counts;
    std::map<std::string, std::string> environment;
    // Stays without a value unless the directive occurs, so a missing directive and one with an
    // empty value remain distinct in the last comparison.
    std::optional<std::string> workingDirectory;
    for (const auto& directive : *directives) {
        // The job's own section was compared as a whole above, and its keys are not among the
        // known directives.
        if (directive.section == ResolvedJob::sectionName) {
            continue;
        }
        const std::string name = directive.section + "/" + directive.key;
        check(knownDirectives.contains(name), "the unit holds only known directives");
        // Counted under section and key together, so the same key in two sections is not taken for
        // a repeat.
        ++counts[name];
        if (name == "Service/ExecStart") {
            const auto expanded = fuzz::expandSpecifiers(directive.value);
            check(expanded.has_value(), "ExecStart names no specifier");
            // With the "@" prefix the manager takes the first word as the file to run and the
            // second as argv[0]. From "@/bin/a b c" the program is "/bin/a" and the arguments are
            // "b" and "c".
            check(!expanded->empty() && expanded->front() == '@', "ExecStart gives argv[0] apart");
            const auto words = fuzz::splitWords(std::string_view(*expanded).substr(1));
            check(words.has_value() && !words->empty(), "ExecStart splits into words");
            // The manager expands no variable in the program's path, only in its arguments.
            check(words->front() == unit.job.program, "ExecStart runs the job's program");
            std::vector<std::string> arguments;
            // Starts at the second word, so the compared arguments include argv[0]. Each is
            // expanded after splitting, which keeps it one argument whatever it contains.
            for (std::size_t index = 1; index < words->size(); ++index) {
                const auto argument = fuzz::expandVariables((*words)[index]);
                check(argument.has_value(), "ExecStart's arguments name no variable");
                arguments.push_back(*argument);
            }
            check(arguments == unit.job.arguments, "ExecStart passes the job's arguments");
        } else if (name == "Service/Environment") {
            const auto words = fuzz::splitWords(onlyWord(directive.value, "Environment names no specifier"));
            // A value with blanks must therefore be quoted or escaped; otherwise it would split
            // into several words and fail here.
            check(words.has_value() && words->size() == 1, "one assignment per Environment line");
            // Splits at the first equals sign and requires a name before it: "A=b=c" sets A to
            // "b=c", and "=c" is refused.
            const auto equals = words->front().find('=');
            check(equals != std::string::npos && equals > 0, "Environment assigns a variable");
            environment.emplace(words->front().substr(0, equals), words->front().substr(equals + 1));
        } else if (name == "Service/WorkingDirectory") {
            workingDirectory = onlyWord(directive.value, "WorkingDirectory names no specifier");
        } else if (name == "Service/StandardOutput" || name == "Service/StandardError") {
            const std::string path = onlyWord(directive.value, "the output names no specifier");
            check(path.starts_with("append:"), "output is appended to a file");
            // Seven is the length of "append:", checked just above; what follows must be the path
            // of the matching stream.
            check(path.substr(7) == (name == "Service/StandardOutput" ? unit.job.standardOutPath
                                                                      : unit.job.standardErrorPath),
                  "output goes to the job's files");
        } else if (name == "Unit/ConditionFileIsExecutable") {
            check(onlyWord(directive.value, "the condition names no specifier") == unit.job.program,
                  "the unit is skipped only when its own program is missing");
        } else if (name == "Unit/Description") {
            check(onlyWord(directive.value, "the description names no specifier") ==
                      ServiceUnit::description(unit.job.label),
                  "the description is the label, or Orvex's service named in words");
        }
    }
    for (const auto& [name, count] : counts) {
        // Environment alone may repeat, because each of its lines carries one variable.
        check(count == 1 || name == "Service/Environment", "each directive appears once");
    }
    // The loop above sees only directives that occurred, so a missing ExecStart is caught here,
    // where the lookup yields zero. That lookup also inserts the entry, so it has to come after
    // the loop, which would reject a count of zero.
    check(counts["Service/ExecStart"] == 1, "the unit has one ExecStart");
    // Compares the whole maps, so a variable that is missing, added or changed fails.
    check(environment == unit.job.environment, "the unit sets exactly the job's environment");
    check(workingDirectory == unit.job.workingDirectory, "the unit works in the job's folder");
}

void checkDefinition(const PropertyList& list) {
    // Read outside the try block: an Error thrown here would end the run, while one from building
    // the unit is accepted as a refusal.
    const AgentDefinition definition = AgentDefinition::read(list);
    const JobOrigin origin{
        .definitionPath = "/opt/Orvex.app/Contents/Library/LaunchAgents/agent.plist",
        .bundle = std::filesystem::path("/opt/Orvex.app"),
        .bundleVersion = std::string("7"),
    };
    const UnitDefaults defaults{.logDirectory = "/home/user/Library/Logs/Orvex",
                                .searchPath = "/usr/bin:/bin"};
    // A definition that cannot become a unit may be refused with an Error. A broken property is
    // not swallowed by the handler, since the check aborts instead of throwing.
    try {
        checkUnitText(ServiceUnit::fromDefinition(definition, origin, defaults));
    } catch (const Error&) {
    }
}

// The configuration both programs build from a bundle carrying the definition.
void checkConfiguration(std::string_view definition) {
    // Shared by all inputs of the run; each call replaces the definition written by the one
    // before.
    static const testing::TemporaryDirectory directory;
    const auto bundle = directory.path() / "Orvex.app";
    const auto agents = bundle / "Contents/Library/LaunchAgents";
    std::filesystem::create_directories(agents);
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // the configuration is built below. Truncation keeps the tail of a longer earlier input from
    // surviving, and binary mode writes the input unaltered.
    std::ofstream(agents / std::string(ServiceConfiguration::plistName), std::ios::binary | std::ios::trunc)
        << definition;
    // Declared outside the try block so that only construction may be refused; an Error from the
    // getters used in the checks ends the run.
    std::optional<ServiceConfiguration> configuration;
    try {
        configuration.emplace(bundle, nullptr, "/home/user");
    } catch (const Error&) {
        return;
    }
    check(configuration->port() > 0 && configuration->port() < 65536, "the port is a TCP port");
    check(isLocal(configuration->origin(), configuration->origin()), "the origin is an address");
    check(configuration->stateDirectory().is_absolute() && configuration->home().is_absolute(),
          "the service's folders are absolute");
    // Builds a second configuration from the same file. This is outside the try block too, so a
    // bundle accepted once must be accepted again.
    check(ServiceConfiguration(bundle, nullptr, "/home/user") == *configuration,
          "the same bundle gives the same configuration");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    PropertyList list;
    try {
        // Input the parser refuses with an Error is finished here; an exception of another type is
        // not caught and ends the run.
        list = PropertyList::parse(fuzz::text(data, size));
    } catch (const Error&) {
        return 0;
    }
    checkRoundTrips(list);
    checkDefinition(list);
    // Gets the raw input rather than the parsed list, so the configuration reads the definition in
    // its original encoding, not a rewritten one.
    checkConfiguration(fuzz::text(data, size));
    return 0;
}
