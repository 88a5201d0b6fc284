/*
 * Turns a parsed property list into an AgentDefinition without refusing the whole for one bad key.
 * A reader looks up each key, returns the typed value or a fallback, and collects a problem when
 * the type is wrong. The static read function calls it key by key and finally moves the collected
 * problems into the result. A missing key other than "Label" is no problem, so callers tell
 * "absent" from "malformed" by looking for a problem with that key.
 */
#include "core/config/AgentDefinition.h"

#include <algorithm>

#include "core/config/PropertyList.h"

namespace orvex {

namespace {

// Keeps a reference to the root, which must outlive the reader, and gathers the problems of all
// lookups in the order they are made.
class Reader {
  public:
    explicit Reader(const PropertyList& root) : root_(root) {}

    void problem(std::string key, std::string message) {
        problems_.push_back({std::move(key), std::move(message)});
    }

    // An absent key and a value of the wrong type both give nothing; only the second leaves a
    // problem behind.
    std::optional<std::string> optionalString(std::string_view key) {
        const PropertyList* entry = root_.find(key);
        if (entry == nullptr) {
            return std::nullopt;
        }
        if (const std::string* text = entry->string()) {
            return *text;
        }
        problem(std::string(key),
                "The agent definition's \"" + std::string(key) + "\" is not a string.");
        return std::nullopt;
    }

    // False stands for absent, for a wrong type and for a stored false; the problem list separates
    // the second from the others.
    bool optionalBoolean(std::string_view key) {
        const PropertyList* entry = root_.find(key);
        if (entry == nullptr) {
            return false;
        }
        if (const bool* value = entry->as<bool>()) {
            return *value;
        }
        problem(std::string(key),
                "The agent definition's \"" + std::string(key) + "\" is not a boolean.");
        return false;
    }

    // An absent key, an empty array and a rejected list all come back as an empty vector. Dropping
    // just the bad element would shift the later arguments, so one non-string discards the texts
    // gathered so far.
    std::vector<std::string> programArguments() {
        const PropertyList* arguments = root_.find("ProgramArguments");
        if (arguments == nullptr) {
            return {};
        }
        const auto* items = arguments->as<PropertyList::Array>();
        if (items == nullptr) {
            problem("ProgramArguments",
                    "The agent definition's \"ProgramArguments\" is not an array.");
            return {};
        }
        std::vector<std::string> texts;
        for (const PropertyList& item : *items) {
            const std::string* text = item.string();
            if (text == nullptr) {
                // A list with a hole in it is no command line: none is read.
                problem("ProgramArguments",
                        "The agent definition's \"ProgramArguments\" holds a value that is not a "
                        "string.");
                return {};
            }
            texts.push_back(*text);
        }
        return texts;
    }

    // Unlike the program arguments, the entries are independent of each other, so the good ones
    // survive a bad neighbour. With A = "1" and B = true, the result holds A alone and one problem
    // is recorded.
    std::optional<std::map<std::string, std::string>> environment() {
        const PropertyList* entry = root_.find("EnvironmentVariables");
        if (entry == nullptr) {
            return std::nullopt;
        }
        const PropertyList::Dictionary* variables = entry->dictionary();
        if (variables == nullptr) {
            problem("EnvironmentVariables",
                    "The agent definition's \"EnvironmentVariables\" is not a dictionary of "
                    "strings.");
            return std::nullopt;
        }
        std::map<std::string, std::string> strings;
        // Remembered rather than reported inside the loop, so that several bad entries produce a
        // single problem.
        bool allStrings = true;
        for (const auto& [name, value] : *variables) {
            if (const std::string* text = value.string()) {
                strings.emplace(name, *text);
            } else {
                allStrings = false;
            }
        }
        if (!allStrings) {
            problem("EnvironmentVariables",
                    "The agent definition's \"EnvironmentVariables\" is not a dictionary of "
                    "strings.");
        }
        return strings;
    }

    // Reduces the boolean or dictionary form to one enum value. In a dictionary "SuccessfulExit"
    // is looked at first, and when it is present "Crashed" is not read at all. A wrong type falls
    // back to never, with a problem recorded.
    AgentDefinition::KeepAlive keepAlive() {
        using KeepAlive = AgentDefinition::KeepAlive;
        const PropertyList* entry = root_.find("KeepAlive");
        if (entry == nullptr) {
            return KeepAlive::never;
        }
        if (const bool* value = entry->as<bool>()) {
            return *value ? KeepAlive::always : KeepAlive::never;
        }
        if (entry->dictionary() == nullptr) {
            problem("KeepAlive",
                    "The agent definition's \"KeepAlive\" is neither a boolean nor a dictionary.");
            return KeepAlive::never;
        }
        // launchd restarts while SuccessfulExit matches how the program ended.
        if (const PropertyList* successfulExit = entry->find("SuccessfulExit")) {
            const bool* value = successfulExit->as<bool>();
            if (value == nullptr) {
                problem("KeepAlive",
                        "The agent definition's \"KeepAlive\" \"SuccessfulExit\" is not a "
                        "boolean.");
                return KeepAlive::never;
            }
            // False asks for a restart when the exit was not successful, so {SuccessfulExit:
            // false} becomes afterFailure, not never.
            return *value ? KeepAlive::afterSuccess : KeepAlive::afterFailure;
        }
        if (const PropertyList* crashed = entry->find("Crashed")) {
            const bool* value = crashed->as<bool>();
            if (value == nullptr) {
                problem("KeepAlive",
                        "The agent definition's \"KeepAlive\" \"Crashed\" is not a boolean.");
                return KeepAlive::never;
            }
            // False here gives never, in contrast to "SuccessfulExit", where false selects the
            // opposite condition.
            return *value ? KeepAlive::afterCrash : KeepAlive::never;
        }
        // Conditions on the network, paths or other jobs have no counterpart; keeping the job
        // alive is what they ask for while they hold.
        return KeepAlive::always;
    }

    // Callable only on an rvalue because it moves the list out; it has to be the last use of the
    // reader.
    std::vector<AgentDefinition::Problem> problems() && { return std::move(problems_); }

  private:
    const PropertyList& root_;
    std::vector<AgentDefinition::Problem> problems_;
};

}  // namespace

// The order of the calls below is the order of the entries in the problem list, which the header
// promises, so moving a line changes what callers see.
AgentDefinition AgentDefinition::read(const PropertyList& root) {
    AgentDefinition definition;
    // This is the only return that leaves isDictionary false; the other fields keep their
    // defaults, and the problem has an empty key because it concerns the whole definition.
    if (root.dictionary() == nullptr) {
        definition.problems.push_back({"", "The agent definition is not a dictionary."});
        return definition;
    }
    definition.isDictionary = true;
    Reader reader(root);
    // Absence is tested here because optionalString accepts a missing key silently, while a
    // definition without a label is a problem. A label of the wrong type is reported by
    // optionalString instead, so there is one problem either way.
    if (root.find("Label") == nullptr) {
        reader.problem("Label", "The agent definition has no \"Label\".");
    } else {
        definition.label = reader.optionalString("Label").value_or("");
    }
    definition.program = reader.optionalString("Program");
    definition.bundleProgram = reader.optionalString("BundleProgram");
    definition.programArguments = reader.programArguments();
    definition.environmentVariables = reader.environment();
    definition.keepAlive = reader.keepAlive();
    definition.runAtLoad = reader.optionalBoolean("RunAtLoad");
    definition.workingDirectory = reader.optionalString("WorkingDirectory");
    definition.standardOutPath = reader.optionalString("StandardOutPath");
    definition.standardErrorPath = reader.optionalString("StandardErrorPath");
    // Assigned after the last lookup, since a problem found later would not reach the definition.
    definition.problems = std::move(reader).problems();
    return definition;
}

AgentDefinition AgentDefinition::readFile(const std::filesystem::path& path) {
    return read(PropertyList::readFile(path));
}

// The two optional strings are tested for presence, not content, whereas the argument list has to
// hold at least one element.
bool AgentDefinition::namesProgram() const {
    return program || bundleProgram || !programArguments.empty();
}

// The pointer refers into this definition's own list, so it is valid only while the definition
// lives and its problems are not changed. An empty key finds the problem with the definition as a
// whole.
const AgentDefinition::Problem* AgentDefinition::problemWith(std::string_view key) const {
    const auto found = std::ranges::find_if(
        problems, [key](const Problem& problem) { return problem.key == key; });
    return found == problems.end() ? nullptr : &*found;
}

}  // namespace orvex
