/*
 * Checks how the text launchctl prints about a loaded job is judged against a bundle: unloaded,
 * current or stale. The fixture lays out two bundles alike in port and version, a link to the
 * first, and a table of process paths; classify fills the directories into a text and passes it,
 * with a lookup into that table, to ServiceConfiguration::bundledServiceState. Most of the rules
 * are rows of one table, and further tests cover a bundle named through a link and a damaged
 * Info.plist. The last test checks the lookup of real process paths.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "config/ConfigFixtures.h"
#include "core/config/ServiceConfiguration.h"
#include "platform/linux/posix/ProcessPaths.h"

namespace orvex {
namespace {

using testing::agentDefinition;
using testing::makeBundle;
using testing::TemporaryDirectory;
using State = BundledServiceState;

// Text in the shape launchctl prints a job; {B} stands for the bundle's directory.
constexpr const char* currentJob = R"(gui/1000/com.quorlan.orvex.service = {
	active count = 1
	path = {B}/Contents/Library/LaunchAgents/com.quorlan.orvex.service.plist
	type = LaunchAgent
	state = running

	program identifier = Contents/Helpers/orvex-service (mode: 2)
	parent bundle version = 42

	environment = {
		path = /elsewhere/Contents/Library/LaunchAgents/com.quorlan.orvex.service.plist
		program = /usr/bin/true
		pid = 102
	}
}
)";

// Continues behind the inserted value, so a value that contains the placeholder is not replaced
// again: turning "version = 42" into "version = 42.1" would otherwise never end. The placeholder
// must not be empty.
std::string replaceAll(std::string text, std::string_view placeholder, const std::string& value) {
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
    return text;
}

class LoadedJobClassificationTest : public ::testing::Test {
  protected:
    LoadedJobClassificationTest() {
        // Canonical, so that the paths written into the job texts hold no link except where a test
        // puts one in.
        root = std::filesystem::canonical(directory.path());
        bundle = makeBundle(root / "Applications/Orvex.app",
                            agentDefinition({{"EMRO_DURABLE_PORT", "4789"}}), "42");
        // Same port and same version as the first bundle, which leaves the location as the
        // difference the tests rely on.
        other = makeBundle(root / "Downloads/Orvex.app",
                           agentDefinition({{"EMRO_DURABLE_PORT", "4789"}}), "42");
        std::filesystem::create_directory_symlink(bundle, root / "Link.app");
        // Paths the lookup reports by pid: 100 and 101 are the launcher and the runtime of the
        // bundle, 102 is a foreign program, 103 has a relative path, and 104 is the runtime again,
        // spelled through the link and a "..", so it matches only once resolved.
        processes = {
            {100, (bundle / "Contents/Helpers/orvex-service").string()},
            {101, (bundle / "Contents/Resources/node/bin/node").string()},
            {102, "/usr/bin/true"},
            {103, "Contents/Resources/node/bin/node"},
            {104, (root / "Link.app/Contents/Helpers/../Resources/node/bin/node").string()},
        };
    }

    // The placeholders stand for the fixture's directories whatever bundle is passed as which; a
    // test can therefore describe a job by its real path and judge it against the link.
    State classify(int status, const std::string& text, const std::filesystem::path& which) const {
        auto expanded = replaceAll(text, "{B}", bundle.string());
        expanded = replaceAll(expanded, "{O}", other.string());
        expanded = replaceAll(expanded, "{LINK}", (root / "Link.app").string());
        return ServiceConfiguration::bundledServiceState(
            status, expanded, which, [this](std::int32_t pid) -> std::optional<std::string> {
                const auto found = processes.find(pid);
                // A pid missing from the table, such as 999, is reported as a process whose path
                // is unknown.
                if (found == processes.end()) {
                    return std::nullopt;
                }
                return found->second;
            });
    }

    TemporaryDirectory directory;
    std::filesystem::path root;
    std::filesystem::path bundle;
    std::filesystem::path other;
    std::map<std::int32_t, std::string> processes;
};

// One row of the table below; text may hold the placeholders that classify expands.
struct Case {
    const char* name;
    int status;
    std::string text;
    State expected;
};

TEST_F(LoadedJobClassificationTest, EvidenceDecidesBetweenCurrentAndStale) {
    // Its environment block carries a foreign path, program and pid 102 one level deeper. Were
    // nested fields read, this job would not come out as current.
    const std::string job = currentJob;
    // Ends with a line feed so that a row can append the next field directly; the row on trimming
    // cuts that line feed off again to put spaces before it.
    const std::string path =
        "path = {B}/Contents/Library/LaunchAgents/com.quorlan.orvex.service.plist\n";
    // A status other than 0 means unloaded, whatever the text says. With status 0 a job needs
    // evidence for this bundle and none against it, so a text without usable fields is stale. A
    // field that "adds nothing" shows it in one of two ways: alone it leaves the result stale, and
    // after the complete job it leaves it current. The pid 4294967397 is 2^32 + 101; cut to 32
    // bits it would become 101, the runtime, and wrongly count as current.
    const Case cases[] = {
        {"failed launchctl, whatever it printed", 1, job, State::unloaded},
        {"failed launchctl with a negative status", -1, "", State::unloaded},
        {"empty text", 0, "", State::stale},
        {"fields only at depth 2", 0, "x = {\n\tenv = {\n\t\t" + path + "\t}\n}\n", State::stale},
        {"this bundle's job", 0, job, State::current},
        {"another version of this bundle", 0, replaceAll(job, "version = 42", "version = 43"),
         State::stale},
        // An upgrade in place: everything names this bundle and its runtime runs, but the job
        // was loaded from the version installed before.
        {"an earlier version running from this very bundle", 0,
         path + "program = {B}/Contents/Helpers/orvex-service\n"
                "program identifier = Contents/Helpers/orvex-service (mode: 2)\n"
                "parent bundle version = 41\nbundle path = {B}\npid = 101\n",
         State::stale},
        {"a version that only begins like this one", 0,
         replaceAll(job, "version = 42", "version = 42.1"), State::stale},
        {"a copy in another folder", 0, replaceAll(job, "{B}", "{O}"), State::stale},
        {"only the relative program identifier", 0,
         "program identifier = Contents/Helpers/orvex-service (mode: 2)\n", State::stale},
        {"only another relative program identifier", 0,
         "program identifier = Contents/MacOS/Orvex (mode: 2)\n", State::stale},
        {"a relative program", 0, path + "program = Contents/Helpers/orvex-service\n",
         State::stale},
        {"the absolute program", 0, "program = {B}/Contents/Helpers/orvex-service\n",
         State::current},
        {"the program of the other copy", 0, "program = {O}/Contents/Helpers/orvex-service\n",
         State::stale},
        {"the program gives the root for the identifier", 0,
         "program = {B}/Contents/Helpers/orvex-service\n"
         "program identifier = Contents/Helpers/orvex-service (mode: 2)\n",
         State::current},
        {"the root from the path settles the identifier", 0,
         path + "program identifier = Contents/MacOS/other (mode: 2)\n", State::stale},
        {"an absolute program identifier", 0,
         "program identifier = {B}/Contents/Helpers/orvex-service\n", State::current},
        {"pid 0 adds nothing", 0, job + "pid = 0\n", State::current},
        {"a negative pid adds nothing", 0, "pid = -5\n", State::stale},
        {"an unparsable pid adds nothing", 0, job + "\tpid = 12x\n", State::current},
        {"a pid beyond 32 bits adds nothing", 0, "pid = 4294967397\n", State::stale},
        {"the pid of the launcher", 0, "pid = 100\n", State::current},
        {"the pid of the runtime", 0, "pid = +101\n", State::current},
        {"the runtime reached through a link", 0, "pid = 104\n", State::current},
        {"the pid of another program", 0, job + "pid = 102\n", State::stale},
        {"a relative process path adds nothing", 0, job + "pid = 103\n", State::current},
        {"an unknown process adds nothing", 0, job + "pid = 999\n", State::current},
        {"the later of two pids counts", 0, job + "pid = 102\npid = 101\n", State::current},
        {"the later of two pids counts, other way", 0, job + "pid = 101\npid = 102\n",
         State::stale},
        {"a path through the link", 0, replaceAll(job, "{B}", "{LINK}"), State::current},
        {"a quoted path", 0,
         "path = \"{B}/Contents/Library/LaunchAgents/com.quorlan.orvex.service.plist\"\n",
         State::current},
        {"a bundle path without .app blocks the bundle field", 0,
         "bundle path = {B}/Contents\nbundle = {B}\n", State::stale},
        {"the bundle field", 0, "bundle = {B}\n", State::current},
        {"a bundle path of the other copy", 0, path + "bundle path = {O}\n", State::stale},
        {"a line with two separators is ignored", 0, "path = {O} = x\nbundle = {B}\n",
         State::current},
        {"unbalanced text is still read", 0, "}\n}\n}\n" + path, State::current},
        {"trimmed of tabs and Unicode spaces", 0,
         "\t\u00a0\u2003" + path.substr(0, path.size() - 1) + " \u3000\n", State::current},
        {"a path that is not a definition adds nothing", 0, "path = {B}/Contents/Info.plist\n",
         State::stale},
    };
    for (const auto& [name, status, text, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(classify(status, text, bundle), expected);
    }
}

TEST_F(LoadedJobClassificationTest, ABundleReachedThroughALinkMatchesItsTarget) {
    // Here the bundle argument is the link while the text names the real directory, so the
    // argument has to be resolved too.
    EXPECT_EQ(classify(0, currentJob, root / "Link.app"), State::current);
    EXPECT_EQ(classify(0, "pid = 101\n", root / "Link.app"), State::current);
}

TEST_F(LoadedJobClassificationTest, AnUnreadableInfoPlistAddsNoVersionEvidence) {
    const std::string versionOnly = "parent bundle version = 42\n";
    // A matching version is enough by itself when nothing else in the text speaks against the
    // bundle.
    EXPECT_EQ(classify(0, versionOnly, bundle), State::current);
    // Without a readable version in the bundle the same line has nothing to match, and a text with
    // no evidence is stale.
    std::filesystem::remove(bundle / "Contents/Info.plist");
    EXPECT_EQ(classify(0, versionOnly, bundle), State::stale);
    testing::writeFile(bundle / "Contents/Info.plist", "garbage");
    EXPECT_EQ(classify(0, versionOnly, bundle), State::stale);
}

TEST(ProcessExecutablePathTest, ReportsRunningProcessesOnly) {
    const auto own = processExecutablePath(::getpid());
    ASSERT_TRUE(own.has_value());
    // The path is expected exactly as the kernel's link gives it, with no further resolving.
    EXPECT_EQ(*own, std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_FALSE(processExecutablePath(0).has_value());
    EXPECT_FALSE(processExecutablePath(-1).has_value());
    // Far above the highest pid Linux hands out, so no running process can have it.
    EXPECT_FALSE(processExecutablePath(0x7ffffffe).has_value());
}

}  // namespace
}  // namespace orvex
