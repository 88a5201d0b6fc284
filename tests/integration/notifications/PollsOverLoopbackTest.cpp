/*
 * Polls a loopback HTTP server through the application's real event loop and HTTP client, then
 * checks both what went over the wire and what reached the desktop fakes. The fixture starts the
 * server, writes a configuration holding its port, stores a session token and creates the
 * application, in that order. Each test passes one poll to `run`, which turns the loop until the
 * task finishes, and afterwards reads the server's recorded requests and the fakes.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/app/OrvexApplication.h"
#include "platform/linux/glib/GLibEventLoop.h"
#include "platform/linux/http/SoupHttpClient.h"
#include "support/AppOverFakes.h"
#include "support/LoopbackServer.h"
#include "support/RunningTask.h"
#include "support/TemporaryDirectory.h"

using namespace orvex;
using namespace orvex::testing;
using nlohmann::json;

namespace {

// Written to the token file by the fixture and expected back unchanged in the Authorization
// header.
const std::string token = "Zm9yLXRoZS1sb29wYmFjay1zZXJ2aWNlLW9ubHktMDE";

// The application over the real GLib loop and libsoup session, talking to a real server on
// the loopback address; the other ports are fakes.
class PollsOverLoopbackTest : public ::testing::Test,
                              protected AppOverFakes<GLibEventLoop, SoupHttpClient> {
  protected:
    PollsOverLoopbackTest()
        : server([](const LoopbackServer::Request& request) -> LoopbackServer::Answer {
              // Matched by prefix because a target may carry a query, as the alert poll's
              // `?observer=` does.
              if (request.target.starts_with("/api/native/badge")) {
                  return {200, R"({"count":12})"};
              }
              if (request.target.starts_with("/api/native/alerts")) {
                  // Three alerts cover three cases: one with every field, one with an empty id
                  // that must not be delivered, and one without `localPath`.
                  return {200, json{{"webOrigin", "https://app.example"},
                                    {"alerts",
                                     {{{"id", "build-7"},
                                       {"title", "Build 7 finished"},
                                       {"body", "All checks passed."},
                                       {"webURL", "https://app.example/builds/7"},
                                       {"localPath", "/?build=7"}},
                                      {{"id", ""}, {"title", "skipped"}},
                                      {{"id", "review-3"},
                                       {"title", "Review requested"},
                                       {"body", "Please look at change 3."},
                                       {"webURL", "https://app.example/reviews/3"}}}}}
                                   .dump()};
              }
              // A request to an unexpected path gets an error status instead of a plausible
              // answer.
              return {404, "{}"};
          }) {
        const auto home = directory.path() / "home";
        std::filesystem::create_directories(home);
        // Needs the running server, whose port is known only once it listens.
        configuration.emplace(writeBundle(directory.path(), server.port()), &preferences, home);
        std::filesystem::create_directories(configuration->stateDirectory());
        // The file ends in a newline while the expected header holds the bare token, so the line
        // break must not reach the request.
        std::ofstream(configuration->stateDirectory() / "session-token") << token << "\n";
        // Set, like the token file, before the application is created, so it is in place from the
        // start.
        notificationCenter.authorization = AuthorizationStatus::authorized;
        makeApp(*configuration, [] { return true; });
    }

    // The loop has to turn on this thread for the exchange to progress, so the poll is started
    // first and then driven until it reports completion. An error stored by the task fails the
    // test too.
    void run(Task<void> poll) {
        auto running = startTask(loop, std::move(poll));
        // The session bounds every exchange at 3 seconds, so this cannot wait for long.
        ASSERT_TRUE(loop.iterateUntil([&] { return running->finished; }, std::chrono::seconds(60)));
        EXPECT_FALSE(running->error);
    }

    TemporaryDirectory directory;
    LoopbackServer server;
    // Optional because it can be built only in the constructor's body, after the home directory
    // exists.
    std::optional<ServiceConfiguration> configuration;
};

TEST_F(PollsOverLoopbackTest, TheAlertPollCarriesTokenAndObserverAndDeliversTheAlerts) {
    run(app->polls().refreshAlerts());

    const auto requests = server.requests();
    // Exactly one request also shows that a single poll does not ask twice.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/native/alerts?observer=" + app->polls().observer());
    EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer " + token);
    EXPECT_EQ(requests[0].headers.at("host"), "127.0.0.1:" + std::to_string(server.port()));

    const auto& added = notificationCenter.added;
    // Two of the three alerts sent, since the one with the empty id is dropped.
    ASSERT_EQ(added.size(), 2u);
    // `webOrigin` stands once at the top of the response, beside the list, yet has to appear in
    // the notification's own data.
    EXPECT_EQ(added[0], (NotificationRequest{"build-7",
                                             "Build 7 finished",
                                             "All checks passed.",
                                             true,
                                             {{"webURL", "https://app.example/builds/7"},
                                              {"webOrigin", "https://app.example"},
                                              {"localPath", "/?build=7"}}}));
    EXPECT_EQ(added[1].identifier, "review-3");
    // The running mark must be gone once the poll has finished.
    EXPECT_FALSE(app->polls().alertsRequestRunning());
}

TEST_F(PollsOverLoopbackTest, TheBadgePollShowsTheServicesCount) {
    run(app->polls().refreshBadge());

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/api/native/badge");
    // The token file exists in this test as well, so this shows that the badge poll leaves the
    // token out.
    EXPECT_EQ(requests[0].headers.count("authorization"), 0u);
    // The 12 comes from the server's `{"count":12}`.
    EXPECT_EQ(desktop.badge(), 12);
}

}  // namespace
