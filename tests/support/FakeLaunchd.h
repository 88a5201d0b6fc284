#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/ProcessRunner.h"
#include "core/runtime/Error.h"
#include "support/Trace.h"

namespace orvex::testing {

// The launchctl tool as a small model of the user's loaded jobs: "print" finds a loaded job
// and prints its text, "bootout" removes it, "bootstrap" loads the legacy job from a file.
// `script` can take over any command line for the odd answers a test needs.
class FakeLaunchd final : public ProcessRunner {
  public:
    static constexpr int notLoadedStatus = 113;

    explicit FakeLaunchd(Trace& trace) : trace_(trace) {}

    ProcessResult run(const std::filesystem::path& tool,
                      const std::vector<std::string>& arguments) override {
        std::string line = "launchctl";
        for (const auto& argument : arguments) {
            line += " " + argument;
        }
        trace_.add(line);
        tools.push_back(tool);
        commands.push_back(arguments);
        if (startError) {
            throw *startError;
        }
        if (script) {
            if (auto answer = script(arguments)) {
                return *answer;
            }
        }
        return model(arguments);
    }

    // The lines of the commands run so far, as "print gui/0/label".
    std::vector<std::string> commandLines() const {
        std::vector<std::string> lines;
        for (const auto& arguments : commands) {
            std::string line;
            for (const auto& argument : arguments) {
                line += (line.empty() ? "" : " ") + argument;
            }
            lines.push_back(line);
        }
        return lines;
    }

    // What "print" shows for a job registered from `bundle`: a job the classification
    // trusts.
    static std::string bundledJobText(const std::filesystem::path& bundle) {
        return "gui/0/com.quorlan.orvex.service = {\n"
               "\tactive count = 1\n"
               "\tpath = " +
               (bundle / "Contents/Library/LaunchAgents/com.quorlan.orvex.service.plist").string() +
               "\n\tstate = running\n"
               "\tprogram identifier = Contents/Helpers/orvex-service (mode: 2)\n"
               "}\n";
    }
    // What "print" shows for a job of another copy of the application.
    static std::string otherBundleJobText() { return bundledJobText("/opt/Other Orvex.app"); }
    // What "print" shows for the legacy job loaded from `plist`.
    static std::string legacyJobText(const std::filesystem::path& plist) {
        return "gui/0/local.emro-durable-app = {\n"
               "\tactive count = 1\n"
               "\tpath = " +
               plist.string() +
               "\n"
               "\tstate = running\n"
               "}\n";
    }

    // Loaded jobs by label, with the text "print" shows for each.
    std::map<std::string, std::string> loaded;
    // Answers a command line instead of the model when it returns a result.
    std::function<std::optional<ProcessResult>(const std::vector<std::string>&)> script;
    // Thrown by every run: the tool cannot be started.
    std::optional<Error> startError;

    std::vector<std::filesystem::path> tools;
    std::vector<std::vector<std::string>> commands;

  private:
    static std::string labelOf(const std::string& target) {
        return target.substr(target.rfind('/') + 1);
    }

    ProcessResult model(const std::vector<std::string>& arguments) {
        const std::string& verb = arguments.at(0);
        if (verb == "print") {
            const auto found = loaded.find(labelOf(arguments.at(1)));
            if (found == loaded.end()) {
                return {notLoadedStatus, "Could not find service \"" + labelOf(arguments.at(1)) +
                                             "\" in domain for user gui: 0\n"};
            }
            return {0, found->second};
        }
        if (verb == "bootout") {
            if (loaded.erase(labelOf(arguments.at(1))) == 0) {
                return {3, "Boot-out failed: 3: No such process\n"};
            }
            return {0, ""};
        }
        if (verb == "bootstrap") {
            const std::filesystem::path plist = arguments.at(2);
            if (loaded.contains("local.emro-durable-app")) {
                return {5, "Bootstrap failed: 5: Input/output error\n"};
            }
            loaded["local.emro-durable-app"] = legacyJobText(plist);
            return {0, ""};
        }
        return {64, "Unrecognized subcommand: " + verb + "\n"};
    }

    Trace& trace_;
};

}  // namespace orvex::testing
