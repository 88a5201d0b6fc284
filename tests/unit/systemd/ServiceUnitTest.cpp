/*
 * Turns launchd-style job dictionaries into systemd service units and checks them as fields, as
 * written text and as refusals. A dictionary goes through AgentDefinition::read, then with a
 * JobOrigin and UnitDefaults into ServiceUnit::fromDefinition; the unit carries a resolved job,
 * and text() writes it out. Expected texts pin the escaping, which differs between command words,
 * path directives and the quoted X-Orvex-Job section. A definition that can't be carried over
 * exactly must end in an Error, not in a unit with a changed value.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "core/config/AgentDefinition.h"
#include "core/config/PropertyList.h"
#include "core/runtime/Error.h"
#include "platform/linux/systemd/ServiceUnit.h"
#include "platform/linux/systemd/SystemdError.h"

namespace orvex {
namespace {

// A job found inside a bundle. The second and third values are the bundle path and version; the
// path is what a BundleProgram is joined to, so "Contents/Helpers/orvex-service" becomes
// "/opt/Orvex.app/Contents/Helpers/orvex-service".
const JobOrigin bundleOrigin{
    "/opt/Orvex.app/Contents/Library/LaunchAgents/com.quorlan.orvex.service.plist",
    "/opt/Orvex.app", "7"};
// A job outside a bundle: without a bundle path a BundleProgram has nothing to be joined to and is
// refused.
const JobOrigin plainOrigin{"/home/u/Library/LaunchAgents/local.job.plist", std::nullopt,
                            std::nullopt};
// The log directory serves jobs that name no output file, which then log to "<label>.log" in it.
// The second value is the search path for bare program names; "/nowhere" keeps lookups from
// depending on the machine's own PATH.
const UnitDefaults defaults{"/home/u/Library/Logs/Orvex", "/nowhere"};

// Reading can throw as well as fromDefinition, so tests that expect a refusal make this call
// inside their try block or EXPECT_THROW.
AgentDefinition definition(PropertyList::Dictionary entries) {
    return AgentDefinition::read(PropertyList(std::move(entries)));
}

// Section name and key of every directive line, in order: what the manager would read.
std::vector<std::string> directives(const std::string& text) {
    std::vector<std::string> keys;
    std::string section;
    std::size_t start = 0;
    while (start < text.size()) {
        // On a last line without a line break this is npos; the length end - start is then larger
        // than what is left, and substr stops at the end of the text.
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        if (line.empty()) {
            continue;
        }
        // The header keeps its brackets and becomes the prefix of the keys below it, giving
        // entries such as "[Unit]Description".
        if (line.front() == '[') {
            section = line;
            continue;
        }
        // Cut at the first '=', so a value may hold more of them. A line without '=' is kept
        // whole, so a piece of a value that spilled onto its own line shows up as an extra entry.
        keys.push_back(section + line.substr(0, line.find('=')));
    }
    return keys;
}

// Compares a whole unit, so a new, missing or moved directive fails here even if no other test
// looks at it.
TEST(ServiceUnit, TheBundledAgentRunsItsLauncherKeptAliveWithItsOriginRecorded) {
    const ServiceUnit unit = ServiceUnit::fromDefinition(
        definition(
            {{"Label", "com.quorlan.orvex.service"},
             {"BundleProgram", "Contents/Helpers/orvex-service"},
             {"EnvironmentVariables", PropertyList::Dictionary{{"EMRO_DURABLE_PORT", "4790"}}},
             {"KeepAlive", true},
             {"RunAtLoad", true}}),
        bundleOrigin, defaults);

    // The suffix is added even though the label already ends in ".service"; the name is not
    // shortened to a single one.
    EXPECT_EQ(unit.name, "com.quorlan.orvex.service.service");
    // The '@' makes systemd take the second word as argv[0], which is why the path stands there
    // twice. KeepAlive gives Restart=always together with RestartSec, and no RemainAfterExit. Both
    // output streams share the default log file, since the definition names neither.
    EXPECT_EQ(unit.text(), R"([Unit]
Description=Orvex background service
StartLimitIntervalSec=60s
StartLimitBurst=5
ConditionFileIsExecutable=/opt/Orvex.app/Contents/Helpers/orvex-service

[Service]
Type=exec
ExecStart=@"/opt/Orvex.app/Contents/Helpers/orvex-service" "/opt/Orvex.app/Contents/Helpers/orvex-service"
Environment="EMRO_DURABLE_PORT=4790"
StandardOutput=append:/home/u/Library/Logs/Orvex/com.quorlan.orvex.service.log
StandardError=append:/home/u/Library/Logs/Orvex/com.quorlan.orvex.service.log
Restart=always
RestartSec=2s
TimeoutStopSec=10s

[Install]
WantedBy=default.target

[X-Orvex-Job]
Label="com.quorlan.orvex.service"
DefinitionPath="/opt/Orvex.app/Contents/Library/LaunchAgents/com.quorlan.orvex.service.plist"
BundlePath="/opt/Orvex.app"
BundleVersion="7"
ProgramIdentifier="Contents/Helpers/orvex-service"
Program="/opt/Orvex.app/Contents/Helpers/orvex-service"
Argument="/opt/Orvex.app/Contents/Helpers/orvex-service"
Environment="EMRO_DURABLE_PORT=4790"
StandardOutPath="/home/u/Library/Logs/Orvex/com.quorlan.orvex.service.log"
StandardErrorPath="/home/u/Library/Logs/Orvex/com.quorlan.orvex.service.log"
)");
}

// The file to run and argv[0] are resolved separately: Program, when given, decides the file, and
// ProgramArguments stay as written, even when argv[0] is a bare name found on the search path.
TEST(ServiceUnit, ProgramArgumentsGiveArgvZeroAndTheProgramIsFoundByAbsolutePath) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // directory.
    const auto directory =
        std::filesystem::temp_directory_path() / ("orvex-unit-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    const auto tool = directory / "tool";
    // The stream is a temporary, closed and flushed at the end of this statement, before the mode
    // is changed. Mode 0755 then makes the file an executable that the lookup can find.
    std::ofstream(tool) << "#!/bin/sh\n";
    ::chmod(tool.c_str(), 0755);
    // The directory stands between a relative entry and one without the tool, so the lookup has to
    // get past the first entry and still return an absolute path.
    const UnitDefaults searching{defaults.logDirectory, "relative:" + directory.string() + ":/x"};

    // The keys lack a Label, which the loop adds; program is the file to run and arguments is the
    // full argv, with argv[0] first.
    struct Case {
        PropertyList::Dictionary keys;
        std::string program;
        std::vector<std::string> arguments;
    };
    // With Program alone, argv is filled with that path. With Program "/usr/bin/env" and arguments
    // "name", "-i", the file is still env but it sees "name" as argv[0]. Without Program, the
    // first argument names the file: "/bin/sh" is taken as it is, "tool" is searched for.
    const Case cases[] = {
        {{{"Program", "/usr/bin/env"}}, "/usr/bin/env", {"/usr/bin/env"}},
        {{{"Program", "/usr/bin/env"}, {"ProgramArguments", PropertyList::Array{"name", "-i"}}},
         "/usr/bin/env",
         {"name", "-i"}},
        {{{"ProgramArguments", PropertyList::Array{"/bin/sh", "-c", "true"}}},
         "/bin/sh",
         {"/bin/sh", "-c", "true"}},
        {{{"ProgramArguments", PropertyList::Array{"tool", "x"}}}, tool.string(), {"tool", "x"}},
    };
    for (const Case& c : cases) {
        PropertyList::Dictionary keys = c.keys;
        keys.emplace("Label", "local.job");
        const ServiceUnit unit =
            ServiceUnit::fromDefinition(definition(keys), plainOrigin, searching);
        EXPECT_EQ(unit.job.program, c.program);
        EXPECT_EQ(unit.job.arguments, c.arguments);
        // The identifier holds the relative path of a BundleProgram, which none of these cases
        // has.
        EXPECT_EQ(unit.job.programIdentifier, std::nullopt);
    }
    std::filesystem::remove_all(directory);
}

// Covers values systemd would read differently from what the definition says, or that have no
// certain meaning, such as a relative path without a known base.
TEST(ServiceUnit, DefinitionsThatCannotBeRunExactlyAreRefused) {
    using Code = SystemdErrorCode;
    // The origin is part of the case because a BundleProgram is judged against the bundle: it is
    // refused without one, and also when it climbs out with ".." or is absolute.
    struct Case {
        const char* what;
        PropertyList::Dictionary keys;
        JobOrigin origin;
        Code code;
    };
    // A valid command for the cases about other keys, so that the key under test is the one reason
    // for the refusal.
    const PropertyList::Array sh{"/bin/sh"};
    // The NUL case gives the length 3 explicitly, since a string built from the bare literal would
    // end after "a". The names and paths with a line break would otherwise begin a directive of
    // their own on the next line.
    const Case cases[] = {
        {"relative Program", {{"Program", "bin/tool"}}, plainOrigin, Code::invalidDefinition},
        {"program name not on the search path",
         {{"ProgramArguments", PropertyList::Array{"no-such-tool"}}},
         plainOrigin,
         Code::invalidDefinition},
        {"relative program with a slash",
         {{"ProgramArguments", PropertyList::Array{"./tool"}}},
         plainOrigin,
         Code::invalidDefinition},
        {"unnormalised Program",
         {{"Program", "/usr/../bin/sh"}},
         plainOrigin,
         Code::invalidDefinition},
        {"BundleProgram outside a bundle",
         {{"BundleProgram", "Contents/Helpers/x"}},
         plainOrigin,
         Code::invalidDefinition},
        {"BundleProgram leaving the bundle",
         {{"BundleProgram", "../../bin/sh"}},
         bundleOrigin,
         Code::invalidDefinition},
        {"absolute BundleProgram",
         {{"BundleProgram", "/bin/sh"}},
         bundleOrigin,
         Code::invalidDefinition},
        {"NUL in an argument",
         {{"ProgramArguments", PropertyList::Array{"/bin/sh", std::string("a\0b", 3)}}},
         plainOrigin,
         Code::invalidDefinition},
        {"environment name with a space",
         {{"ProgramArguments", sh},
          {"EnvironmentVariables", PropertyList::Dictionary{{"A B", "x"}}}},
         plainOrigin,
         Code::invalidDefinition},
        {"environment name with a line break",
         {{"ProgramArguments", sh},
          {"EnvironmentVariables", PropertyList::Dictionary{{"A\nExecStartPre", "x"}}}},
         plainOrigin,
         Code::invalidDefinition},
        {"relative WorkingDirectory",
         {{"ProgramArguments", sh}, {"WorkingDirectory", "tmp"}},
         plainOrigin,
         Code::invalidDefinition},
        {"WorkingDirectory with a line break",
         {{"ProgramArguments", sh}, {"WorkingDirectory", "/tmp\nExecStartPre=/bin/evil"}},
         plainOrigin,
         Code::invalidDefinition},
        {"relative StandardOutPath",
         {{"ProgramArguments", sh}, {"StandardOutPath", "out.log"}},
         plainOrigin,
         Code::invalidDefinition},
        {"StandardErrorPath ending in a backslash",
         {{"ProgramArguments", sh}, {"StandardErrorPath", "/tmp/err\\"}},
         plainOrigin,
         Code::invalidDefinition},
    };
    for (const Case& c : cases) {
        PropertyList::Dictionary keys = c.keys;
        keys.emplace("Label", "local.job");
        try {
            // The unit is dropped: coming back from this call at all means the definition was
            // accepted. ADD_FAILURE doesn't end the test, so the remaining cases still run.
            ServiceUnit::fromDefinition(definition(keys), c.origin, defaults);
            ADD_FAILURE() << "accepted: " << c.what;
        } catch (const Error& error) {
            // Domain and code are both compared, so an Error thrown for some unrelated reason
            // doesn't pass as the expected refusal.
            EXPECT_TRUE(error.is(systemdDomain, static_cast<std::int64_t>(c.code)))
                << c.what << ": " << error.description();
        }
    }
    // Kept out of the table because the loop supplies its own valid label, and because a bad label
    // has its own code, invalidLabel.
    try {
        ServiceUnit::fromDefinition(
            definition({{"Label", "bad label\n[Service]"}, {"ProgramArguments", sh}}), plainOrigin,
            defaults);
        ADD_FAILURE() << "accepted a label with a line break";
    } catch (const Error& error) {
        EXPECT_TRUE(error.is(systemdDomain, static_cast<std::int64_t>(Code::invalidLabel)));
    }
}

// The program's path is the first word of ExecStart and follows stricter rules than the arguments:
// a quote or backslash is escaped in an argument but can't be carried in this word.
TEST(ServiceUnit, AProgramPathIsWrittenAsTheManagerReadsItOrRefusedWithTheReason) {
    struct Case {
        std::string path;
        // The ExecStart line, or nothing when the definition is refused.
        std::optional<std::string> execStart;
    };
    // A percent sign begins a specifier in both words, so "/opt/100%/prog" is written with "%%"
    // twice. A space needs no escape, as the words are quoted.
    const Case cases[] = {
        // No variables in the program's path: '$' stays single there, doubled in argv[0].
        {"/opt/a$HOME/prog", R"(ExecStart=@"/opt/a$HOME/prog" "/opt/a$$HOME/prog")"},
        {"/opt/my apps/prog", R"(ExecStart=@"/opt/my apps/prog" "/opt/my apps/prog")"},
        {"/opt/100%/prog", R"(ExecStart=@"/opt/100%%/prog" "/opt/100%%/prog")"},
        {"/opt/it's/prog", std::nullopt},
        {"/opt/\"q\"/prog", std::nullopt},
        {"/opt/back\\slash/prog", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The path is the sole argument, so it is both the program and argv[0], and one line shows
        // both ways of writing it.
        const auto keys = PropertyList::Dictionary{
            {"Label", "local.job"}, {"ProgramArguments", PropertyList::Array{c.path}}};
        if (c.execStart) {
            const std::string text =
                ServiceUnit::fromDefinition(definition(keys), plainOrigin, defaults).text();
            // The line break in the searched text proves that nothing follows argv[0] on the line.
            EXPECT_NE(text.find(*c.execStart + "\n"), std::string::npos) << text;
            continue;
        }
        try {
            ServiceUnit::fromDefinition(definition(keys), plainOrigin, defaults);
            ADD_FAILURE() << "accepted";
        } catch (const Error& error) {
            EXPECT_TRUE(error.is(systemdDomain,
                                 static_cast<std::int64_t>(SystemdErrorCode::invalidDefinition)));
            // Other refusals share the code invalidDefinition, so the message is what proves that
            // this path was turned down for its characters.
            EXPECT_NE(error.message().find("holds a quote or a backslash"), std::string::npos)
                << error.message();
        }
    }
}

// Restart and RemainAfterExit are two sides of one choice: a job that isn't restarted stays active
// after it ends, one that may be restarted doesn't.
TEST(ServiceUnit, KeepAliveDecidesRestartsAndWhetherAFinishedJobStaysLoaded) {
    // An empty keepAlive leaves the key out of the definition altogether, which must come out the
    // same as an explicit false.
    struct Case {
        std::optional<PropertyList> keepAlive;
        ServiceUnit::Restart restart;
    };
    using Restart = ServiceUnit::Restart;
    // SuccessfulExit names the exit that leads to a restart: false restarts after failures, true
    // after successes. Crashed true restarts after abnormal ends, while Crashed false asks for no
    // restart. NetworkState has no counterpart among these restart rules and counts as a plain
    // true.
    const Case cases[] = {
        {std::nullopt, Restart::no},
        {PropertyList(false), Restart::no},
        {PropertyList(true), Restart::always},
        {PropertyList(PropertyList::Dictionary{{"SuccessfulExit", false}}), Restart::onFailure},
        {PropertyList(PropertyList::Dictionary{{"SuccessfulExit", true}}), Restart::onSuccess},
        {PropertyList(PropertyList::Dictionary{{"Crashed", true}}), Restart::onAbnormal},
        {PropertyList(PropertyList::Dictionary{{"Crashed", false}}), Restart::no},
        {PropertyList(PropertyList::Dictionary{{"NetworkState", true}}), Restart::always},
    };
    for (const Case& c : cases) {
        PropertyList::Dictionary keys{{"Label", "local.job"},
                                      {"ProgramArguments", PropertyList::Array{"/bin/true"}}};
        if (c.keepAlive) {
            keys.emplace("KeepAlive", *c.keepAlive);
        }
        const ServiceUnit unit =
            ServiceUnit::fromDefinition(definition(keys), plainOrigin, defaults);
        EXPECT_EQ(unit.restart, c.restart);
        EXPECT_EQ(unit.remainAfterExit, c.restart == Restart::no);
        const std::string text = unit.text();
        // Comparing two truth values checks both directions: the directive must be there when it
        // applies and absent when it doesn't.
        EXPECT_EQ(text.find("RestartSec=") != std::string::npos, c.restart != Restart::no);
        EXPECT_EQ(text.find("RemainAfterExit=yes") != std::string::npos, c.restart == Restart::no);
    }
}

// Text that looks like unit syntax has to remain data in whatever directive carries it, and
// reading the written unit must give back the same job.
TEST(ServiceUnit, HostileValuesStayInsideTheirOwnDirectiveAndRoundTrip) {
    // One value with a quote, line breaks, a section header, a directive, a specifier, a variable
    // and a final backslash, which would escape the closing quote if left single.
    const std::string hostile = "x\"\n[Service]\nExecStartPre=/bin/evil %h $HOME \\";
    // The value goes into the places that can escape a line break: an argument, an environment
    // value and the origin's fields. The two paths can't hold one, so they get quotes, spaces, '$'
    // and '%' instead. The lone ";" and the empty argument test words that are easily lost or
    // misread.
    const ServiceUnit unit = ServiceUnit::fromDefinition(
        definition({{"Label", "local.job"},
                    {"ProgramArguments", PropertyList::Array{"/bin/sh", hostile, ";", ""}},
                    {"EnvironmentVariables", PropertyList::Dictionary{{"HOSTILE", hostile}}},
                    {"WorkingDirectory", "/tmp/dir with \"quotes\" and %percent"},
                    {"StandardOutPath", "/tmp/out $HOME %h.log"}}),
        JobOrigin{"/home/u/Library/LaunchAgents/" + hostile, "/opt/" + hostile + ".app", hostile},
        defaults);
    const std::string text = unit.text();

    // An escaped value adds no entry, so ExecStartPre must not appear. Argument stands four times,
    // once for each argv element including the empty one. StandardErrorPath comes from the default
    // log file, and RestartSec is missing because the job isn't restarted.
    const std::vector<std::string> expected = {
        "[Unit]Description",
        "[Unit]StartLimitIntervalSec",
        "[Unit]StartLimitBurst",
        "[Unit]ConditionFileIsExecutable",
        "[Service]Type",
        "[Service]ExecStart",
        "[Service]Environment",
        "[Service]WorkingDirectory",
        "[Service]StandardOutput",
        "[Service]StandardError",
        "[Service]Restart",
        "[Service]RemainAfterExit",
        "[Service]TimeoutStopSec",
        "[Install]WantedBy",
        "[X-Orvex-Job]Label",
        "[X-Orvex-Job]DefinitionPath",
        "[X-Orvex-Job]BundlePath",
        "[X-Orvex-Job]BundleVersion",
        "[X-Orvex-Job]Program",
        "[X-Orvex-Job]Argument",
        "[X-Orvex-Job]Argument",
        "[X-Orvex-Job]Argument",
        "[X-Orvex-Job]Argument",
        "[X-Orvex-Job]Environment",
        "[X-Orvex-Job]WorkingDirectory",
        "[X-Orvex-Job]StandardOutPath",
        "[X-Orvex-Job]StandardErrorPath",
    };
    EXPECT_EQ(directives(text), expected) << text;
    // The line break becomes the two characters "\n", "%h" becomes "%%h", "$HOME" becomes "$$HOME"
    // and the final backslash is doubled. The quotes around ";" keep systemd from taking it as a
    // separator between commands.
    EXPECT_NE(
        text.find(
            R"(ExecStart=@"/bin/sh" "/bin/sh" "x\"\n[Service]\nExecStartPre=/bin/evil %%h $$HOME \\" ";" "")"),
        std::string::npos)
        << text;
    // A path directive is written without quoting, so quotes and spaces stand as they are and just
    // the percent sign is doubled.
    EXPECT_NE(text.find("WorkingDirectory=/tmp/dir with \"quotes\" and %%percent\n"),
              std::string::npos);
    // Variables aren't expanded in this directive, so a doubled '$' would end up in the file name;
    // "%h" still needs its escape.
    EXPECT_NE(text.find("StandardOutput=append:/tmp/out $HOME %%h.log\n"), std::string::npos);
    // The X-Orvex-Job section alone has to be enough to rebuild the job, since the directives
    // systemd reads are escaped differently.
    EXPECT_EQ(ResolvedJob::fromUnitFile(text), unit.job);
}

// Program and argv[0] name different files here, so a condition built from the arguments would
// test the wrong one.
TEST(ServiceUnit, TheStartIsConditionalOnTheProgramItRunsNotOnItsArguments) {
    const ServiceUnit unit = ServiceUnit::fromDefinition(
        definition({{"Label", "local.job"},
                    {"Program", "/opt/my %h app/tool"},
                    {"ProgramArguments", PropertyList::Array{"/usr/bin/other", "x"}}}),
        plainOrigin, defaults);
    const std::string text = unit.text();
    EXPECT_NE(text.find("[Unit]\n"), std::string::npos);
    // A missing condition makes the first find return npos, the largest value, so this one
    // comparison covers both presence and position. Standing before "[Service]" puts the line in
    // the [Unit] section, where systemd looks for conditions.
    EXPECT_LT(text.find("\nConditionFileIsExecutable=/opt/my %%h app/tool\n"),
              text.find("[Service]"))
        << text;
    EXPECT_EQ(text.find("ConditionFileIsExecutable=/usr/bin/other"), std::string::npos);
}

// A value of the wrong type is not converted: the number 1 is no boolean for RunAtLoad, and the
// string "yes" is none for KeepAlive.
TEST(AgentDefinition, KeysOfTheWrongTypeAreRefused) {
    // The first case has no Label and the third names no program; the others each hold one value
    // of the wrong type, some of them nested inside an array or dictionary.
    const PropertyList::Dictionary cases[] = {
        {{"ProgramArguments", PropertyList::Array{"/bin/true"}}},
        {{"Label", 5}, {"Program", "/bin/true"}},
        {{"Label", "x"}},
        {{"Label", "x"}, {"Program", 1}},
        {{"Label", "x"}, {"ProgramArguments", "/bin/true"}},
        {{"Label", "x"}, {"ProgramArguments", PropertyList::Array{"/bin/true", 1}}},
        {{"Label", "x"},
         {"Program", "/bin/true"},
         {"EnvironmentVariables", PropertyList::Dictionary{{"A", 1}}}},
        {{"Label", "x"}, {"Program", "/bin/true"}, {"KeepAlive", "yes"}},
        {{"Label", "x"},
         {"Program", "/bin/true"},
         {"KeepAlive", PropertyList::Dictionary{{"SuccessfulExit", "no"}}}},
        {{"Label", "x"}, {"Program", "/bin/true"}, {"RunAtLoad", 1}},
        {{"Label", "x"}, {"Program", "/bin/true"}, {"WorkingDirectory", PropertyList::Array{}}},
    };
    for (const auto& keys : cases) {
        // Reading and resolving are one expression here, so the test doesn't fix which of the two
        // refuses, nor with which code.
        EXPECT_THROW(ServiceUnit::fromDefinition(definition(keys), plainOrigin, defaults), Error);
    }
    // The helper can build nothing but a dictionary, so a property list with an array at its root
    // is read directly.
    EXPECT_THROW(
        ServiceUnit::fromDefinition(AgentDefinition::read(PropertyList(PropertyList::Array{})),
                                    plainOrigin, defaults),
        Error);
}

}  // namespace
}  // namespace orvex
