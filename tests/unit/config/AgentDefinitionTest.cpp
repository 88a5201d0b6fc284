/*
 * Checks how a property list is read into an AgentDefinition, and how faults in it are reported.
 * complete() supplies a definition with no fault, and the tests either read it as it is or spoil
 * one key and compare the outcome with the sound reading. Faults of content end up in the problems
 * list and leave the other keys readable, while a file that cannot be read throws an Error.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "config/ConfigFixtures.h"
#include "core/config/AgentDefinition.h"
#include "core/config/PropertyList.h"
#include "core/runtime/Error.h"

namespace orvex {
namespace {

using Strings = std::map<std::string, std::string>;

// Every key the reader knows, each of its type.
PropertyList::Dictionary complete() {
    // This set has to read without any problem, because the tests below blame whatever problem
    // appears on the one key they changed.
    return {
        {"Label", "local.job"},
        {"Program", "/bin/tool"},
        {"ProgramArguments", PropertyList::Array{"/bin/tool", "--flag"}},
        {"BundleProgram", "Contents/Helpers/tool"},
        {"EnvironmentVariables", PropertyList::Dictionary{{"A", "1"}, {"B", "2"}}},
        {"KeepAlive", PropertyList::Dictionary{{"SuccessfulExit", false}}},
        {"RunAtLoad", true},
        {"WorkingDirectory", "/srv"},
        {"StandardOutPath", "/srv/out.log"},
        {"StandardErrorPath", "/srv/err.log"},
    };
}

TEST(AgentDefinition, ReadsEveryKeyOfItsType) {
    const AgentDefinition definition = AgentDefinition::read(complete());
    EXPECT_TRUE(definition.readInFull());
    EXPECT_TRUE(definition.isDictionary);
    EXPECT_EQ(definition.label, "local.job");
    EXPECT_EQ(definition.program, "/bin/tool");
    EXPECT_EQ(definition.programArguments, (std::vector<std::string>{"/bin/tool", "--flag"}));
    EXPECT_EQ(definition.bundleProgram, "Contents/Helpers/tool");
    EXPECT_EQ(definition.environmentVariables, (Strings{{"A", "1"}, {"B", "2"}}));
    // The dictionary {SuccessfulExit: false} asks for a restart after an unsuccessful exit, which
    // is read as afterFailure and not as a plain yes or no.
    EXPECT_EQ(definition.keepAlive, AgentDefinition::KeepAlive::afterFailure);
    EXPECT_TRUE(definition.runAtLoad);
    EXPECT_EQ(definition.workingDirectory, "/srv");
    EXPECT_EQ(definition.standardOutPath, "/srv/out.log");
    EXPECT_EQ(definition.standardErrorPath, "/srv/err.log");
}

// One key of the wrong type is reported and read as absent; it hides nothing else. The
// environment keeps its string entries, so that a takeover still finds where the data lives.
TEST(AgentDefinition, AKeyOfTheWrongTypeIsAProblemThatHidesNoOtherKey) {
    using KeepAlive = AgentDefinition::KeepAlive;
    // One spoiled key with its bad value, and a function that turns the sound reading into the one
    // expected.
    struct Case {
        const char* key;
        PropertyList value;
        // How the key reads: the complete definition's reading with this change alone.
        std::function<void(AgentDefinition&)> readAs;
    };
    // Lists and dictionaries are treated differently. One number among the ProgramArguments
    // discards the whole list, since a command with a missing argument would be another command.
    // In the EnvironmentVariables, {EMRO_DURABLE_STATE: "/srv/state", DEBUG: true} loses DEBUG
    // alone. A KeepAlive that is not understood falls back to never, and a RunAtLoad of 1 is not
    // accepted as true.
    const Case cases[] = {
        {"Label", 5, [](auto& d) { d.label = ""; }},
        {"Program", PropertyList::Array{}, [](auto& d) { d.program.reset(); }},
        {"ProgramArguments", "/bin/tool", [](auto& d) { d.programArguments.clear(); }},
        {"ProgramArguments", PropertyList::Array{"/bin/tool", 1},
         [](auto& d) { d.programArguments.clear(); }},
        {"EnvironmentVariables", PropertyList::Array{"A=1"},
         [](auto& d) { d.environmentVariables.reset(); }},
        {"EnvironmentVariables",
         PropertyList::Dictionary{{"EMRO_DURABLE_STATE", "/srv/state"}, {"DEBUG", true}},
         [](auto& d) {
             d.environmentVariables = Strings{{"EMRO_DURABLE_STATE", "/srv/state"}};
         }},
        {"KeepAlive", "yes", [](auto& d) { d.keepAlive = KeepAlive::never; }},
        {"KeepAlive", PropertyList::Dictionary{{"Crashed", 1}},
         [](auto& d) { d.keepAlive = KeepAlive::never; }},
        {"RunAtLoad", 1, [](auto& d) { d.runAtLoad = false; }},
        {"StandardErrorPath", false, [](auto& d) { d.standardErrorPath.reset(); }},
    };
    for (const auto& [key, value, readAs] : cases) {
        SCOPED_TRACE(key);
        auto entries = complete();
        // The key already exists in the complete set, so a plain insert would keep the valid value
        // and test nothing.
        entries.insert_or_assign(key, value);
        const AgentDefinition definition = AgentDefinition::read(entries);

        EXPECT_FALSE(definition.readInFull());
        // Exactly one problem is allowed, and the check must end the test on failure because
        // front() on an empty vector is undefined.
        ASSERT_EQ(definition.problems.size(), 1u);
        EXPECT_EQ(definition.problems.front().key, key);
        EXPECT_NE(definition.problems.front().message.find(std::string("\"") + key + "\""),
                  std::string::npos)
            << definition.problems.front().message;
        AgentDefinition expected = AgentDefinition::read(complete());
        readAs(expected);
        // The problems were checked above, so they are copied over here. The comparison of whole
        // objects then shows that no field other than the spoiled one has changed.
        expected.problems = definition.problems;
        EXPECT_EQ(definition, expected);
    }
}

TEST(AgentDefinition, WhatIsNoDictionaryOrHasNoLabelIsSaidSo) {
    // The array contains the very text used as a label elsewhere, but nothing is looked for inside
    // it: the one problem concerns the type of the whole.
    const AgentDefinition array = AgentDefinition::read(PropertyList::Array{"local.job"});
    EXPECT_FALSE(array.isDictionary);
    ASSERT_EQ(array.problems.size(), 1u);
    EXPECT_EQ(array.problems.front().message, "The agent definition is not a dictionary.");

    const AgentDefinition unlabelled =
        AgentDefinition::read(PropertyList::Dictionary{{"Program", "/bin/tool"}});
    EXPECT_TRUE(unlabelled.isDictionary);
    // problemWith() gives a null pointer for a key without a problem, so this has to hold before
    // the message is read.
    ASSERT_NE(unlabelled.problemWith("Label"), nullptr);
    EXPECT_EQ(unlabelled.problemWith("Label")->message, "The agent definition has no \"Label\".");

    // A program is for the unit to ask for: its absence is not a problem of reading.
    const AgentDefinition programless =
        AgentDefinition::read(PropertyList::Dictionary{{"Label", "local.job"}});
    EXPECT_TRUE(programless.readInFull());
    EXPECT_FALSE(programless.namesProgram());
}

TEST(AgentDefinition, ReadsBothEncodingsAlikeAndPassesFileErrorsOn) {
    testing::TemporaryDirectory directory;
    for (const auto format : {PropertyList::Format::xml, PropertyList::Format::binary}) {
        // Both rounds write to the same path, and the second replaces the first. The result must
        // equal the reading of the dictionary in memory, so the format on disk leaves no mark on
        // the definition.
        testing::writePlist(directory.path() / "job.plist", complete(), format);
        EXPECT_EQ(AgentDefinition::readFile(directory.path() / "job.plist"),
                  AgentDefinition::read(complete()));
    }
    try {
        AgentDefinition::readFile(directory.path() / "missing.plist");
        // ADD_FAILURE records the failure without throwing, so the handler below is reached by an
        // exception from readFile and not by this line.
        ADD_FAILURE() << "a missing file was read";
    } catch (const Error& error) {
        EXPECT_TRUE(error.is(domains::posix, ENOENT)) << error.description();
    }
}

}  // namespace
}  // namespace orvex
