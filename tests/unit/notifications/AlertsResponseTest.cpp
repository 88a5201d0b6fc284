/*
 * Checks the token and alerts code directly, with no event loop or harness. `sessionToken` turns
 * the text of the token file into a token or nothing, `AlertsResponse::request` builds the GET
 * from the service address, observer and token, and `AlertsResponse::parse` accepts or refuses the
 * reply as a whole. Each of them reports bad input as an empty optional.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/notifications/AlertsResponse.h"
#include "core/shared/SessionToken.h"

using namespace orvex;
using nlohmann::json;

namespace {

const std::string token(43, 'a');

// An empty `token` means that the file text must be refused.
struct TokenCase {
    std::string fileText;
    std::optional<std::string> token;
};

class SessionToken : public ::testing::TestWithParam<TokenCase> {};

TEST_P(SessionToken, IsFortyThreeUrlSafeBase64CharactersAfterTrimming) {
    EXPECT_EQ(sessionToken(GetParam().fileText), GetParam().token);
}

// 8 characters that touch both ends of each allowed range plus both allowed symbols, then 35 more
// to reach 43.
const std::string mixed = "AZaz09_-" + std::string(35, 'Q');

// Whitespace is trimmed only at the ends. The text with a space in the middle is 21 + 1 + 21 = 43
// characters long, so it has the right length and fails on the space alone. Standard Base64's `+`,
// `/` and `=` are refused at the right length too.
INSTANTIATE_TEST_SUITE_P(
    FileTexts, SessionToken,
    ::testing::Values(TokenCase{mixed, mixed}, TokenCase{mixed + "\n", mixed},
                      TokenCase{"\r\n\t " + mixed + " \r\n", mixed},
                      TokenCase{std::string(42, 'a'), std::nullopt},
                      TokenCase{std::string(44, 'a'), std::nullopt},
                      TokenCase{std::string(42, 'a') + "+", std::nullopt},
                      TokenCase{std::string(42, 'a') + "/", std::nullopt},
                      TokenCase{std::string(42, 'a') + "=", std::nullopt},
                      TokenCase{std::string(21, 'a') + " " + std::string(21, 'a'), std::nullopt},
                      TokenCase{std::string(21, 'a') + "\n" + std::string(22, 'a'), std::nullopt},
                      TokenCase{"", std::nullopt}, TokenCase{"\n\n", std::nullopt}));

TEST(AlertsRequest, AsksForThisObserverWithTheBearerToken) {
    const auto request = AlertsResponse::request("http://127.0.0.1:4173/",
                                                 "0F8FAD5B-D9CB-469F-A165-70867728950E", token);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->method, "GET");
    EXPECT_EQ(
        request->url,
        "http://127.0.0.1:4173/api/native/alerts?observer=0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(
        request->headers,
        (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer " + token}}));
}

// A base with or without a trailing slash yields a single slash before `api`. A base path is kept,
// while `?x=1` and `#f` are dropped, leaving `observer` as the only query item.
TEST(AlertsRequest, AppendsThePathAsAComponentAndReplacesAnyQuery) {
    EXPECT_EQ(AlertsResponse::request("http://127.0.0.1:4173", "A", token)->url,
              "http://127.0.0.1:4173/api/native/alerts?observer=A");
    EXPECT_EQ(AlertsResponse::request("http://127.0.0.1:4173/base?x=1#f", "A", token)->url,
              "http://127.0.0.1:4173/base/api/native/alerts?observer=A");
    EXPECT_EQ(AlertsResponse::request("not a url", "A", token), std::nullopt);
}

std::optional<AlertsResponse> parse(int status, const std::string& body) {
    return AlertsResponse::parse(HttpResponse{status, body});
}

// Unknown keys do no harm: "more" is ignored and "x" stays inside its alert. The fields of an
// alert are not checked at this stage, so objects with nothing but an id pass, as do an empty list
// and an empty webOrigin.
TEST(AlertsResponseBody, KeepsTheAlertsInOrderWithTheirWebOrigin) {
    const auto response = parse(
        200,
        R"({"alerts":[{"id":"a"},{"id":"b","x":1}],"webOrigin":"https://app.example","more":1})");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->webOrigin, "https://app.example");
    EXPECT_EQ(response->alerts, json::parse(R"([{"id":"a"},{"id":"b","x":1}])"));
    EXPECT_TRUE(parse(200, R"({"alerts":[],"webOrigin":""})"));
}

// Only status 200 counts, so 201 and 204 are refused even with a good body. One element that is
// not an object spoils the whole list, and so does text after a complete JSON value.
TEST(AlertsResponseBody, RejectsEveryMalformedAnswerWhole) {
    const std::string good = R"({"alerts":[{"id":"a"}],"webOrigin":"https://app.example"})";
    EXPECT_FALSE(parse(201, good));
    EXPECT_FALSE(parse(204, good));
    EXPECT_FALSE(parse(500, good));
    for (const char* body :
         {"", "not json", "[]", "\"text\"", "null", R"({"alerts":[{"id":"a"}]})",
          R"({"alerts":[{"id":"a"}],"webOrigin":7})", R"({"webOrigin":"https://app.example"})",
          R"({"alerts":{"id":"a"},"webOrigin":"https://app.example"})",
          R"({"alerts":[{"id":"a"},"b"],"webOrigin":"https://app.example"})",
          R"({"alerts":[{"id":"a"},null],"webOrigin":"https://app.example"})",
          R"({"alerts":[{"id":"a"}],"webOrigin":"https://app.example"} trailing)"}) {
        EXPECT_FALSE(parse(200, body)) << body;
    }
}

}  // namespace
