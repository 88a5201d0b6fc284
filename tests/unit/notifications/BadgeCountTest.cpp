/*
 * Checks how `BadgeCount::from` turns the badge answer's JSON into a number to show, or into
 * nothing. A count must be a JSON number that is whole, above zero and within a signed 64-bit
 * integer; a table of bodies covers both sides of these limits.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "core/notifications/BadgeCount.h"

using namespace orvex;
using nlohmann::json;

namespace {

struct CountCase {
    const char* body;
    std::optional<long long> count;
};

class BadgeCountRules : public ::testing::TestWithParam<CountCase> {};

TEST_P(BadgeCountRules, OnlyAPositiveWholeNumberShows) {
    EXPECT_EQ(BadgeCount::from(json::parse(GetParam().body)), GetParam().count) << GetParam().body;
}

// The type decides before the value: true, "3" and [3] are refused although each could be read as
// a number, while 4.0 and 1e3 are whole and pass. 9007199254740993.0 is 2^53 + 1, which a double
// cannot hold, so parsing already rounds it to 9007199254740992.
INSTANTIATE_TEST_SUITE_P(
    Bodies, BadgeCountRules,
    ::testing::Values(
        CountCase{R"({"count":3})", 3}, CountCase{R"({"count":120,"other":"x"})", 120},
        CountCase{R"({"count":4.0})", 4}, CountCase{R"({"count":1e3})", 1000},
        CountCase{R"({"count":0})", std::nullopt}, CountCase{R"({"count":-0.0})", std::nullopt},
        CountCase{R"({"count":-2})", std::nullopt}, CountCase{R"({"count":2.5})", std::nullopt},
        CountCase{R"({"count":0.5})", std::nullopt}, CountCase{R"({"count":true})", std::nullopt},
        CountCase{R"({"count":"3"})", std::nullopt}, CountCase{R"({"count":null})", std::nullopt},
        CountCase{R"({"count":[3]})", std::nullopt}, CountCase{R"({})", std::nullopt},
        CountCase{R"({"Count":3})", std::nullopt}, CountCase{R"([3])", std::nullopt},
        // The largest 64-bit count shows exactly; anything beyond it is refused, not capped.
        CountCase{R"({"count":9223372036854775807})", 9223372036854775807LL},
        CountCase{R"({"count":9223372036854775808})", std::nullopt},
        CountCase{R"({"count":18446744073709551615})", std::nullopt},
        CountCase{R"({"count":1e19})", std::nullopt},
        // Whole doubles below 2^63 show as the exact integer they hold.
        CountCase{R"({"count":9007199254740993.0})", 9007199254740992LL},
        CountCase{R"({"count":4.611686018427388e18})", 4611686018427387904LL}));

// JSON text has no way to write these two values, so they are put into the json object directly
// instead of joining the table.
TEST(BadgeCountRules, NoInfiniteOrUndefinedCountShows) {
    for (const double count :
         {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(BadgeCount::from(json{{"count", count}}), std::nullopt) << count;
    }
}

}  // namespace
