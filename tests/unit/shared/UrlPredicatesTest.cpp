#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/shared/UrlPredicates.h"

using namespace orvex;

namespace {

constexpr const char* origin = "http://127.0.0.1:4173/";

struct LocalCase {
    const char* url;
    bool local;
};

class IsLocal : public ::testing::TestWithParam<LocalCase> {};

TEST_P(IsLocal, OnlyTheExactSchemeHostAndPortOfTheOriginAreLocal) {
    EXPECT_EQ(isLocal(GetParam().url, origin), GetParam().local) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, IsLocal,
    ::testing::Values(
        LocalCase{"http://127.0.0.1:4173/", true},
        LocalCase{"http://127.0.0.1:4173/settings?tab=1#top", true},
        LocalCase{"http://127.0.0.1:4173", true},
        // The user part is not looked at by this check.
        LocalCase{"http://user@127.0.0.1:4173/", true}, LocalCase{"http://127.0.0.1:04173/", true},
        LocalCase{"http://localhost:4173/", false}, LocalCase{"http://127.0.0.1/", false},
        LocalCase{"http://127.0.0.1:/", false}, LocalCase{"https://127.0.0.1:4173/", false},
        LocalCase{"http://127.0.0.1:4174/", false}, LocalCase{"http://127.0.0.1:69709/", false},
        LocalCase{"http://127.0.0.1:99999999999999999999/", false},
        LocalCase{"HTTP://127.0.0.1:4173/", false}, LocalCase{"http://127.0.0.1.:4173/", false},
        LocalCase{"http://127.0.0.%31:4173/", false}, LocalCase{"http://[::1]:4173/", false},
        // A host that begins like the loopback address is another host.
        LocalCase{"http://127.0.0.1.evil.example:4173/", false},
        LocalCase{"http://127.0.0.1:4173.evil.example/", false},
        LocalCase{"http://127.0.0.1x:4173/", false}, LocalCase{"//127.0.0.1:4173/", false},
        LocalCase{"/settings", false}, LocalCase{"about:blank", false}, LocalCase{"", false},
        LocalCase{"http://127.0.0.1:4173/a b", false}));

TEST(IsLocalOrigin, AnIPv6OriginMatchesTheBracketedAddress) {
    EXPECT_TRUE(isLocal("http://[::1]:8080/x", "http://[::1]:8080/"));
    EXPECT_FALSE(isLocal("http://[::1]:8080/x", "not a url"));
}

struct WebCase {
    const char* candidate;
    const char* webOrigin;
    bool accepted;
};

class ValidWebDestination : public ::testing::TestWithParam<WebCase> {};

TEST_P(ValidWebDestination, AcceptsOnlyHttpsOrLoopbackHttpOnTheOriginWithoutUserInfo) {
    const WebCase& c = GetParam();
    const auto result = validWebDestination(c.candidate, c.webOrigin);
    EXPECT_EQ(result.has_value(), c.accepted) << c.candidate << " on " << c.webOrigin;
    if (result) {
        EXPECT_EQ(*result, c.candidate) << "the address is kept as received";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, ValidWebDestination,
    ::testing::Values(
        WebCase{"https://app.example.com/inbox/42", "https://app.example.com", true},
        WebCase{"https://app.example.com/", "https://app.example.com/ignored/path", true},
        WebCase{"https://app.example.com:8443/x", "https://app.example.com:8443", true},
        WebCase{"http://app.example.com/x", "http://app.example.com", false},
        WebCase{"http://127.0.0.1:3000/x", "http://127.0.0.1:3000", true},
        WebCase{"http://localhost:3000/x", "http://localhost:3000", true},
        WebCase{"http://[::1]:3000/x", "http://[::1]:3000", true},
        WebCase{"http://localhost:3000/x", "http://127.0.0.1:3000", false},
        WebCase{"https://app.example.com:444/x", "https://app.example.com", false},
        WebCase{"https://app.example.com/x", "https://app.example.com:443", false},
        WebCase{"https://other.example.com/x", "https://app.example.com", false},
        WebCase{"https://APP.example.com/x", "https://app.example.com", false},
        WebCase{"https://app.example.com./x", "https://app.example.com", false},
        WebCase{"https://user@app.example.com/x", "https://app.example.com", false},
        WebCase{"https://@app.example.com/x", "https://app.example.com", false},
        WebCase{"https://:@app.example.com/x", "https://app.example.com", false},
        WebCase{"https://:secret@app.example.com/x", "https://app.example.com", false},
        WebCase{"https:///x", "https://", false},
        WebCase{"http://127.0.0.1.evil.example/x", "http://127.0.0.1", false},
        WebCase{"javascript:alert(1)", "javascript:", false},
        WebCase{"/inbox", "https://app.example.com", false},
        WebCase{"https://app.example.com/x", "not an origin at all", false},
        WebCase{"https://app.example.com/x y", "https://app.example.com", false},
        WebCase{"", "https://app.example.com", false}));

struct LocalPathCase {
    const char* path;
    std::optional<std::string> destination;
};

class LocalDestination : public ::testing::TestWithParam<LocalPathCase> {};

TEST_P(LocalDestination, OnlyTheRootPageOfTheLocalOriginIsADestination) {
    EXPECT_EQ(localDestination(GetParam().path, origin), GetParam().destination) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, LocalDestination,
    ::testing::Values(
        LocalPathCase{"/", "http://127.0.0.1:4173/"},
        LocalPathCase{"/?alert=7", "http://127.0.0.1:4173/?alert=7"},
        LocalPathCase{"/#inbox", "http://127.0.0.1:4173/#inbox"},
        LocalPathCase{"/?a=1#b", "http://127.0.0.1:4173/?a=1#b"},
        LocalPathCase{"/settings", std::nullopt}, LocalPathCase{"/index.html", std::nullopt},
        LocalPathCase{"//evil.example/", std::nullopt},
        LocalPathCase{"//127.0.0.1:4173/", std::nullopt},
        LocalPathCase{"/\\evil.example", std::nullopt}, LocalPathCase{"settings", std::nullopt},
        LocalPathCase{"?a=1", std::nullopt}, LocalPathCase{"", std::nullopt},
        LocalPathCase{"https://evil.example/", std::nullopt},
        LocalPathCase{"/%2F%2Fevil.example", std::nullopt}, LocalPathCase{"/ ", std::nullopt}));

TEST(LocalDestinationOrigin, NoOriginThatCannotBeReadGivesADestination) {
    EXPECT_EQ(localDestination("/", "::not a url::"), std::nullopt);
}

}  // namespace
