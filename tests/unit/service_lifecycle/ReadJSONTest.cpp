/*
 * Tests how the supervisor's readJSON turns an HTTP answer into a JSON object or an error. The
 * fixture plants one canned answer in the fake session, runs the read to its end on the test loop
 * and hands back the finished task, whose value or error the test inspects. The last test calls
 * the parser directly, without the harness.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/shared/JSONDocument.h"
#include "support/AppHarness.h"
#include "support/RunningTask.h"

using namespace std::chrono_literals;
using namespace orvex;
using namespace orvex::testing;

namespace {

class ReadJSONTest : public ::testing::Test {
  protected:
    // Returns the task rather than its value, so a test can look at either outcome. The check
    // inside is an EXPECT because ASSERT macros return without a value and so compile only in void
    // functions.
    std::shared_ptr<RunningTask<nlohmann::json>> read(Outcome<HttpResponse> answer,
                                                      std::string path = "healthz") {
        // The answer is captured by copy, since the responder stays in the session after this call
        // returns.
        h.session.respond = [answer](const HttpRequest&) { return answer; };
        auto running = startTask(h.loop, h.app->supervisor().readJSON(std::move(path)));
        h.loop.runUntilIdle();
        EXPECT_TRUE(running->finished);
        return running;
    }

    AppHarness h;
};

TEST_F(ReadJSONTest, GetsThePathOnTheOriginAndReturnsTheObject) {
    const auto running =
        read(FakeHttpClient::ok(R"({"count": 3, "items": [1, null]})"), "api/native/badge");
    // Stops here on an error, before the value is dereferenced below.
    ASSERT_FALSE(running->error) << running->error->description();
    EXPECT_EQ(*running->value, nlohmann::json::parse(R"({"count": 3, "items": [1, null]})"));
    ASSERT_EQ(h.session.requests.size(), 1u);
    EXPECT_EQ(h.session.requests[0].method, "GET");
    EXPECT_EQ(h.session.requests[0].url, "http://127.0.0.1:4790/api/native/badge");
    EXPECT_TRUE(h.session.requests[0].headers.empty());
}

// Both the status and the type count. The first three bodies are objects refused for a status
// other than 200, even the successful 201 and 204; the last has the right status but an array
// outside the object.
TEST_F(ReadJSONTest, AnythingButAnObjectIn200IsABadServerResponse) {
    const std::vector<std::pair<std::string, Outcome<HttpResponse>>> answers = {
        {"204 with an object", FakeHttpClient::status(204, R"({"ready":true})")},
        {"500 with an object", FakeHttpClient::status(500, R"({"ready":true})")},
        {"201 with an object", FakeHttpClient::status(201, R"({"ready":true})")},
        {"200 with an array", FakeHttpClient::ok(R"([{"ready":true}])")},
    };
    for (const auto& [name, answer] : answers) {
        SCOPED_TRACE(name);
        const auto running = read(answer);
        ASSERT_TRUE(running->error);
        EXPECT_TRUE(
            running->error->is(domains::url, static_cast<int>(UrlError::badServerResponse)));
    }
}

// Bare values such as 42 are valid JSON yet fail in the parser's domain, unlike the array above,
// which parses and is refused afterwards as a bad server response. 1e400 lies beyond the largest
// double, about 1.8e308.
TEST_F(ReadJSONTest, AMalformedOrBareBodyIsTheParsersError) {
    // A number past the range of a double is the parser's error too, not an exception of its
    // own kind that no caller expects.
    for (const std::string body :
         {"{\"ready\":", "true", "\"ok\"", "42", "null", "", "{\"count\": 1e400}", "[-1e999]"}) {
        SCOPED_TRACE(body);
        const auto running = read(FakeHttpClient::ok(body));
        ASSERT_TRUE(running->error);
        EXPECT_EQ(running->error->domain(), domains::json);
    }
}

TEST_F(ReadJSONTest, ATransportErrorPassesUnchanged) {
    const auto running = read(FakeHttpClient::refused());
    ASSERT_TRUE(running->error);
    EXPECT_EQ(*running->error, FakeHttpClient::refused().error());
}

// Blanks around a document are accepted, a second document after the first is not.
TEST(JSONDocument, AcceptsContainersOnly) {
    EXPECT_TRUE(parseJSONDocument("[]").is_array());
    EXPECT_TRUE(parseJSONDocument(" {\"a\": 1} ").is_object());
    EXPECT_THROW(parseJSONDocument("{} {}"), Error);
    EXPECT_THROW(parseJSONDocument("false"), Error);
}

}  // namespace
