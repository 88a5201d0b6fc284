#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "systemd/UserManagerFixture.h"

namespace orvex::testing_support {
namespace {

using HostileDefinitionTest = UserManagerTest;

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
    EXPECT_EQ(manager
                  .systemctl(
                      {"show", "--property=ExecStartPre", "--value", "--", "local.hostile.service"})
                  .standardOutput,
              "");
}

}  // namespace
}  // namespace orvex::testing_support
