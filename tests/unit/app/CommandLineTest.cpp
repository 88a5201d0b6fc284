/*
 * Checks how the command line is parsed and what the usage text promises. The first test walks a
 * table of argument lists and compares the action, addresses and problem text of each result. The
 * second pins the parts of the usage text that users rely on, including its first line and the
 * layout of the options.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app/CommandLine.h"

using namespace orvex;
using ::testing::HasSubstr;

namespace {

using Action = CommandLine::Action;

// The defaults let a row leave out what must be empty: a row that names just an action also
// demands no addresses and no problem text.
struct Case {
    std::vector<std::string> arguments;
    Action action;
    std::vector<std::string> addresses = {};
    std::string problem = {};
};

// Together the rows fix an order of precedence: an unknown option beats --help, --help beats the
// other known options, and two different remaining options conflict. Repeating an option is no
// conflict, so "--version --version" is accepted while "--version --diagnostics" is an error.
TEST(CommandLine, ReadsOptionsAndAddressesAsTheTableSays) {
    // The first word of a row is the program name, which is not read as an address; the empty row
    // shows that even this name may be absent.
    const std::vector<Case> cases = {
        {{"Orvex"}, Action::run},
        {{}, Action::run},
        {{"Orvex", "orvex://settings/notifications"},
         Action::run,
         {"orvex://settings/notifications"}},
        // Addresses keep their order; a word without a ":" is no address and is ignored.
        {{"Orvex", "orvex://a", "notes", "https://example.com/x"},
         Action::run,
         {"orvex://a", "https://example.com/x"}},
        {{"Orvex", "--help"}, Action::help},
        {{"Orvex", "--version"}, Action::version},
        {{"orvex", "-h"}, Action::help},
        {{"orvex", "-V"}, Action::version},
        {{"orvex", "-V", "--version"}, Action::version},
        {{"orvex", "-H"}, Action::usageError, {}, "unknown option '-H'"},
        {{"orvex", "-hV"}, Action::usageError, {}, "unknown option '-hV'"},
        {{"Orvex", "--diagnostics"}, Action::diagnostics},
        {{"Orvex", "--unregister-service"}, Action::unregisterService},
        {{"orvex", "--update-service"}, Action::updateService},
        {{"Orvex", "--update-service", "--unregister-service"},
         Action::usageError,
         {},
         "--update-service and --unregister-service cannot be given together"},
        // An option counts in any position; addresses beside it are not opened.
        {{"Orvex", "orvex://a", "--unregister-service"}, Action::unregisterService},
        {{"Orvex", "--version", "--version"}, Action::version},
        // --help wins over the other known options.
        {{"Orvex", "--diagnostics", "--help"}, Action::help},
        {{"Orvex", "--bogus"}, Action::usageError, {}, "unknown option '--bogus'"},
        {{"Orvex", "-v", "--unregister-service"}, Action::usageError, {}, "unknown option '-v'"},
        {{"Orvex", "-"}, Action::usageError, {}, "unknown option '-'"},
        {{"Orvex", "--"}, Action::usageError, {}, "unknown option '--'"},
        {{"Orvex", "--help=all"}, Action::usageError, {}, "unknown option '--help=all'"},
        {{"Orvex", "--unregister-service-later"},
         Action::usageError,
         {},
         "unknown option '--unregister-service-later'"},
        // An option-like address is an option, never an address.
        {{"Orvex", "-orvex://a"}, Action::usageError, {}, "unknown option '-orvex://a'"},
        // An unknown option is an error even beside --help.
        {{"Orvex", "--help", "--bogus"}, Action::usageError, {}, "unknown option '--bogus'"},
        {{"Orvex", "--version", "--diagnostics"},
         Action::usageError,
         {},
         "--version and --diagnostics cannot be given together"},
    };
    for (const auto& c : cases) {
        // The rows share the same expectations below, so a failure would not show which row it
        // came from without the arguments printed here. EXPECT lets the later rows run after a
        // failure.
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const CommandLine line = CommandLine::parse(c.arguments);
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.addresses, c.addresses);
        EXPECT_EQ(line.problem, c.problem);
    }
}

TEST(CommandLine, TheUsageNamesEveryOptionAndTheAddresses) {
    const std::string usage(CommandLine::usage());
    // The name the command is typed as.
    EXPECT_TRUE(usage.starts_with("Usage: orvex [OPTION] [ADDRESS...]\n"));
    // The space after each name proves that the name ends there, so a longer option with the same
    // beginning would not match.
    for (const char* option : {"-h, --help ", "-V, --version ", "--diagnostics ",
                               "--unregister-service ", "--update-service "}) {
        // The newline and two spaces require each option to start a line of its own, not merely to
        // be mentioned in a sentence.
        EXPECT_THAT(usage, HasSubstr(std::string("\n  ") + option)) << option;
    }
    EXPECT_THAT(usage, HasSubstr("Ctrl+Q quits Orvex"));
    // The newline inside the phrase ties the test to where the text wraps; rewrapping the usage
    // text means changing this line as well.
    EXPECT_THAT(usage, HasSubstr("F10 opens the\nmenu"));
    EXPECT_THAT(usage, HasSubstr("orvex: URLs"));
    EXPECT_TRUE(usage.ends_with("\n"));
}

}  // namespace
