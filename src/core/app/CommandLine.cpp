/*
 * Turns the program's arguments into a single action, with the addresses to open or a sentence on
 * what is wrong. The parser walks the arguments once, looks up those that begin with a dash in a
 * fixed table and remembers the action chosen so far. A bad or conflicting option ends the walk at
 * once, while help is only weighed after the whole line has been read.
 */
#include "core/app/CommandLine.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace orvex {

namespace {

// Two spellings of one option share an action, and conflicts are judged by action, so "-V
// --version" is accepted. The array's size is written out and has to grow with a new entry, and
// the usage text below is kept separately.
constexpr std::array<std::pair<std::string_view, CommandLine::Action>, 7> options{{
    {"--help", CommandLine::Action::help},
    {"-h", CommandLine::Action::help},
    {"--version", CommandLine::Action::version},
    {"-V", CommandLine::Action::version},
    {"--diagnostics", CommandLine::Action::diagnostics},
    {"--unregister-service", CommandLine::Action::unregisterService},
    {"--update-service", CommandLine::Action::updateService},
}};

CommandLine usageError(std::string problem) {
    return CommandLine{
        .action = CommandLine::Action::usageError, .addresses = {}, .problem = std::move(problem)};
}

}  // namespace

CommandLine CommandLine::parse(const std::vector<std::string>& arguments) {
    std::optional<Action> chosen;
    std::string chosenOption;
    bool help = false;
    std::vector<std::string> addresses;
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (!argument.starts_with('-')) {
            // "orvex:settings" is kept as an address, while "notes.txt" is dropped without a
            // message.
            if (argument.find(':') != std::string::npos) {
                addresses.push_back(argument);
            }
            continue;
        }
        // The whole argument has to match, so "-hV" and "--diagnostics=full" are unknown. An
        // unknown option is an error even after --help.
        const auto known = std::ranges::find(options, std::string_view(argument),
                                             &std::pair<std::string_view, Action>::first);
        if (known == options.end()) {
            return usageError("unknown option '" + argument + "'");
        }
        if (known->second == Action::help) {
            // Help is not stored in `chosen` and so never conflicts: "--version --help" gives
            // help. Two other options that clash, as in "--version --diagnostics --help", still
            // fail before help is considered.
            help = true;
        } else if (chosen && *chosen != known->second) {
            return usageError(chosenOption + " and " + argument + " cannot be given together");
        } else {
            chosen = known->second;
            chosenOption = argument;
        }
    }
    if (help) {
        return CommandLine{.action = Action::help, .addresses = {}, .problem = {}};
    }
    // Addresses given beside an option are dropped; only a plain run carries them.
    if (chosen) {
        return CommandLine{.action = *chosen, .addresses = {}, .problem = {}};
    }
    return CommandLine{.action = Action::run, .addresses = std::move(addresses), .problem = {}};
}

std::string_view CommandLine::usage() {
    return "Usage: orvex [OPTION] [ADDRESS...]\n"
           "\n"
           "Shows the local service's web interface in a window and keeps the service running\n"
           "in the background. Addresses (orvex: URLs) are opened in the running Orvex, which\n"
           "is started first when it is not running.\n"
           "\n"
           "Options:\n"
           "  -h, --help            show this text and exit\n"
           "  -V, --version         print the version of Orvex and exit\n"
           "  --diagnostics         print a report on Orvex, its service and the desktop, and\n"
           "                        exit (needs no display)\n"
           "  --unregister-service  stop the background service, remove its systemd user unit,\n"
           "                        print its status and exit\n"
           "  --update-service      restart a running background service that an earlier\n"
           "                        version started, on this version, and exit\n"
           "\n"
           "Closing the window leaves the service running; Ctrl+Q quits Orvex. F10 opens the\n"
           "menu. See orvex(1).\n";
}

}  // namespace orvex
