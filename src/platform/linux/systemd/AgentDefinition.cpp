/*
 * Turns a parsed launchd property list into an AgentDefinition, checking the type of the values it
 * reads. The helpers look up one key each and tell an absent key, which gives a default, from one
 * of the wrong type, which throws invalidDefinition. fromPropertyList fills a local definition and
 * returns it only at the end, so a caller never gets a half-read one.
 */
#include "platform/linux/systemd/AgentDefinition.h"

#include "core/config/PropertyList.h"
#include "platform/linux/systemd/SystemdError.h"

namespace orvex {

namespace {

Error invalid(std::string message) {
    return systemdError(SystemdErrorCode::invalidDefinition, std::move(message));
}

// Gives nullopt only for an absent key; an empty string is returned as a value, so callers must
// not take presence to mean non-empty.
std::optional<std::string> optionalString(const PropertyList& root, std::string_view key) {
    const PropertyList* entry = root.find(key);
    if (entry == nullptr) {
        return std::nullopt;
    }
    if (const std::string* text = entry->string()) {
        return *text;
    }
    throw invalid("The agent definition's \"" + std::string(key) + "\" is not a string.");
}

// An absent key reads as false, so the caller cannot tell it from an explicit false.
bool optionalBoolean(const PropertyList& root, std::string_view key) {
    const PropertyList* entry = root.find(key);
    if (entry == nullptr) {
        return false;
    }
    if (const bool* value = entry->as<bool>()) {
        return *value;
    }
    throw invalid("The agent definition's \"" + std::string(key) + "\" is not a boolean.");
}

// Reduces the boolean or dictionary form to a single policy, the first match winning:
// SuccessfulExit is looked at before Crashed, and when it is present Crashed is not even
// type-checked. For example, {SuccessfulExit: false, Crashed: true} gives afterFailure, not
// afterCrash.
AgentDefinition::KeepAlive keepAlivePolicy(const PropertyList& root) {
    using KeepAlive = AgentDefinition::KeepAlive;
    const PropertyList* entry = root.find("KeepAlive");
    if (entry == nullptr) {
        return KeepAlive::never;
    }
    if (const bool* value = entry->as<bool>()) {
        return *value ? KeepAlive::always : KeepAlive::never;
    }
    // Any other type is refused here, so the lookups below work on a dictionary; one with neither
    // key, even an empty one, ends as always.
    if (entry->dictionary() == nullptr) {
        throw invalid(
            "The agent definition's \"KeepAlive\" is neither a boolean nor a dictionary.");
    }
    // launchd restarts while SuccessfulExit matches how the program ended.
    if (const PropertyList* successfulExit = entry->find("SuccessfulExit")) {
        const bool* value = successfulExit->as<bool>();
        if (value == nullptr) {
            throw invalid(
                "The agent definition's \"KeepAlive\" \"SuccessfulExit\" is not a boolean.");
        }
        return *value ? KeepAlive::afterSuccess : KeepAlive::afterFailure;
    }
    if (const PropertyList* crashed = entry->find("Crashed")) {
        const bool* value = crashed->as<bool>();
        if (value == nullptr) {
            throw invalid("The agent definition's \"KeepAlive\" \"Crashed\" is not a boolean.");
        }
        return *value ? KeepAlive::afterCrash : KeepAlive::never;
    }
    // Conditions on the network, paths or other jobs have no counterpart; keeping the job
    // alive is what they ask for while they hold.
    return KeepAlive::always;
}

}  // namespace

// The root must be a dictionary before any key is looked up. Keys not read here are ignored
// without an error.
AgentDefinition AgentDefinition::fromPropertyList(const PropertyList& root) {
    if (root.dictionary() == nullptr) {
        throw invalid("The agent definition is not a dictionary.");
    }
    AgentDefinition definition;
    auto label = optionalString(root, "Label");
    if (!label) {
        throw invalid("The agent definition has no \"Label\".");
    }
    definition.label = *std::move(label);
    definition.program = optionalString(root, "Program");
    definition.bundleProgram = optionalString(root, "BundleProgram");
    if (const PropertyList* arguments = root.find("ProgramArguments")) {
        const auto* items = arguments->as<PropertyList::Array>();
        if (items == nullptr) {
            throw invalid("The agent definition's \"ProgramArguments\" is not an array.");
        }
        // Order is kept, since these become the program's arguments; one item that is not a string
        // rejects the whole definition.
        for (const PropertyList& item : *items) {
            const std::string* text = item.string();
            if (text == nullptr) {
                throw invalid(
                    "The agent definition's \"ProgramArguments\" holds a value that is not a "
                    "string.");
            }
            definition.programArguments.push_back(*text);
        }
    }
    // Runs after all three sources are read, since any one is enough. An empty "ProgramArguments"
    // array counts as naming no program.
    if (!definition.program && !definition.bundleProgram && definition.programArguments.empty()) {
        throw invalid(
            "The agent definition names no program (\"Program\", \"ProgramArguments\" or "
            "\"BundleProgram\").");
    }
    if (const PropertyList* environment = root.find("EnvironmentVariables")) {
        // The conversion is all or nothing: without a result the definition is refused rather than
        // read with some variables left out.
        auto strings = environment->stringDictionary();
        if (!strings) {
            throw invalid(
                "The agent definition's \"EnvironmentVariables\" is not a dictionary of strings.");
        }
        definition.environmentVariables = *std::move(strings);
    }
    definition.keepAlive = keepAlivePolicy(root);
    definition.runAtLoad = optionalBoolean(root, "RunAtLoad");
    definition.workingDirectory = optionalString(root, "WorkingDirectory");
    definition.standardOutPath = optionalString(root, "StandardOutPath");
    definition.standardErrorPath = optionalString(root, "StandardErrorPath");
    return definition;
}

AgentDefinition AgentDefinition::read(const std::filesystem::path& path) {
    return fromPropertyList(PropertyList::readFile(path));
}

}  // namespace orvex
