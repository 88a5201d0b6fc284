/*
 * Runs a table of notification clicks through NotificationClick::decide and compares the whole
 * result. Each case supplies a default-action flag and a userInfo map, and the test adds the local
 * origin. An accepted localPath gives a page under that origin, failing that a webURL lying on its
 * webOrigin is used, and failing both the default-constructed result is expected.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/notifications/NotificationClick.h"

using namespace orvex;

namespace {

using Destination = NotificationClick::Destination;

const std::string origin = "http://127.0.0.1:4173/";

struct ClickCase {
    const char* name;
    bool isDefault;
    std::map<std::string, std::string> userInfo;
    NotificationClick expected;
};

class NotificationClicks : public ::testing::TestWithParam<ClickCase> {};

TEST_P(NotificationClicks, LeadToTheCheckedLocalPageElseTheCheckedWebPage) {
    const ClickCase& c = GetParam();
    EXPECT_EQ(NotificationClick::decide({c.isDefault, c.userInfo}, origin), c.expected);
}

const std::map<std::string, std::string> web = {{"webURL", "https://app.example/a"},
                                                {"webOrigin", "https://app.example"}};

// Works on a copy of web, so the shared map stays unchanged and the case holds a local and a web
// candidate together.
std::map<std::string, std::string> withLocal(std::string path) {
    auto info = web;
    info["localPath"] = std::move(path);
    return info;
}

INSTANTIATE_TEST_SUITE_P(
    Clicks, NotificationClicks,
    ::testing::Values(
        ClickCase{"testNotification",
                  true,
                  {{"localPath", "/"}},
                  {Destination::localPage, "http://127.0.0.1:4173/"}},
        ClickCase{"localWinsOverWeb",
                  true,
                  withLocal("/?alert=9"),
                  {Destination::localPage, "http://127.0.0.1:4173/?alert=9"}},
        ClickCase{"refusedLocalFallsToWeb",
                  true,
                  withLocal("/settings"),
                  {Destination::webPage, "https://app.example/a"}},
        ClickCase{"webOnly", true, web, {Destination::webPage, "https://app.example/a"}},
        ClickCase{"webOffItsOrigin",
                  true,
                  {{"webURL", "https://evil.example/a"}, {"webOrigin", "https://app.example"}},
                  {}},
        ClickCase{"webWithoutOrigin", true, {{"webURL", "https://app.example/a"}}, {}},
        ClickCase{"nothing", true, {}, {}},
        ClickCase{"notTheDefaultAction", false, withLocal("/"), {}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
