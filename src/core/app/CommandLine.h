#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvex {

// What the Orvex program was asked to do by its command line.
struct CommandLine {
    enum class Action {
        // Open the window (or hand the addresses to the running instance).
        run,
        help,
        version,
        diagnostics,
        unregisterService,
        // Replace a running service left by another version of this bundle, as a launch would,
        // without a window: what the package's upgrade unit runs.
        updateService,
        // An unknown option, or options that ask for two different things.
        usageError,
    };

    Action action = Action::run;
    // The arguments that are addresses (orvex: URLs and the like), in order.
    std::vector<std::string> addresses;
    // For a usage error: what is wrong, as one sentence.
    std::string problem;

    // `arguments` as the process received them, the program's name first. Every argument
    // that starts with "-" must be a known option; of the others, those with a ":" are
    // addresses and the rest are ignored. --help wins over the other options; -h and -V are
    // --help and --version.
    static CommandLine parse(const std::vector<std::string>& arguments);

    // The usage text that --help prints and a usage error follows.
    static std::string_view usage();

    // The exit status of a usage error (EX_USAGE).
    static constexpr int usageErrorStatus = 64;

    friend bool operator==(const CommandLine&, const CommandLine&) = default;
};

}  // namespace orvex
