/*
 * Tests how a ServiceConfiguration is made from the agent definition in a bundle, and how it takes
 * over the environment of a legacy agent. Port 4789 without a defined home or state directory
 * marks a takeover, and then variables from the legacy plist and from the saved preferences fill
 * in what the definition leaves out. The fixture keeps bundle, home and preferences inside one
 * test, and its build runs construction and carry-over in that order. Later tests cover when the
 * legacy plist may be deleted and how the real preferences files remember a takeover.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <variant>

#include "config/ConfigFixtures.h"
#include "core/config/ServiceConfiguration.h"
#include "core/runtime/Error.h"
#include "platform/linux/posix/UserHome.h"
#include "platform/linux/preferences/FilePreferences.h"

namespace orvex {
namespace {

using testing::agentDefinition;
using testing::agentDefinitionPath;
using testing::FakePreferences;
using testing::makeBundle;
using testing::TemporaryDirectory;
using testing::writeFile;
using testing::writePlist;
using Strings = std::map<std::string, std::string>;

// The variables a takeover carries over. Tests use the map both as the legacy agent's environment
// and as the value expected in the preferences afterwards, so a new carried variable belongs here
// too.
const Strings legacyFive = {
    {"EMRO_DURABLE_STATE", "/srv/legacy-state"}, {"EMRO_DURABLE_PROJECT", "/srv/project"},
    {"EMRO_CODING_AGENT_DIR", "/srv/agent"},     {"ORVEX_WEB_ORIGIN", "https://web.example"},
    {"ORVEX_API_ORIGIN", "https://api.example"},
};

// Gives each test its own directory tree and a store whose writes can be inspected. Nothing exists
// under bundle() or home() until a test writes it, so a missing file is the starting state.
class ServiceConfigurationTest : public ::testing::Test {
  protected:
    std::filesystem::path bundle() const { return directory.path() / "Orvex.app"; }
    std::filesystem::path home() const { return directory.path() / "home"; }

    // Writes the definition, constructs from it and then carries the legacy environment over, the
    // same sequence the programs use in the last test. When the constructor throws, the carry-over
    // is not reached.
    ServiceConfiguration build(const PropertyList& definition) {
        makeBundle(bundle(), definition);
        ServiceConfiguration configuration(bundle(), &preferences, home());
        configuration.carryOverLegacyEnvironment(preferences);
        return configuration;
    }
    ServiceConfiguration build(const Strings& environment) {
        return build(agentDefinition(environment));
    }
    // The file name is fixed while the label can vary, so a test can place a definition with a
    // foreign label at the path where the legacy one is looked for.
    void writeLegacy(const Strings& environment,
                     const std::string& label = "local.emro-durable-app") {
        writePlist(home() / "Library/LaunchAgents/local.emro-durable-app.plist",
                   agentDefinition(environment, label));
    }
    // Gives nothing both when no value is saved and when the saved value is not a dictionary of
    // strings, so comparing it with a map also checks the types.
    std::optional<Strings> savedEnvironment() {
        auto saved = preferences.value("com.quorlan.orvex", "serviceEnvironment");
        return saved ? saved->stringDictionary() : std::nullopt;
    }

    TemporaryDirectory directory;
    FakePreferences preferences;
};

struct PortCase {
    const char* value;
    std::optional<std::int64_t> port;  // nothing: error 1
};

TEST_F(ServiceConfigurationTest, PortRulesAcceptOnlyDecimalValuesFrom1To65535) {
    // The bounds are tested on both sides: 1 and 65535 pass, 0 and 65536 fail. A plus sign and
    // leading zeros are accepted, so "+80" and "080" both give 80, while spaces, a hex prefix, the
    // letter O and digits outside ASCII are refused. The last two values lie beyond the 64-bit
    // signed range, whose ends are 9223372036854775807 and -9223372036854775808, so overflow must
    // end in error 1 and not in a wrapped number.
    const PortCase cases[] = {
        {"1", 1},
        {"65535", 65535},
        {"+80", 80},
        {"080", 80},
        {"4789", 4789},
        {"0", std::nullopt},
        {"65536", std::nullopt},
        {"-1", std::nullopt},
        {" 80", std::nullopt},
        {"80 ", std::nullopt},
        {"0x50", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"+-80", std::nullopt},
        {"8O", std::nullopt},
        {"١٢", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"-9223372036854775809", std::nullopt},
    };
    for (const auto& [value, port] : cases) {
        SCOPED_TRACE(std::string("EMRO_DURABLE_PORT=\"") + value + "\"");
        // HOME is defined so that the row with port 4789 is no takeover and the result depends on
        // the port text alone.
        makeBundle(bundle(), agentDefinition({{"EMRO_DURABLE_PORT", value}, {"HOME", home()}}));
        if (port) {
            EXPECT_EQ(ServiceConfiguration(bundle(), &preferences, home()).port(), *port);
        } else {
            try {
                ServiceConfiguration configuration(bundle(), &preferences, home());
                ADD_FAILURE() << "accepted as port " << configuration.port();
            } catch (const Error& error) {
                EXPECT_TRUE(error.is("com.quorlan.orvex", 1)) << error.description();
                EXPECT_EQ(error.message(), "The bundled service configuration is invalid.");
            }
        }
    }
}

TEST_F(ServiceConfigurationTest, InvalidDefinitionsAreError1AndTouchNoPreferences) {
    const Strings port = {{"EMRO_DURABLE_PORT", "4789"}};
    auto withEnvironment = [](PropertyList environment) {
        return PropertyList(PropertyList::Dictionary{{"Label", "com.quorlan.orvex.service"},
                                                     {"EnvironmentVariables", environment}});
    };
    // The label is compared exactly, including case and trailing space. One value of another type
    // spoils the whole environment, even beside a valid port, and an integer 4789 is no substitute
    // for the string "4789".
    const std::pair<const char*, PropertyList> cases[] = {
        {"root is an array", PropertyList::Array{"com.quorlan.orvex.service"}},
        {"root is a string", "com.quorlan.orvex.service"},
        {"no Label",
         PropertyList::Dictionary{{"EnvironmentVariables", PropertyList::fromStrings(port)}}},
        {"Label with a trailing space", agentDefinition(port, "com.quorlan.orvex.service ")},
        {"Label in other case", agentDefinition(port, "com.quorlan.Orvex.service")},
        {"Label is not a string",
         PropertyList::Dictionary{{"Label", PropertyList::Array{"com.quorlan.orvex.service"}},
                                  {"EnvironmentVariables", PropertyList::fromStrings(port)}}},
        {"no EnvironmentVariables",
         PropertyList::Dictionary{{"Label", "com.quorlan.orvex.service"}}},
        {"EnvironmentVariables is an array", withEnvironment(PropertyList::Array{"4789"})},
        {"port as an integer",
         withEnvironment(PropertyList::Dictionary{{"EMRO_DURABLE_PORT", 4789}})},
        {"one value is not a string",
         withEnvironment(PropertyList::Dictionary{{"EMRO_DURABLE_PORT", "4789"}, {"DEBUG", true}})},
        {"no port", withEnvironment(PropertyList::Dictionary{{"HOME", "/home/x"}})},
    };
    // With a complete legacy definition in place, a carry-over would have something to write, so
    // the empty write list at the end means something.
    writeLegacy(legacyFive);
    for (const auto& [name, definition] : cases) {
        SCOPED_TRACE(name);
        try {
            build(definition);
            ADD_FAILURE() << "accepted";
        } catch (const Error& error) {
            EXPECT_TRUE(error.is("com.quorlan.orvex", 1)) << error.description();
        }
    }
    EXPECT_TRUE(preferences.writes.empty());
}

TEST_F(ServiceConfigurationTest, FileErrorsPassThroughUnchanged) {
    try {
        // No bundle has been written yet. The system's ENOENT comes through as it is, not as error
        // 1, which stands for a definition that was read but has the wrong content.
        ServiceConfiguration(bundle(), &preferences, home());
        ADD_FAILURE() << "a bundle without a definition was accepted";
    } catch (const Error& error) {
        EXPECT_TRUE(error.is(domains::posix, ENOENT)) << error.description();
    }

    // Now the file exists but cannot be parsed, and the error keeps the property list domain. The
    // test leaves its code and message open.
    writeFile(agentDefinitionPath(bundle()), "Label = com.quorlan.orvex.service\n");
    try {
        ServiceConfiguration(bundle(), &preferences, home());
        ADD_FAILURE() << "a definition that is no property list was accepted";
    } catch (const Error& error) {
        EXPECT_EQ(error.domain(), domains::propertyList) << error.description();
    }
}

TEST_F(ServiceConfigurationTest, ReadsBinaryDefinitionsAndDerivesPaths) {
    writePlist(agentDefinitionPath(bundle()),
               agentDefinition({{"EMRO_DURABLE_PORT", "80"}, {"HOME", "/srv/user/"}, {"A", "b"}}),
               PropertyList::Format::binary);
    const ServiceConfiguration configuration(bundle(), &preferences, home());

    EXPECT_EQ(configuration.bundle(), bundle());
    EXPECT_EQ(configuration.port(), 80);
    EXPECT_FALSE(configuration.replacesLegacyService());
    // The trailing slash of HOME is dropped in the directory, and the paths derived from it have
    // no doubled slash, while environment() below keeps the value "/srv/user/" as written.
    EXPECT_EQ(configuration.home(), "/srv/user");
    EXPECT_EQ(configuration.origin(), "http://127.0.0.1:80/");
    EXPECT_EQ(configuration.logsDirectory(), "/srv/user/Library/Logs/Orvex");
    EXPECT_EQ(configuration.launcherLog(), "/srv/user/Library/Logs/Orvex/launcher.log");
    EXPECT_EQ(configuration.legacyPlist(),
              "/srv/user/Library/LaunchAgents/local.emro-durable-app.plist");
    EXPECT_EQ(configuration.stateDirectory(),
              "/srv/user/Library/Application Support/Emro Durable App");
    EXPECT_EQ(configuration.environment(),
              (Strings{{"EMRO_DURABLE_PORT", "80"}, {"HOME", "/srv/user/"}, {"A", "b"}}));
}

TEST_F(ServiceConfigurationTest, RelativeDirectoriesResolveAgainstTheWorkingDirectory) {
    const auto cwd = std::filesystem::current_path();
    // Port 5000 keeps the takeover out of the way. Both values resolve against the working
    // directory: "st" becomes cwd/st and not a folder under the defined home, cwd/rel/home.
    const auto configuration = build(
        Strings{{"EMRO_DURABLE_PORT", "5000"}, {"HOME", "rel/home"}, {"EMRO_DURABLE_STATE", "st"}});
    EXPECT_EQ(configuration.home(), cwd / "rel/home");
    EXPECT_EQ(configuration.stateDirectory(), cwd / "st");
}

TEST_F(ServiceConfigurationTest, WithoutADefinedHomeTheUsersHomeIsUsed) {
    // The third constructor argument is the fallback for HOME, and the default state directory
    // follows it.
    const auto configuration = build(Strings{{"EMRO_DURABLE_PORT", "5000"}});
    EXPECT_EQ(configuration.home(), home());
    EXPECT_EQ(configuration.stateDirectory(),
              home() / "Library/Application Support/Emro Durable App");
}

TEST_F(ServiceConfigurationTest, TakeoverOnlyForPort4789WithoutHomeOrState) {
    struct Case {
        const char* name;
        Strings environment;
        bool takeover;
    };
    // The port is compared as a number, so "+04789" counts as 4789. A defined home or state
    // directory rules the takeover out even with that port.
    const Case cases[] = {
        {"port 4789 alone", {{"EMRO_DURABLE_PORT", "4789"}}, true},
        {"port +04789", {{"EMRO_DURABLE_PORT", "+04789"}}, true},
        {"with HOME", {{"EMRO_DURABLE_PORT", "4789"}, {"HOME", "/srv/h"}}, false},
        {"with state", {{"EMRO_DURABLE_PORT", "4789"}, {"EMRO_DURABLE_STATE", "/srv/s"}}, false},
        {"other port", {{"EMRO_DURABLE_PORT", "4790"}}, false},
    };
    // The legacy definition is there for every row, so when nothing is carried over, the bundle's
    // definition is the reason.
    writeLegacy(legacyFive);
    for (const auto& [name, environment, takeover] : cases) {
        SCOPED_TRACE(name);
        preferences = FakePreferences{};
        const auto configuration = build(environment);
        EXPECT_EQ(configuration.replacesLegacyService(), takeover);
        // This variable occurs in the legacy definition and in none of the rows, so its presence
        // shows that a carry-over took place.
        EXPECT_EQ(configuration.environment().contains("EMRO_DURABLE_PROJECT"), takeover);
        EXPECT_EQ(preferences.writes.size(), takeover ? 1u : 0u);
    }
}

TEST_F(ServiceConfigurationTest, TakeoverCarriesOverExactlyTheFiveLegacyVariables) {
    auto legacy = legacyFive;
    // Neither of these two is among the carried variables: the legacy port must not replace 4789,
    // and UNRELATED must not appear at all.
    legacy["EMRO_DURABLE_PORT"] = "4000";
    legacy["UNRELATED"] = "x";
    writeLegacy(legacy);

    const auto configuration = build(Strings{{"EMRO_DURABLE_PORT", "4789"}, {"OWN", "y"}});

    auto expected = legacyFive;
    expected["EMRO_DURABLE_PORT"] = "4789";
    expected["OWN"] = "y";
    EXPECT_EQ(configuration.environment(), expected);
    EXPECT_EQ(configuration.port(), 4789);
    EXPECT_EQ(configuration.stateDirectory(), "/srv/legacy-state");
    ASSERT_EQ(preferences.writes.size(), 1u);
    EXPECT_EQ(preferences.writes[0].domain, "com.quorlan.orvex");
    EXPECT_EQ(preferences.writes[0].key, "serviceEnvironment");
    // OWN and the port come from the bundle's definition and are not saved; the preferences hold
    // the legacy variables alone.
    EXPECT_EQ(savedEnvironment(), legacyFive);
}

TEST_F(ServiceConfigurationTest, DefinedValuesWinButThePreferencesKeepTheLegacyValue) {
    writeLegacy(legacyFive);
    // The same variable has another value in legacyFive. The definition's value goes into the
    // environment, while the preferences receive the legacy one, so the record of the legacy agent
    // stays complete.
    const auto configuration = build(
        Strings{{"EMRO_DURABLE_PORT", "4789"}, {"ORVEX_WEB_ORIGIN", "https://defined.example"}});
    EXPECT_EQ(configuration.environment().at("ORVEX_WEB_ORIGIN"), "https://defined.example");
    EXPECT_EQ(savedEnvironment(), legacyFive);
}

TEST_F(ServiceConfigurationTest, LegacyValuesReplaceSavedOnesAndTheMapIsAlwaysWrittenBack) {
    preferences.values["com.quorlan.orvex/serviceEnvironment"] = PropertyList::fromStrings(
        {{"EMRO_DURABLE_PROJECT", "/saved/project"}, {"SAVED_ONLY", "kept"}});
    writeLegacy({{"EMRO_DURABLE_PROJECT", "/legacy/project"}});

    const auto configuration = build(Strings{{"EMRO_DURABLE_PORT", "4789"}});
    // Merging goes by key: "/legacy/project" replaces "/saved/project", and SAVED_ONLY stays
    // although it is not one of the carried variables, because the saved map is updated and not
    // rebuilt.
    const Strings expectedSaved = {{"EMRO_DURABLE_PROJECT", "/legacy/project"},
                                   {"SAVED_ONLY", "kept"}};
    EXPECT_EQ(savedEnvironment(), expectedSaved);
    EXPECT_EQ(configuration.environment().at("EMRO_DURABLE_PROJECT"), "/legacy/project");

    // A legacy definition without any of the five still writes the saved map back.
    preferences.writes.clear();
    writeLegacy({{"EMRO_DURABLE_PORT", "4000"}});
    build(Strings{{"EMRO_DURABLE_PORT", "4789"}});
    ASSERT_EQ(preferences.writes.size(), 1u);
    EXPECT_EQ(savedEnvironment(), expectedSaved);
}

TEST_F(ServiceConfigurationTest, AnUnusableLegacyDefinitionLeavesTheSavedEnvironmentUnwritten) {
    const Strings saved = {{"EMRO_DURABLE_STATE", "/saved/state"},
                           {"ORVEX_API_ORIGIN", "https://a"}};
    const auto legacyPath = home() / "Library/LaunchAgents/local.emro-durable-app.plist";
    // Each entry puts the legacy path into one unusable state just before build runs. The first
    // finds no file to remove, which is no error for std::filesystem::remove, and the others write
    // the file anew.
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"missing", [&] { std::filesystem::remove(legacyPath); }},
        {"not a property list", [&] { writeFile(legacyPath, "{ not a plist"); }},
        {"not a dictionary", [&] { writePlist(legacyPath, PropertyList::Array{"x"}); }},
        {"other label", [&] { writeLegacy(legacyFive, "local.other"); }},
        {"no label",
         [&] {
             writePlist(legacyPath,
                        PropertyList::Dictionary{
                            {"EnvironmentVariables", PropertyList::fromStrings(legacyFive)}});
         }},
        {"environment that is no dictionary",
         [&] {
             writePlist(legacyPath,
                        PropertyList::Dictionary{{"Label", "local.emro-durable-app"},
                                                 {"EnvironmentVariables",
                                                  PropertyList::Array{"EMRO_DURABLE_PROJECT=/p"}}});
         }},
    };
    for (const auto& [name, prepare] : cases) {
        SCOPED_TRACE(name);
        preferences = FakePreferences{};
        preferences.values["com.quorlan.orvex/serviceEnvironment"] =
            PropertyList::fromStrings(saved);
        prepare();
        const auto configuration = build(Strings{{"EMRO_DURABLE_PORT", "4789"}});
        EXPECT_EQ(configuration.environment().at("EMRO_DURABLE_STATE"), "/saved/state");
        EXPECT_EQ(configuration.environment().at("ORVEX_API_ORIGIN"), "https://a");
        EXPECT_EQ(configuration.stateDirectory(), "/saved/state");
        EXPECT_TRUE(preferences.writes.empty());
    }
}

// Counted as absent, but never replaced: its entries would be lost. The legacy definition
// stays the record meanwhile.
TEST_F(ServiceConfigurationTest, ASavedValueThatIsNotADictionaryOfStringsCountsAsAbsent) {
    // The first value is a dictionary with a usable project path, but the integer COUNT
    // disqualifies it as a whole. The second is no dictionary at all.
    const PropertyList stored[] = {
        PropertyList::Dictionary{{"EMRO_DURABLE_PROJECT", "/saved"}, {"COUNT", 3}},
        PropertyList::Array{"EMRO_DURABLE_PROJECT=/saved"},
    };
    writeLegacy({{"ORVEX_WEB_ORIGIN", "https://web.example"}});
    for (const auto& value : stored) {
        preferences = FakePreferences{};
        preferences.values["com.quorlan.orvex/serviceEnvironment"] = value;
        const auto configuration = build(Strings{{"EMRO_DURABLE_PORT", "4789"}});
        EXPECT_FALSE(configuration.environment().contains("EMRO_DURABLE_PROJECT"));
        EXPECT_EQ(configuration.environment().at("ORVEX_WEB_ORIGIN"), "https://web.example");
        EXPECT_TRUE(preferences.writes.empty());
        EXPECT_EQ(preferences.values["com.quorlan.orvex/serviceEnvironment"], value);
    }
}

// An entry of another type cannot be part of an environment, and hides none of the others:
// the state directory the legacy agent defines is still carried over and saved.
TEST_F(ServiceConfigurationTest, LegacyEntriesOfAnotherTypeDoNotHideTheCarriedVariables) {
    const auto legacyPath = home() / "Library/LaunchAgents/local.emro-durable-app.plist";
    // More lenient than the bundle's own definition, where a single value of another type is error
    // 1: here the integer and the boolean are skipped one by one. EMRO_DURABLE_PROJECT is among
    // the carried variables and still dropped, since its value 7 is no string.
    writePlist(legacyPath,
               PropertyList::Dictionary{
                   {"Label", "local.emro-durable-app"},
                   {"EnvironmentVariables",
                    PropertyList::Dictionary{{"EMRO_DURABLE_STATE", "/srv/legacy-state"},
                                             {"EMRO_DURABLE_PROJECT", 7},
                                             {"EMRO_VERBOSE", true}}}});
    const auto configuration = build(Strings{{"EMRO_DURABLE_PORT", "4789"}});
    EXPECT_EQ(configuration.stateDirectory(), "/srv/legacy-state");
    EXPECT_FALSE(configuration.environment().contains("EMRO_DURABLE_PROJECT"));
    EXPECT_FALSE(configuration.environment().contains("EMRO_VERBOSE"));
    EXPECT_EQ(savedEnvironment(), (Strings{{"EMRO_DURABLE_STATE", "/srv/legacy-state"}}));
}

// The legacy definition may be the only record of where the user's data lives: it is deleted
// only when Orvex reads all of it and the preferences hold every carried-over variable it
// defines, with the same value.
TEST_F(ServiceConfigurationTest, TheLegacyDefinitionIsKeptUnlessReadInFullAndRecorded) {
    const auto legacyPath = home() / "Library/LaunchAgents/local.emro-durable-app.plist";
    // Label and environment are set last, so they win over entries of the same name in `more`,
    // which adds further keys such as KeepAlive.
    const auto legacy = [](PropertyList environment, PropertyList::Dictionary more = {}) {
        more.insert_or_assign("Label", "local.emro-durable-app");
        more.insert_or_assign("EnvironmentVariables", std::move(environment));
        return PropertyList(std::move(more));
    };
    // The port is not among the carried variables, so `recorded` below can leave it out and still
    // count as complete.
    const PropertyList::Dictionary stateAndOrigin = {{"EMRO_DURABLE_STATE", "/s"},
                                                     {"ORVEX_WEB_ORIGIN", "https://w"},
                                                     {"EMRO_DURABLE_PORT", "4000"}};
    const PropertyList recorded = PropertyList::fromStrings(
        {{"EMRO_DURABLE_STATE", "/s"}, {"ORVEX_WEB_ORIGIN", "https://w"}});
    const std::string notRecorded =
        "the preferences could not record the service environment it carries over.";
    const std::string environmentUnread =
        "Orvex cannot read it in full: The agent definition's \"EnvironmentVariables\" is not a "
        "dictionary of strings.";
    struct Row {
        const char* name;
        std::optional<PropertyList> definition;  // nothing: a file that is no property list
        std::optional<PropertyList> saved;
        std::optional<std::string> reason;  // nothing: it may be deleted
    };
    auto withBoolean = stateAndOrigin;
    withBoolean.emplace("EMRO_VERBOSE", true);
    auto stateAsNumber = stateAndOrigin;
    stateAsNumber.insert_or_assign("EMRO_DURABLE_STATE", 5);
    // Reading in full is stricter than carrying over: one boolean is enough to keep the file, even
    // when each carried value is recorded. Recorded means the same value, so a saved "/t" for a
    // legacy "/s" keeps it too, and a saved map that also holds the integer COUNT does not count
    // as a record. A definition without any carried variable needs no saved environment, so with
    // nothing saved it may still go.
    const Row rows[] = {
        {"all recorded", legacy(stateAndOrigin), recorded, std::nullopt},
        {"no environment", PropertyList::Dictionary{{"Label", "local.emro-durable-app"}},
         std::nullopt, std::nullopt},
        {"nothing carried over", legacy(PropertyList::Dictionary{{"EMRO_DURABLE_PORT", "4000"}}),
         std::nullopt, std::nullopt},
        {"nothing saved", legacy(stateAndOrigin), std::nullopt, notRecorded},
        {"one recorded", legacy(stateAndOrigin),
         PropertyList::fromStrings({{"EMRO_DURABLE_STATE", "/s"}}), notRecorded},
        {"another value", legacy(stateAndOrigin),
         PropertyList::fromStrings(
             {{"EMRO_DURABLE_STATE", "/t"}, {"ORVEX_WEB_ORIGIN", "https://w"}}),
         notRecorded},
        {"saved with an entry of another type", legacy(stateAndOrigin),
         PropertyList::Dictionary{
             {"EMRO_DURABLE_STATE", "/s"}, {"ORVEX_WEB_ORIGIN", "https://w"}, {"COUNT", 3}},
         notRecorded},
        {"a boolean among the variables", legacy(withBoolean), recorded, environmentUnread},
        {"the state as a number", legacy(stateAsNumber),
         PropertyList::fromStrings({{"ORVEX_WEB_ORIGIN", "https://w"}}), environmentUnread},
        {"variables that are no dictionary", legacy(PropertyList::Array{"EMRO_DURABLE_STATE=/s"}),
         recorded, environmentUnread},
        {"another key of the wrong type", legacy(stateAndOrigin, {{"KeepAlive", "yes"}}), recorded,
         "Orvex cannot read it in full: The agent definition's \"KeepAlive\" is neither a "
         "boolean nor a dictionary."},
        {"another label", PropertyList::Dictionary{{"Label", "local.other"}}, std::nullopt,
         "it is not the definition of local.emro-durable-app."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        preferences = FakePreferences{};
        if (row.saved) {
            preferences.values["com.quorlan.orvex/serviceEnvironment"] = *row.saved;
        }
        if (row.definition) {
            writePlist(legacyPath, *row.definition);
        }
        EXPECT_EQ(ServiceConfiguration::reasonToKeepLegacyDefinition(preferences, legacyPath),
                  row.reason);
    }

    // The cause follows the prefix in words the test leaves open; it fixes only the beginning and
    // that the reason stays on one line.
    writeFile(legacyPath, "{ not a property list");
    const auto unreadable =
        ServiceConfiguration::reasonToKeepLegacyDefinition(preferences, legacyPath);
    ASSERT_TRUE(unreadable.has_value());
    EXPECT_TRUE(unreadable->starts_with("Orvex cannot read it: ")) << *unreadable;
    EXPECT_EQ(unreadable->find('\n'), std::string::npos) << *unreadable;
}

TEST_F(ServiceConfigurationTest, WithoutAPreferencesStoreNothingIsCarriedOver) {
    writeLegacy(legacyFive);
    makeBundle(bundle(), agentDefinition({{"EMRO_DURABLE_PORT", "4789"}}));
    // A null store is allowed. The takeover is still recognised from the definition, but the
    // legacy variables stay out although the legacy file is there.
    const ServiceConfiguration configuration(bundle(), nullptr, home());
    EXPECT_TRUE(configuration.replacesLegacyService());
    EXPECT_EQ(configuration.environment(), (Strings{{"EMRO_DURABLE_PORT", "4789"}}));
}

// The programs build theirs with the user's home and the shared preferences files, so a
// second construction after the legacy definition is gone still finds the carried values.
TEST_F(ServiceConfigurationTest, DefaultConstructionRemembersTheTakeoverInThePreferencesFiles) {
    // Both variables have to be set before the programs' functions run: HOME steers
    // currentUserHome() and XDG_CONFIG_HOME the preferences files, so the test stays inside its
    // temporary directory.
    const testing::ScopedVariable userHome("HOME", home());
    const testing::ScopedVariable configHome("XDG_CONFIG_HOME", directory.path() / "config");
    writeLegacy(legacyFive);
    makeBundle(bundle(), agentDefinition({{"EMRO_DURABLE_PORT", "4789"}}));

    // As both programs build theirs.
    const auto programsConfiguration = [&] {
        ServiceConfiguration configuration(bundle(), &userPreferences(), currentUserHome());
        configuration.carryOverLegacyEnvironment(userPreferences());
        return configuration;
    };
    const ServiceConfiguration first = programsConfiguration();
    // From here on, the preferences are the one place left that holds the carried values.
    std::filesystem::remove(home() / "Library/LaunchAgents/local.emro-durable-app.plist");
    const ServiceConfiguration second = programsConfiguration();

    EXPECT_EQ(first.home(), home());
    EXPECT_EQ(second.environment(), first.environment());
    EXPECT_EQ(second.stateDirectory(), "/srv/legacy-state");
    // Reads the file from disk, so the check does not depend on what userPreferences() may hold in
    // memory.
    const auto stored =
        PropertyList::readFile(directory.path() / "config/orvex/com.quorlan.orvex.plist");
    ASSERT_NE(stored.find("serviceEnvironment"), nullptr);
    EXPECT_EQ(stored.find("serviceEnvironment")->stringDictionary(), legacyFive);
}

}  // namespace
}  // namespace orvex
