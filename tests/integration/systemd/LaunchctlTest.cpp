/*
 * Runs launchctl as a child process against the user's systemd manager and checks its exit
 * statuses, its messages and what it prints. The bundled job is loaded through SystemdLoginItems
 * and read back with print, and that output then goes to ServiceConfiguration, so the text one
 * side writes is checked against the code that reads it. Hand-written plists instead go through
 * bootstrap, print and bootout. The tests use the session's real manager and home directory, so a
 * job has to be booted out before its label can be bootstrapped again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/config/ServiceConfiguration.h"
#include "platform/linux/posix/ProcessPaths.h"
#include "platform/linux/systemd/SystemdLoginItems.h"
#include "systemd/UserManagerFixture.h"

namespace orvex::testing_support {
namespace {

using LaunchctlTest = UserManagerTest;

// Both the status and the output go in, because the state depends on the two together: below, a
// print that exits with 113 is unloaded, while one and the same successful output is current for
// one bundle and stale for another.
BundledServiceState classify(const ChildResult& printed, const std::filesystem::path& bundle) {
    return ServiceConfiguration::bundledServiceState(printed.status, printed.standardOutput, bundle,
                                                     &processExecutablePath);
}

TEST_F(LaunchctlTest, ARegisteredJobIsCurrentForItsBundleAndStaleForACopyAndBootoutUnloadsIt) {
    // The copy keeps the plist, and with it the label and the port, so only its path tells it
    // apart from the original bundle.
    const auto copy = home() / "Elsewhere/Orvex.app";
    std::filesystem::create_directories(copy.parent_path());
    // Without copy_symlinks the recursive copy would follow each link and duplicate its target
    // instead of recreating the link.
    std::filesystem::copy(
        bundle(), copy,
        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    const int port = bundlePort(bundle());

    SystemdLoginItems service(bundle(), plistName);
    service.registerService();
    // Waits for the service to answer before print is read, as the pid field expected below needs
    // a running process.
    ASSERT_TRUE(eventually([&] { return healthy(port); }));
    const ChildResult printed = launchctl({"print", target(label)});
    ASSERT_EQ(printed.status, 0) << printed.standardError;
    EXPECT_EQ(field(printed.standardOutput, "path"),
              (bundle() / "Contents/Library/LaunchAgents" / plistName).string());
    EXPECT_TRUE(field(printed.standardOutput, "pid").has_value()) << printed.standardOutput;
    // The same printed text is judged twice. Its path field lies inside bundle(), so it is current
    // there and stale when compared with the copy.
    EXPECT_EQ(classify(printed, bundle()), BundledServiceState::current) << printed.standardOutput;
    EXPECT_EQ(classify(printed, copy), BundledServiceState::stale);

    // The copy registers the same label: now this bundle sees a stale job.
    SystemdLoginItems copied(copy, plistName);
    // Both objects act on one label, so the copy's object takes down the job the bundle
    // registered. The port must be free before the copy registers, or the health check after it
    // could be answered by the old process.
    copied.unregister();
    ASSERT_TRUE(eventually([&] { return portIsFree(port); }, std::chrono::seconds(15)));
    copied.registerService();
    ASSERT_TRUE(eventually([&] { return healthy(port); }));
    const ChildResult fromCopy = launchctl({"print", target(label)});
    EXPECT_EQ(classify(fromCopy, bundle()), BundledServiceState::stale) << fromCopy.standardOutput;
    EXPECT_EQ(classify(fromCopy, copy), BundledServiceState::current) << fromCopy.standardOutput;

    const ChildResult bootout = launchctl({"bootout", target(label)});
    EXPECT_EQ(bootout.status, 0) << bootout.standardError;
    // For a label that is not loaded, print exits with 113 and names the domain by user id: for
    // uid 1000 the message ends in "user gui: 1000". The classification below relies on this
    // failed print being told apart from a successful one.
    const ChildResult after = launchctl({"print", target(label)});
    EXPECT_EQ(after.status, 113);
    EXPECT_EQ(after.standardError,
              "Could not find service \"com.quorlan.orvex.service\" in domain "
              "for user gui: " +
                  std::to_string(::getuid()) + "\n");
    EXPECT_EQ(classify(after, bundle()), BundledServiceState::unloaded);
    EXPECT_TRUE(eventually([&] { return portIsFree(port); }, std::chrono::seconds(15)));
    // The label itself ends in ".service" and the unit name adds the suffix once more, hence the
    // doubled ending.
    EXPECT_EQ(manager.status("com.quorlan.orvex.service.service").activeState, "inactive");

    // A second bootout reports the absent job as 3, not as the 113 that print gives for the same
    // condition, so callers cannot test for one common status.
    const ChildResult again = launchctl({"bootout", target(label)});
    EXPECT_EQ(again.status, 3);
    EXPECT_EQ(again.standardError, "Boot-out failed: 3: No such process\n");
}

TEST_F(LaunchctlTest, ALegacyDefinitionIsBootstrappedForTheSessionAndPrintedWithItsPath) {
    const auto definition = home() / "Library/LaunchAgents/local.emro-durable-app.plist";
    writeDefinition(definition, {{"Label", "local.emro-durable-app"},
                                 {"ProgramArguments", PropertyList::Array{"/bin/sleep", "1000"}},
                                 {"KeepAlive", true},
                                 {"RunAtLoad", true}});

    const ChildResult bootstrap = launchctl({"bootstrap", domain(), definition.string()});
    ASSERT_EQ(bootstrap.status, 0) << bootstrap.standardError;
    const ChildResult printed = launchctl({"print", target("local.emro-durable-app")});
    ASSERT_EQ(printed.status, 0) << printed.standardError;
    // The newline in the searched text closes the value, so a longer path that merely starts with
    // the definition's path would not match.
    EXPECT_NE(printed.standardOutput.find("path = " + definition.string() + "\n"),
              std::string::npos)
        << printed.standardOutput;
    EXPECT_EQ(field(printed.standardOutput, "program"), "/bin/sleep");
    // Calls print anew on each attempt, since the output captured above is a snapshot and its
    // state may predate the running program.
    EXPECT_TRUE(eventually([&] {
        return field(launchctl({"print", target("local.emro-durable-app")}).standardOutput,
                     "state") == "running";
    }));

    // Bootstrapping a label that is already loaded fails with 5 and leaves the first job loaded,
    // which the successful bootout below confirms.
    const ChildResult twice = launchctl({"bootstrap", domain(), definition.string()});
    EXPECT_EQ(twice.status, 5);
    EXPECT_EQ(twice.standardError, "Bootstrap failed: 5: Input/output error\n");

    const ChildResult bootout = launchctl({"bootout", target("local.emro-durable-app")});
    EXPECT_EQ(bootout.status, 0) << bootout.standardError;
    EXPECT_EQ(launchctl({"print", target("local.emro-durable-app")}).status, 113);
    // Bootout has to take the unit out of the runtime directory but leave the plist alone, because
    // the next bootstrap reads that same file.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) /
                                         "systemd/user/local.emro-durable-app.service"));

    // Loaded again from the same definition once it is gone.
    EXPECT_EQ(launchctl({"bootstrap", domain(), definition.string()}).status, 0);
    EXPECT_EQ(launchctl({"print", target("local.emro-durable-app")}).status, 0);
}

TEST_F(LaunchctlTest, DefinitionsThatCannotBeLoadedAreRefusedWithAReason) {
    const auto agents = home() / "Library/LaunchAgents";
    std::filesystem::create_directories(agents);
    std::ofstream(agents / "garbage.plist") << "not a property list";
    // Copied as it stands into a unit file, this label would end its line and open a second
    // [Service] section with a command of its own, so it must be refused before any unit is
    // written.
    writeDefinition(agents / "label.plist",
                    {{"Label", "evil\n[Service]\nExecStartPre=/bin/false"},
                     {"ProgramArguments", PropertyList::Array{"/bin/true"}}});
    // Here the line break sits in the name of a variable, which has to be checked separately from
    // the label.
    writeDefinition(agents / "environment.plist",
                    {{"Label", "local.environment"},
                     {"ProgramArguments", PropertyList::Array{"/bin/true"}},
                     {"EnvironmentVariables", PropertyList::Dictionary{{"A\nB", "x"}}}});
    writeDefinition(agents / "program.plist",
                    {{"Label", "local.program"}, {"Program", "relative/tool"}});

    // The status is an errno number and serves twice: as the expected exit status and as the
    // source of the system's text for it.
    struct Case {
        std::string file;
        int status;
        std::string reason;
    };
    const Case cases[] = {
        {"missing.plist", 2, "No such file or directory"},
        {"garbage.plist", 22, ""},
        {"label.plist", 22, "cannot name a systemd unit"},
        {"environment.plist", 22, "environment variable name"},
        {"program.plist", 22, "is not an absolute path"},
    };
    for (const Case& c : cases) {
        const auto path = (agents / c.file).string();
        const ChildResult result = launchctl({"bootstrap", domain(), path});
        EXPECT_EQ(result.status, c.status) << c.file << ": " << result.standardError;
        // The first line of the error output starts with the path exactly as it was given, so a
        // refusal can be traced to its file.
        EXPECT_TRUE(result.standardError.starts_with(path + ": ")) << result.standardError;
        EXPECT_NE(result.standardError.find(c.reason), std::string::npos) << result.standardError;
        // For missing.plist the output must end in "Bootstrap failed: 2: No such file or
        // directory" and a newline; the rows with 22 end in the text for that number instead.
        EXPECT_TRUE(result.standardError.ends_with("Bootstrap failed: " + std::to_string(c.status) +
                                                   ": " + ::strerrordesc_np(c.status) + "\n"))
            << result.standardError;
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) /
                                         "systemd/user/evil"));

    // A program that cannot be executed leaves no job behind.
    writeDefinition(agents / "missing-program.plist",
                    {{"Label", "local.missing"}, {"Program", "/nonexistent/tool"}});
    // The path is absolute, so the definition passes the check that stopped program.plist. The
    // failure comes from starting the program, which is why the status is 5 and not 22.
    const ChildResult missing =
        launchctl({"bootstrap", domain(), (agents / "missing-program.plist").string()});
    EXPECT_EQ(missing.status, 5);
    // The newline at the front of the expected ending requires some earlier line of output before
    // the final message.
    EXPECT_TRUE(missing.standardError.ends_with("\nBootstrap failed: 5: Input/output error\n"))
        << missing.standardError;
    EXPECT_EQ(launchctl({"print", target("local.missing")}).status, 113);
}

}  // namespace
}  // namespace orvex::testing_support
