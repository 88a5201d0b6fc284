#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/app/OrvexApplication.h"
#include "platform/linux/glib/GLibEventLoop.h"
#include "platform/linux/http/SoupHttpClient.h"
#include "support/AppOverFakes.h"
#include "support/HeldPort.h"
#include "support/LoopbackServer.h"
#include "support/RunningTask.h"
#include "support/TemporaryDirectory.h"

using namespace std::chrono_literals;
using namespace orvex;
using namespace orvex::testing;

namespace {

// The JSON reader of an application whose session is the real one, on the GLib loop, against a
// loopback server.
class ReadJSONOverHttpTest : public ::testing::Test,
                             protected AppOverFakes<GLibEventLoop, SoupHttpClient> {
  protected:
    ReadJSONOverHttpTest() {
        makeApp(ServiceConfiguration(writeBundle(directory.path(), server.port()), &preferences,
                                     directory.path() / "home"));
    }

    std::shared_ptr<RunningTask<nlohmann::json>> read(const std::string& path) {
        auto running = startTask(loop, app->readJSON(path));
        EXPECT_TRUE(loop.iterateUntil([&] { return running->finished; }, std::chrono::seconds(60)));
        return running;
    }

    LoopbackServer server;
    TemporaryDirectory directory;
};

bool isBadServerResponse(const std::optional<Error>& error) {
    return error && error->is(domains::url, static_cast<int>(UrlError::badServerResponse));
}

TEST_F(ReadJSONOverHttpTest, A200ObjectIsReturned) {
    server.answer("/healthz", 200, R"({"app":"emro-durable-app","ready":true})");
    const auto running = read("healthz");
    ASSERT_FALSE(running->error) << running->error->description();
    EXPECT_EQ((*running->value)["app"], "emro-durable-app");
    EXPECT_EQ(server.requestLines().at(0), "GET /healthz HTTP/1.1");
}

TEST_F(ReadJSONOverHttpTest, NestedPathsAreAppendedToTheOrigin) {
    server.answer("/api/native/badge", 200, R"({"count":2})");
    const auto running = read("api/native/badge");
    ASSERT_FALSE(running->error);
    EXPECT_EQ((*running->value)["count"], 2);
}

TEST_F(ReadJSONOverHttpTest, OtherStatusesAndArraysAreBadServerResponses) {
    server.answer("/no-content", 204, "");
    server.answer("/failing", 500, R"({"ready":true})");
    server.answer("/list", 200, R"([{"ready":true}])");
    EXPECT_TRUE(isBadServerResponse(read("no-content")->error));
    EXPECT_TRUE(isBadServerResponse(read("failing")->error));
    EXPECT_TRUE(isBadServerResponse(read("list")->error));
}

TEST_F(ReadJSONOverHttpTest, MalformedAndBareBodiesAreTheParsersError) {
    server.answer("/malformed", 200, R"({"ready":)");
    server.answer("/bare", 200, "true");
    for (const std::string path : {"malformed", "bare"}) {
        SCOPED_TRACE(path);
        const auto running = read(path);
        ASSERT_TRUE(running->error);
        EXPECT_EQ(running->error->domain(), domains::json);
    }
}

TEST_F(ReadJSONOverHttpTest, ARefusedConnectionCannotConnect) {
    // A port that was just free: nothing listens there.
    const auto closed = [] {
        HeldPort gone;
        return gone.port();
    }();
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(closed) + "/healthz";
    std::optional<Outcome<HttpResponse>> answer;
    session.send(request, [&](Outcome<HttpResponse> outcome) { answer = std::move(outcome); });
    ASSERT_TRUE(loop.iterateUntil([&] { return answer.has_value(); }, std::chrono::seconds(60)));
    ASSERT_FALSE(*answer);
    EXPECT_TRUE(answer->error().is(domains::url, static_cast<int>(UrlError::cannotConnectToHost)))
        << answer->error().description();
}

TEST_F(ReadJSONOverHttpTest, AServerThatNeverAnswersTimesOutAfterAboutThreeSeconds) {
    const auto started = std::chrono::steady_clock::now();
    const auto running = read("silent");
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(running->error);
    EXPECT_TRUE(running->error->is(domains::url, static_cast<int>(UrlError::timedOut)))
        << running->error->description();
    // Generous bounds: never before the time-out, and well before a minute's default.
    EXPECT_GE(took, 2900ms);
    EXPECT_LT(took, 30s);
    EXPECT_EQ(server.requestLines().size(), 1u);
}

}  // namespace
