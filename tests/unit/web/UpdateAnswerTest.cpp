/*
 * Checks how the result of the page's update script becomes an UpdateAnswer, without an
 * application or a window. The script hands back JSON text, so a usable result is a json string
 * that has to be parsed a second time; a failed call arrives as the error side of the Outcome.
 * UpdateAnswer::from() turns either into a title, a message and an optional log line, plus a
 * leading flag that is false when no alert is due. The table compares whole answers, so a stray
 * log line or flag fails a row as well.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/web/UpdateAnswer.h"

using namespace orvex;
using nlohmann::json;

namespace {

// Passed to from() by the tests and expected word for word in the message for builds with updates
// off.
constexpr const char* downloadPage = "https://downloads.example/orvex";

// Builds an expected answer that is shown and not logged. Only the failed script call in the tests
// above the table yields a log line.
UpdateAnswer alert(std::string title, std::string message) {
    return UpdateAnswer{true, std::move(title), std::move(message), std::nullopt};
}

// The text is compared exactly, whitespace included, so a change to the script has to be made here
// as well. It prefers the page's own function and falls back to a POST request.
TEST(UpdateScript, IsTheTextThePageRuns) {
    EXPECT_EQ(UpdateAnswer::script,
              R"(const result = window.orvexCheckForUpdates
  ? await window.orvexCheckForUpdates()
  : await fetch("/api/update/check", { method: "POST", cache: "no-store" }).then((response) => {
      if (!response.ok) throw new Error("The local Orvex service didn't answer.");
      return response.json();
    });
return JSON.stringify(result);)");
}

// The user sees the message without "Error: ", while the log line keeps the original text for
// diagnosis.
TEST(UpdateAnswerFromFailure, ShowsTheExceptionWithoutErrorPrefixesAndLogsIt) {
    const Outcome<json> thrown = std::unexpected(
        Error("webkit-javascript", 699, "Error: The local Orvex service didn't answer."));
    const UpdateAnswer answer = UpdateAnswer::from(thrown, downloadPage);
    EXPECT_EQ(answer.title, "Couldn't check for updates");
    EXPECT_EQ(answer.message, "The local Orvex service didn't answer.");
    EXPECT_EQ(answer.logLine, "Update check failed: Error: The local Orvex service didn't answer.");

    // Cutting the three occurrences of "Error: " leaves "Type", "a " and "b". The download page
    // may be empty here because failures don't mention it.
    const UpdateAnswer nested =
        UpdateAnswer::from(std::unexpected(Error("x", 1, "TypeError: Error: a Error: b")), "");
    // Every occurrence goes, also the one inside "TypeError: ".
    EXPECT_EQ(nested.message, "Typea b");
}

struct StatusCase {
    const char* name;
    // What the script call produced: for normal rows a json string holding JSON text, for the
    // first two rows a json value that is no string.
    Outcome<json> result;
    UpdateAnswer expected;
};

class UpdateAnswerTable : public ::testing::TestWithParam<StatusCase> {};

TEST_P(UpdateAnswerTable, EveryAnswerEndsInItsOwnAlert) {
    EXPECT_EQ(UpdateAnswer::from(GetParam().result, downloadPage), GetParam().expected);
}

// Shared by the rows whose result isn't a string, doesn't parse, or parses to something other than
// an object.
const UpdateAnswer unexpectedAnswer =
    alert("Couldn't check for updates", "The local Orvex service sent an unexpected answer.");

// Mirrors the JSON.stringify at the end of the script: the object becomes text, which the rows
// then wrap in a json string.
std::string text(const json& value) {
    return value.dump();
}

// The rows fix the order of decisions. Enabled comes first: enabledMissing has status "failed" yet
// reports updates off, and the string "true" counts as off. A missing status behaves like "idle",
// where a non-empty checkError replaces the up-to-date text. Values of the wrong type fall back to
// defaults, so a version of 3 leaves the version blank and the double space in "Orvex  is up to
// date" is expected. A status other than idle or failed, including "Idle", gives no alert.
INSTANTIATE_TEST_SUITE_P(
    Statuses, UpdateAnswerTable,
    ::testing::Values(
        StatusCase{"notAString", json{{"enabled", true}}, unexpectedAnswer},
        StatusCase{"null", json(nullptr), unexpectedAnswer},
        StatusCase{"notJSON", json("{enabled: true"), unexpectedAnswer},
        StatusCase{"jsonArray", json("[1,2]"), unexpectedAnswer},
        StatusCase{"jsonString", json("\"idle\""), unexpectedAnswer},
        StatusCase{
            "disabled",
            json(text({{"enabled", false}, {"currentVersion", "2.4.1"}, {"status", "idle"}})),
            alert("Updates are off for this build",
                  "This build of Orvex 2.4.1 doesn't update itself. Get the released app "
                  "at https://downloads.example/orvex.")},
        StatusCase{"enabledMissing", json(text({{"status", "failed"}, {"currentVersion", 3}})),
                   alert("Updates are off for this build",
                         "This build of Orvex  doesn't update itself. Get the released app at "
                         "https://downloads.example/orvex.")},
        StatusCase{"enabledNotBoolean", json(text({{"enabled", "true"}})),
                   alert("Updates are off for this build",
                         "This build of Orvex  doesn't update itself. Get the released app at "
                         "https://downloads.example/orvex.")},
        StatusCase{"upToDate", json(text({{"enabled", true}, {"currentVersion", "2.4.1"}})),
                   alert("Orvex 2.4.1 is up to date", "You have the latest version of Orvex.")},
        StatusCase{"upToDateWithoutVersion", json(text({{"enabled", true}, {"status", "idle"}})),
                   alert("Orvex  is up to date", "You have the latest version of Orvex.")},
        StatusCase{"checkError",
                   json(text({{"enabled", true}, {"status", "idle"}, {"checkError", "offline"}})),
                   alert("Couldn't check for updates", "offline")},
        StatusCase{"emptyCheckError", json(text({{"enabled", true}, {"checkError", ""}})),
                   alert("Orvex  is up to date", "You have the latest version of Orvex.")},
        StatusCase{"failedDefaults", json(text({{"enabled", true}, {"status", "failed"}})),
                   alert("Update failed", "The update didn't finish.")},
        StatusCase{"failedTexts",
                   json(text({{"enabled", true},
                              {"status", "failed"},
                              {"title", "Signature mismatch"},
                              {"error", "The download was damaged."}})),
                   alert("Signature mismatch", "The download was damaged.")},
        StatusCase{
            "failedWrongTypes",
            json(text({{"enabled", true}, {"status", "failed"}, {"title", 1}, {"error", {}}})),
            alert("Update failed", "The update didn't finish.")},
        StatusCase{"inProgress", json(text({{"enabled", true}, {"status", "downloading"}})),
                   UpdateAnswer{false, "", "", std::nullopt}},
        StatusCase{"statusIsCaseSensitive", json(text({{"enabled", true}, {"status", "Idle"}})),
                   UpdateAnswer{false, "", "", std::nullopt}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
