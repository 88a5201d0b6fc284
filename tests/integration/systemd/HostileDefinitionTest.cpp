/*
 * Loads job definitions full of awkward characters through launchctl into a real user manager and
 * checks what the started programs receive. One test has a script write its arguments, environment
 * and working directory to a report, which is compared byte for byte with the definition. The
 * other puts programs into oddly named folders and expects each to run or to be refused with a
 * reason. Jobs run on their own after the bootstrap, so their results are polled for.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "systemd/UserManagerFixture.h"

namespace orvex::testing_support {
namespace {

using HostileDefinitionTest = UserManagerTest;

// A file that is missing or cannot be opened gives an empty string, so callers can poll for
// content before the program has created the file.
std::string contentOf(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// Characters that mean something to the unit syntax, the specifier and variable expansion or
// the shell reach the program exactly as the definition holds them.
TEST_F(HostileDefinitionTest, ArgumentsEnvironmentAndPathsReachTheProgramExactly) {
    const auto report = home() / "report";
    const auto workingDirectory = home() / "work %d \"q\" 'q' \\b $HOME ;";
    const auto log = home() / "logs %n/out $HOME %%.log";
    std::filesystem::create_directories(workingDirectory);
    // After sh -c, the first argument following the script becomes $0, so it is printed ahead of
    // "$@". Values end in NUL because some hold line breaks and none can hold a NUL. The echo
    // comes last, so its line in the log means that the report is complete.
    const std::string script =
        "for a in \"$0\" \"$@\"; do printf '%s\\0' \"$a\"; done > \"$REPORT\"; "
        "printf '%s\\0' \"$HOSTILE\" \"$(pwd)\" >> \"$REPORT\"; echo '100% logged'";
    const std::vector<std::string> arguments{"a%b %h %%",
                                             "$HOME ${X} $$ $",
                                             "q\"uote 'single'",
                                             "back\\slash\\",
                                             "new\nline",
                                             ";",
                                             "",
                                             "-",
                                             "@x",
                                             "#hash"};
    // If the line break reached the unit file unescaped, the rest would be read as a section of
    // its own with a command to run before the program. The final backslash would join the
    // following line to it.
    const std::string hostile = "%h $HOME \"x\"\n[Service]\nExecStartPre=/bin/false \\";

    PropertyList::Array programArguments{"/bin/sh", "-c", script};
    for (const std::string& argument : arguments) {
        programArguments.emplace_back(argument);
    }
    const auto definition = home() / "Library/LaunchAgents/local.hostile.plist";
    writeDefinition(definition,
                    {{"Label", "local.hostile"},
                     {"ProgramArguments", programArguments},
                     {"EnvironmentVariables",
                      PropertyList::Dictionary{{"REPORT", report.string()}, {"HOSTILE", hostile}}},
                     {"WorkingDirectory", workingDirectory.string()},
                     {"StandardOutPath", log.string()}});
    const ChildResult bootstrap = launchctl({"bootstrap", domain(), definition.string()});
    ASSERT_EQ(bootstrap.status, 0) << bootstrap.standardError;

    // Built in the order in which the script writes: the arguments, then the variable, then the
    // working directory, each with its closing NUL.
    std::string expected;
    for (const std::string& value : arguments) {
        expected += value + '\0';
    }
    expected += hostile + '\0';
    expected += workingDirectory.string() + '\0';
    EXPECT_TRUE(eventually([&] { return contentOf(log) == "100% logged\n"; })) << contentOf(log);
    EXPECT_EQ(contentOf(report), expected);

    // The log line comes before the program ends: wait for its exit, then read it.
    ChildResult printed;
    EXPECT_TRUE(eventually([&] {
        printed = launchctl({"print", target("local.hostile")});
        return field(printed.standardOutput, "last exit code") != "(never exited)";
    })) << printed.standardOutput;
    EXPECT_EQ(printed.status, 0);
    EXPECT_EQ(field(printed.standardOutput, "last exit code"), "0") << printed.standardOutput;
    // An empty answer shows that the text inside the variable did not become a setting of the
    // unit.
    EXPECT_EQ(manager
                  .systemctl(
                      {"show", "--property=ExecStartPre", "--value", "--", "local.hostile.service"})
                  .standardOutput,
              "");
}

// The manager does not expand variables in a program's path and refuses quotes and
// backslashes there: a path with '$' or a space runs the program it names; one with a quote or
// a backslash is refused before the manager is asked, saying why.
TEST_F(HostileDefinitionTest, AProgramPathRunsAsWrittenOrIsRefusedWithTheReason) {
    struct Case {
        std::string folder;
        bool runs;
    };
    const Case cases[] = {
        {"bin $HOME", true}, {"bin ${HOME}$$", true}, {"my programs", true},
        {"bin 'q'", false},  {"bin \"q\"", false},    {"bin \\b", false},
    };
    // Numbers the labels from local.path-0 to local.path-5. Each case thus has its own job and
    // report, and the odd characters occur in the program's path alone.
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string jobLabel = "local.path-" + std::to_string(index++);
        const auto folder = home() / c.folder;
        const auto program = folder / "prog";
        const auto report = home() / (jobLabel + ".report");
        std::filesystem::create_directories(folder);
        // The stream closes at the end of this statement; the program could not be executed while
        // it was still open for writing.
        std::ofstream(program) << "#!/bin/sh\necho ran > \"$REPORT\"\n";
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        const auto definition = home() / "Library/LaunchAgents" / (jobLabel + ".plist");
        writeDefinition(definition, {{"Label", jobLabel},
                                     {"ProgramArguments", PropertyList::Array{program.string()}},
                                     {"EnvironmentVariables",
                                      PropertyList::Dictionary{{"REPORT", report.string()}}}});

        const ChildResult bootstrap = launchctl({"bootstrap", domain(), definition.string()});
        if (c.runs) {
            EXPECT_EQ(bootstrap.status, 0) << bootstrap.standardError;
            EXPECT_TRUE(eventually([&] { return contentOf(report) == "ran\n"; }))
                << launchctl({"print", target(jobLabel)}).standardOutput;
        } else {
            // The tool's exit status is the errno value itself, and the text has to name the
            // cause.
            EXPECT_EQ(bootstrap.status, EINVAL) << bootstrap.standardError;
            EXPECT_NE(bootstrap.standardError.find("holds a quote or a backslash"),
                      std::string::npos)
                << bootstrap.standardError;
            // A refusal must leave nothing behind: the label is unknown to print afterwards, and
            // the program has written no report.
            EXPECT_EQ(launchctl({"print", target(jobLabel)}).status, 113);
            EXPECT_FALSE(std::filesystem::exists(report));
        }
    }
}

}  // namespace
}  // namespace orvex::testing_support
