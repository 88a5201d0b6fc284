/*
 * Runs the built launcher as a child process inside a throwaway application bundle and checks what
 * reaches the program it starts. The fixture's constructor lays out that bundle, with a probe
 * program in the runtime's place and a service definition whose ORVEX_PROBE_RECORD variable tells
 * the probe where to write. A test then changes files as it needs, calls run() to fork and wait,
 * and compares the exit status, the captured standard error, the service log and the parsed
 * record. Paths hang off a temporary root that belongs to the fixture object, and gtest makes a
 * new one for each test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/config/PropertyList.h"
#include "core/config/ServiceConfiguration.h"
#include "platform/linux/preferences/FilePreferences.h"
#include "support/TemporaryDirectory.h"

namespace orvex {
namespace {

using testing::TemporaryDirectory;

// A file that cannot be read gives an empty string, so a missing log shows up as a failed
// comparison rather than an exception. Absent and empty look alike here; tests that must tell them
// apart ask std::filesystem::exists.
std::string fileContent(const std::filesystem::path& path) {
    try {
        return readWholeFile(path);
    } catch (const std::exception&) {
        return {};
    }
}

// Replaces the whole file, creating its folders first. The ASSERT macros need a void function, and
// a failure returns from this helper alone: the caller carries on.
void writeFile(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // A short write counts as a failure, since there is no loop to write the rest.
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
}

// A path that cannot be read gives 0, which no test expects as a mode. The mask drops the file
// type: a regular file's 0100600 becomes 0600.
mode_t permissions(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// What the stand-in runtime recorded about the process it was started as.
struct Record {
    // Includes the program's own name as the first element.
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::string workingDirectory;
    // Four octal digits as text, such as "0077", the way the probe prints them.
    std::string umask;
    // Open descriptor number to the target of its /proc/self/fd link. Comparing the whole map also
    // catches a descriptor that was left open by mistake.
    std::map<int, std::string> descriptors;

    // Parses one entry per line, a kind and the rest split at the first space, so later spaces
    // stay in the value. Lines of another kind are ignored, and a missing file gives an empty
    // record.
    static Record read(const std::filesystem::path& path) {
        Record record;
        std::istringstream lines(fileContent(path));
        for (std::string line; std::getline(lines, line);) {
            const auto space = line.find(' ');
            const auto kind = line.substr(0, space);
            const auto rest = space == std::string::npos ? "" : line.substr(space + 1);
            if (kind == "argv") {
                record.arguments.push_back(rest);
            } else if (kind == "env") {
                // Splits at the first '=', so a value may contain more of them: "A=b=c" becomes A
                // with "b=c".
                const auto equals = rest.find('=');
                record.environment[rest.substr(0, equals)] = rest.substr(equals + 1);
            } else if (kind == "cwd") {
                record.workingDirectory = rest;
            } else if (kind == "umask") {
                record.umask = rest;
            } else if (kind == "fd") {
                // For the line "fd 0 /dev/null", rest is "0 /dev/null", which is stored as key 0
                // with the target "/dev/null".
                const auto separator = rest.find(' ');
                record.descriptors[std::stoi(rest.substr(0, separator))] =
                    rest.substr(separator + 1);
            }
        }
        return record;
    }
};

struct Outcome {
    int status = -1;  // the exit status, or -1 when the process did not exit normally
    // What was captured from descriptor 2; empty as well when run() closed the descriptors,
    // because no capture file is made then.
    std::string standardError;
};

class LauncherTest : public ::testing::Test {
  protected:
    // The paths are assigned first because writeFile and writeDefinition below build on them.
    LauncherTest() {
        bundle = root() / "Applications/Orvex.app";
        resources = bundle / "Contents/Resources";
        launcher = bundle / "Contents/Helpers/orvex-service";
        serviceHome = root() / "service-home";
        userHome = root() / "user-home";
        record = root() / "record";
        // Lies under the HOME of the definition, not under the one run() passes, so finding the
        // log here shows which home was used.
        serviceLog = serviceHome / "Library/Logs/Orvex/service.log";

        writeFile(bundle / "Contents/Info.plist",
                  PropertyList(PropertyList::Dictionary{{"CFBundleVersion", "7"}})
                      .serialize(PropertyList::Format::xml));
        // HOME, PATH and OVERRIDDEN also appear in run()'s environment with other values, so a
        // test can tell which side a variable came from.
        writeDefinition({
            {"EMRO_DURABLE_PORT", "4801"},
            {"HOME", serviceHome.string()},
            {"PATH", "/agent/path"},
            {"DEFINED", "from the definition"},
            {"OVERRIDDEN", "from the definition"},
            {"ORVEX_PROBE_RECORD", record.string()},
        });
        // Copies, not links: the launcher finds its bundle from its resolved executable.
        std::filesystem::create_directories(launcher.parent_path());
        // copy_file needs an existing target folder, and it carries the permissions over, so the
        // copy stays executable.
        std::filesystem::copy_file(ORVEX_LAUNCHER, launcher);
        std::filesystem::create_directories(resources / "node/bin");
        std::filesystem::copy_file(ORVEX_RUNTIME_PROBE, resources / "node/bin/node");
        // The content is never run: the probe only records this path as an argument.
        writeFile(resources / "service/server.mjs", "// the service\n");
        std::filesystem::create_directories(resources / "emro/bin");
    }

    const std::filesystem::path& root() const { return root_; }

    // Overwrites the definition as a whole. A test that expects a record must pass
    // ORVEX_PROBE_RECORD again, because without it the probe exits with 70 and writes nothing.
    void writeDefinition(const std::map<std::string, std::string>& environment,
                         const std::string& label = "com.quorlan.orvex.service") {
        const PropertyList definition = PropertyList::Dictionary{
            {"Label", label},
            {"EnvironmentVariables", PropertyList::fromStrings(environment)},
            {"BundleProgram", "Contents/Helpers/orvex-service"},
        };
        writeFile(bundle / "Contents/Library/LaunchAgents/com.quorlan.orvex.service.plist",
                  definition.serialize(PropertyList::Format::binary));
    }

    // Starts the launcher with a small known environment and umask 022, and waits for it.
    Outcome run(const std::filesystem::path& program, bool closeStandardDescriptors = false) {
        // These strings own the memory that envp points into, so they must stay unchanged until
        // the child has been started.
        const std::vector<std::string> environment = {
            "PATH=/usr/bin:/bin",
            "HOME=" + userHome.string(),
            "XDG_CONFIG_HOME=" + (root() / "config").string(),
            "INHERITED=from the parent",
            "OVERRIDDEN=from the parent",
            "EMRO_DURABLE_SOURCE=/from/the/parent",
        };
        std::vector<char*> envp;
        for (const auto& entry : environment) {
            envp.push_back(const_cast<char*>(entry.c_str()));
        }
        // execve finds the end of the list by this null pointer.
        envp.push_back(nullptr);
        std::string programPath = program.string();
        // The extra argument is there to be dropped: the first test compares the runtime's full
        // argument list, which does not contain it.
        char* argv[] = {programPath.data(), const_cast<char*>("--ignored"), nullptr};
        const auto errorCapture = root() / "launcher.stderr";

        // Strings and pointer arrays are built before the fork, which leaves the child nothing but
        // system calls until it becomes the launcher.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::umask(022);
            // With 0, 1 and 2 free, the next files opened in the launcher take those numbers,
            // since open returns the lowest free descriptor.
            if (closeStandardDescriptors) {
                ::close(STDIN_FILENO);
                ::close(STDOUT_FILENO);
                ::close(STDERR_FILENO);
            } else {
                // Serves as standard input and standard output alike, so only standard error is
                // captured for the test.
                const int input = ::open("/dev/null", O_RDONLY);
                const int error = ::open(errorCapture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                ::dup2(input, STDIN_FILENO);
                ::dup2(input, STDOUT_FILENO);
                ::dup2(error, STDERR_FILENO);
                ::close(input);
                ::close(error);
            }
            // Descriptors the test process inherited are not the launcher's concern.
            ::close_range(3, ~0U, 0);
            ::execve(programPath.c_str(), argv, envp.data());
            ::_exit(127);
        }
        int status = 0;
        Outcome result;
        // A failed execve shows as 127 and a death by signal leaves -1, so neither passes for
        // success.
        if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
            result.status = WEXITSTATUS(status);
        }
        // Read after the wait, when the child has finished writing.
        result.standardError = fileContent(errorCapture);
        return result;
    }

    // Must stay declared before root_: members are initialised in declaration order, and canonical
    // needs the directory to exist already.
    TemporaryDirectory directory;
    // The real path: the launcher finds its bundle from its resolved executable.
    std::filesystem::path root_ = std::filesystem::canonical(directory.path());
    std::filesystem::path bundle;
    std::filesystem::path resources;
    std::filesystem::path launcher;
    std::filesystem::path serviceHome;
    std::filesystem::path userHome;
    // Written by the probe alone, so its absence means the runtime did not run.
    std::filesystem::path record;
    std::filesystem::path serviceLog;
};

TEST_F(LauncherTest, TheRuntimeStartsWithTheProcessImageTheServiceExpects) {
    const auto result = run(launcher);
    ASSERT_EQ(result.status, 0) << result.standardError << fileContent(serviceLog);
    EXPECT_EQ(result.standardError, "");

    const auto image = Record::read(record);
    EXPECT_EQ(image.arguments, (std::vector<std::string>{
                                   (resources / "node/bin/node").string(), "--conditions=source",
                                   (resources / "service/server.mjs").string()}));
    EXPECT_EQ(image.workingDirectory, (resources / "service").string());
    // run() sets 022 before the start, so this value can't simply have been inherited.
    EXPECT_EQ(image.umask, "0077");
    EXPECT_EQ(image.descriptors,
              (std::map<int, std::string>{
                  {0, "/dev/null"}, {1, serviceLog.string()}, {2, serviceLog.string()}}));

    const auto& environment = image.environment;
    EXPECT_EQ(environment.at("HOME"), serviceHome.string());
    EXPECT_EQ(environment.at("EMRO_DURABLE_STATE"),
              (serviceHome / "Library/Application Support/Emro Durable App").string());
    EXPECT_EQ(environment.at("EMRO_DURABLE_SOURCE"), (resources / "emro").string());
    // Neither the definition's "/agent/path" nor the parent's "/usr/bin:/bin" is passed on: the
    // search path is built anew, with the bundle's folders first.
    EXPECT_EQ(environment.at("PATH"), (resources / "emro").string() + "/bin:" + resources.string() +
                                          "/node/bin:/usr/bin:/bin:/usr/sbin:/sbin");
    EXPECT_EQ(environment.at("EMRO_DURABLE_PORT"), "4801");
    EXPECT_EQ(environment.at("DEFINED"), "from the definition");
    // Where both sides define a variable the definition wins; one that only the parent has is
    // passed through.
    EXPECT_EQ(environment.at("OVERRIDDEN"), "from the definition");
    EXPECT_EQ(environment.at("INHERITED"), "from the parent");

    // The order is fixed because the probe flushes standard output before it writes to standard
    // error.
    EXPECT_EQ(fileContent(serviceLog), "probe stdout\nprobe stderr\n");
    EXPECT_EQ(permissions(serviceLog), 0600u);
    EXPECT_EQ(permissions(serviceLog.parent_path()), 0700u);
    EXPECT_FALSE(std::filesystem::exists(userHome)) << "only the defined home is used";
}

// The log is appended to, and the wider modes of the file and its folder are narrowed: 0644 to
// 0600 and 0755 to 0700.
TEST_F(LauncherTest, AnExistingLogKeepsItsContentAndBecomesTheUsersAlone) {
    writeFile(serviceLog, "an earlier run\n");
    // Set explicitly, because the mode given at creation is reduced by the test process's umask.
    std::filesystem::permissions(serviceLog, std::filesystem::perms(0644));
    std::filesystem::permissions(serviceLog.parent_path(), std::filesystem::perms(0755));

    ASSERT_EQ(run(launcher).status, 0);
    EXPECT_EQ(fileContent(serviceLog), "an earlier run\nprobe stdout\nprobe stderr\n");
    EXPECT_EQ(permissions(serviceLog), 0600u);
    EXPECT_EQ(permissions(serviceLog.parent_path()), 0700u);
}

TEST_F(LauncherTest, ALauncherStartedWithClosedStandardDescriptorsKeepsTheLogOnAllThree) {
    // Standard error is closed in this run, so the log is the one place that can explain a
    // failure.
    ASSERT_EQ(run(launcher, true).status, 0) << fileContent(serviceLog);
    const auto image = Record::read(record);
    EXPECT_EQ(image.descriptors,
              (std::map<int, std::string>{
                  {0, serviceLog.string()}, {1, serviceLog.string()}, {2, serviceLog.string()}}));
}

// The link's own folder is no bundle, so a working directory inside the bundle shows that the link
// was resolved.
TEST_F(LauncherTest, ALinkFromOutsideTheBundleStillFindsTheBundle) {
    std::filesystem::create_directories(root() / "bin");
    std::filesystem::create_symlink(launcher, root() / "bin/orvex-service");
    ASSERT_EQ(run(root() / "bin/orvex-service").status, 0);
    EXPECT_EQ(Record::read(record).workingDirectory, (resources / "service").string());
}

// Once standard error points at the log, failures are written there.
TEST_F(LauncherTest, FailuresAfterTheRedirectionLandInTheServiceLog) {
    struct Case {
        const char* name;
        std::filesystem::path removed;
    };
    // The order matters: nothing is put back between cases, so the second also runs without the
    // runtime. The message that names the runtime is therefore checked for the first case only.
    const Case cases[] = {
        {"missing runtime", resources / "node/bin/node"},
        {"missing service directory", resources / "service"},
    };
    for (const auto& [name, removed] : cases) {
        SCOPED_TRACE(name);
        // Starts each case with a fresh log, so that the line count below covers a single run.
        std::filesystem::remove_all(serviceLog);
        std::filesystem::remove_all(removed);

        const auto result = run(launcher);

        EXPECT_NE(result.status, 0);
        EXPECT_EQ(result.standardError, "");
        const auto log = fileContent(serviceLog);
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_NE(log.find("No such file or directory"), std::string::npos) << log;
        if (removed == resources / "node/bin/node") {
            EXPECT_NE(log.find("Cannot run the bundled runtime " + removed.string()),
                      std::string::npos)
                << log;
        }
        EXPECT_FALSE(std::filesystem::exists(record));
    }
}

// A log that cannot be opened does not keep the service from running: its output stays with
// the manager, which is told why first.
TEST_F(LauncherTest, AServiceLogThatCannotBeOpenedLeavesTheOutputWhereItWas) {
    struct Case {
        const char* name;
        // A function rather than a finished setup, so that it runs inside the loop, after the
        // previous case has been cleared away.
        std::function<void()> prepare;
        const char* reason;
    };
    const Case cases[] = {
        {"a folder where the log goes",
         [&] { std::filesystem::create_directories(serviceLog / "in-the-way"); }, "Is a directory"},
        {"a file where the log folder goes",
         [&] {
             // Creates the folders down to the log folder's parent, then puts a plain file where
             // the log folder belongs, so a path through it fails with "Not a directory".
             std::filesystem::create_directories(serviceLog.parent_path().parent_path());
             writeFile(serviceLog.parent_path(), "not a folder\n");
         },
         "Not a directory"},
    };
    for (const auto& [name, prepare, reason] : cases) {
        SCOPED_TRACE(name);
        // Removes the previous case's obstacle, and the old record with it, so that a record found
        // afterwards comes from this run.
        std::filesystem::remove_all(serviceHome);
        std::filesystem::remove_all(record);
        prepare();

        const auto result = run(launcher);

        EXPECT_EQ(result.status, 0) << result.standardError;
        ASSERT_TRUE(std::filesystem::exists(record)) << "the runtime ran";
        // The exact text also fixes the order: the launcher's reason comes before the runtime's
        // own output. The probe's standard output is missing because run() does not capture it.
        EXPECT_EQ(result.standardError, "orvex-service: Cannot write the service's log " +
                                            serviceLog.string() + ": " + reason +
                                            "; its output stays here.\nprobe stderr\n");
        EXPECT_EQ(Record::read(record).environment.at("DEFINED"), "from the definition");
    }
}

TEST_F(LauncherTest, FailuresBeforeTheRedirectionGoToStandardErrorAndCreateNoLog) {
    struct Case {
        const char* name;
        // Breaks one thing and returns the program to start.
        std::function<std::filesystem::path()> prepare;
        const char* expected;
    };
    // The changes to the definition stay in place from case to case, so the one outside any bundle
    // comes first and the removal last.
    const Case cases[] = {
        {"outside any bundle",
         [&] {
             std::filesystem::create_directories(root() / "bin");
             // A copy, because a link would lead back to the bundle.
             std::filesystem::copy_file(launcher, root() / "bin/orvex-service");
             return root() / "bin/orvex-service";
         },
         "The Orvex application bundle could not be located."},
        {"invalid definition",
         [&] {
             // The trailing space in the label is what makes this definition invalid.
             writeDefinition({{"EMRO_DURABLE_PORT", "4801"}, {"HOME", serviceHome.string()}},
                             "com.quorlan.orvex.service ");
             return launcher;
         },
         "The bundled service configuration is invalid."},
        {"missing definition",
         [&] {
             std::filesystem::remove(
                 bundle / "Contents/Library/LaunchAgents/com.quorlan.orvex.service.plist");
             return launcher;
         },
         "No such file or directory"},
    };
    for (const auto& [name, prepare, expected] : cases) {
        SCOPED_TRACE(name);
        const auto result = run(prepare());
        EXPECT_NE(result.status, 0);
        EXPECT_EQ(std::count(result.standardError.begin(), result.standardError.end(), '\n'), 1)
            << result.standardError;
        EXPECT_NE(result.standardError.find(expected), std::string::npos) << result.standardError;
        // No Library folder in either home means that not even the log's folder was created.
        EXPECT_FALSE(std::filesystem::exists(serviceHome / "Library"));
        EXPECT_FALSE(std::filesystem::exists(userHome / "Library"));
    }
}

// The launcher takes over from the legacy agent through the same preferences files the
// application reads.
TEST_F(LauncherTest, TheTakeoverCarriesTheLegacyStateIntoTheService) {
    // Without a HOME in the definition the parent's applies, which is the home that holds the
    // legacy agent below.
    writeDefinition({{"EMRO_DURABLE_PORT", "4789"}, {"ORVEX_PROBE_RECORD", record.string()}});
    writeFile(userHome / "Library/LaunchAgents/local.emro-durable-app.plist",
              PropertyList(PropertyList::Dictionary{
                               {"Label", "local.emro-durable-app"},
                               {"EnvironmentVariables",
                                PropertyList::fromStrings({{"EMRO_DURABLE_STATE", "/legacy/state"},
                                                           {"EMRO_DURABLE_PORT", "4000"}})}})
                  .serialize(PropertyList::Format::xml));

    ASSERT_EQ(run(launcher).status, 0);
    const auto environment = Record::read(record).environment;
    EXPECT_EQ(environment.at("HOME"), userHome.string());
    EXPECT_EQ(environment.at("EMRO_DURABLE_STATE"), "/legacy/state");
    // The legacy port 4000 loses to the definition's 4789; the state directory is carried over
    // because the definition has none.
    EXPECT_EQ(environment.at("EMRO_DURABLE_PORT"), "4789");
    // The folder follows the XDG_CONFIG_HOME that run() sets.
    const auto stored = PropertyList::readFile(root() / "config/orvex/com.quorlan.orvex.plist");
    ASSERT_NE(stored.find("serviceEnvironment"), nullptr);
    // Comparing the whole dictionary shows that the legacy port was not stored either.
    EXPECT_EQ(stored.find("serviceEnvironment")->stringDictionary(),
              (std::map<std::string, std::string>{{"EMRO_DURABLE_STATE", "/legacy/state"}}));
}

// The predecessor's definition as a file on disk, with a value of another type among
// its variables: the state directory it defines still reaches the service and the
// preferences, and the application keeps the definition, which it cannot read in full.
TEST_F(LauncherTest, ALegacyDefinitionWithABooleanAmongItsVariablesStillCarriesItsState) {
    writeDefinition({{"EMRO_DURABLE_PORT", "4789"}, {"ORVEX_PROBE_RECORD", record.string()}});
    const auto legacyPlist = userHome / "Library/LaunchAgents/local.emro-durable-app.plist";
    const std::string legacy = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>Label</key>
	<string>local.emro-durable-app</string>
	<key>ProgramArguments</key>
	<array>
		<string>/usr/bin/node</string>
	</array>
	<key>EnvironmentVariables</key>
	<dict>
		<key>EMRO_DURABLE_PORT</key>
		<string>4789</string>
		<key>EMRO_DURABLE_STATE</key>
		<string>/legacy/state</string>
		<key>EMRO_VERBOSE</key>
		<true/>
	</dict>
</dict>
</plist>
)";
    writeFile(legacyPlist, legacy);

    ASSERT_EQ(run(launcher).status, 0);
    const auto environment = Record::read(record).environment;
    EXPECT_EQ(environment.at("EMRO_DURABLE_STATE"), "/legacy/state");
    EXPECT_EQ(environment.at("EMRO_DURABLE_PORT"), "4789");
    // The boolean is left out rather than turned into text.
    EXPECT_FALSE(environment.contains("EMRO_VERBOSE"));
    const auto stored = PropertyList::readFile(root() / "config/orvex/com.quorlan.orvex.plist");
    ASSERT_NE(stored.find("serviceEnvironment"), nullptr);
    EXPECT_EQ(stored.find("serviceEnvironment")->stringDictionary(),
              (std::map<std::string, std::string>{{"EMRO_DURABLE_STATE", "/legacy/state"}}));

    // What the application decides once its service answers, from the same files.
    FilePreferences preferences(root() / "config/orvex");
    EXPECT_EQ(ServiceConfiguration::reasonToKeepLegacyDefinition(preferences, legacyPlist),
              "Orvex cannot read it in full: The agent definition's \"EnvironmentVariables\" is "
              "not a dictionary of strings.");
    // The legacy file is still there, byte for byte, after the takeover.
    EXPECT_EQ(fileContent(legacyPlist), legacy);
}

}  // namespace
}  // namespace orvex
