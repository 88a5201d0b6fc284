/*
 * Runs the badge poll through an AppHarness and reads what reaches the fake desktop.
 * `refreshBadge()` fetches the count, and a good answer sets the badge while a failed one removes
 * it. A signal in between holds back repeats, so several tests look at the list of badges sent and
 * not only at the current one. The timer tests move the harness clock by hand and so depend on
 * exact times.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/notifications/BadgeSignal.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/Spawn.h"
#include "support/AppHarness.h"
#include "support/RunningTask.h"

using namespace std::chrono_literals;
using namespace orvex;
using namespace orvex::testing;

namespace {

class BadgePollTest : public ::testing::Test {
  protected:
    BadgePollTest() { h.attachWindow(); }

    // Waits only for the task to end and its flag to clear, because failing outcomes are passed in
    // here as well.
    void pollWith(Outcome<HttpResponse> outcome) {
        h.session.respond = [outcome](const HttpRequest&) { return outcome; };
        auto running = startTask(h.loop, h.app->polls().refreshBadge());
        h.loop.runUntil([&] { return running->finished; }, 10s);
        ASSERT_TRUE(running->finished);
        EXPECT_FALSE(h.app->polls().badgeRequestRunning());
    }

    AppHarness h;
};

// The fixture never writes a token file, and the badge request still goes out. Good counts are
// placed between the failures so that a failure has a badge to remove.
TEST_F(BadgePollTest, ShowsTheCountAndRemovesItWhenAPollFails) {
    pollWith(FakeHttpClient::ok(R"({"count":3})"));
    EXPECT_EQ(h.desktop.badge(), 3);
    ASSERT_EQ(h.session.requests.size(), 1u);
    EXPECT_EQ(h.session.requests[0].url, "http://127.0.0.1:4790/api/native/badge");
    EXPECT_TRUE(h.session.requests[0].headers.empty()) << "the badge takes no token";

    pollWith(FakeHttpClient::status(500, R"({"count":3})"));
    EXPECT_EQ(h.desktop.badge(), std::nullopt);
    pollWith(FakeHttpClient::ok(R"({"count":4.0})"));
    EXPECT_EQ(h.desktop.badge(), 4);
    pollWith(FakeHttpClient::refused());
    EXPECT_EQ(h.desktop.badge(), std::nullopt);
    pollWith(FakeHttpClient::ok(R"({"count":2})"));
    pollWith(FakeHttpClient::ok(R"({"total":2})"));
    EXPECT_EQ(h.desktop.badge(), std::nullopt);
    pollWith(FakeHttpClient::ok(R"({"count":true})"));
    EXPECT_EQ(h.desktop.badges.back(), std::nullopt);
}

TEST_F(BadgePollTest, TheBadgeIsSentWhenItChangesAndAgainEveryThirtySecondsNotOnEveryTick) {
    std::optional<std::string> body = R"({"count":3})";
    // Holds `body` by reference, so assigning to it below changes what later ticks are answered;
    // an empty optional stands for a refused connection.
    h.session.respond = [&body](const HttpRequest&) {
        return body ? FakeHttpClient::ok(*body) : FakeHttpClient::refused();
    };
    const Duration start = h.loop.now();
    RepeatingTimer timer(h.loop, 2s, [this] { spawn(h.loop, h.app->polls().refreshBadge()); });
    std::vector<std::pair<std::chrono::seconds, std::optional<long long>>> sent;
    const auto runFor = [&](std::chrono::seconds span) {
        const auto end = h.loop.now() + span;
        while (h.loop.now() < end) {
            // Moves in steps of one second and stamps whatever was sent during the step, which
            // gives each badge its time in whole seconds.
            const std::size_t before = h.desktop.badges.size();
            h.loop.advance(1s);
            for (std::size_t index = before; index < h.desktop.badges.size(); ++index) {
                sent.emplace_back(
                    std::chrono::duration_cast<std::chrono::seconds>(h.loop.now() - start),
                    h.desktop.badges[index]);
            }
        }
    };
    // Stops between the ticks at 60 s and 62 s, so the change to 4 is first seen at 62 s. In the
    // same way the failure set at 65 s is first seen at 66 s.
    runFor(61s);
    body = R"({"count":4})";
    runFor(4s);
    body = std::nullopt;
    runFor(35s);
    timer.invalidate();
    // 31 ticks of the same count, then a change, then a failing service.
    EXPECT_EQ(sent, (std::vector<std::pair<std::chrono::seconds, std::optional<long long>>>{
                        {2s, 3}, {32s, 3}, {62s, 4}, {66s, std::nullopt}, {96s, std::nullopt}}));
    EXPECT_EQ(BadgeSignal::resendInterval, 30s);
}

// The failed poll has just sent "no badge", so the resend rule would hold back an equal value.
// Quitting must send it regardless, which is why two empty entries are expected.
TEST_F(BadgePollTest, QuittingClearsTheBadgeEvenRightAfterItWasSent) {
    h.session.respond = [](const HttpRequest&) { return FakeHttpClient::refused(); };
    auto running = startTask(h.loop, h.app->polls().refreshBadge());
    h.loop.runUntil([&] { return running->finished; }, 10s);
    ASSERT_EQ(h.desktop.badges, (std::vector<std::optional<long long>>{std::nullopt}));
    h.app->applicationWillTerminate();
    EXPECT_EQ(h.desktop.badges,
              (std::vector<std::optional<long long>>{std::nullopt, std::nullopt}));
}

TEST_F(BadgePollTest, APollStillWaitingAbsorbsTheNextOneAndLeavesTheBadge) {
    // Sets a badge directly, as the one entry in the list; while the polls wait, that entry has to
    // stay the only one.
    h.desktop.setBadgeCount(5);
    auto first = startTask(h.loop, h.app->polls().refreshBadge());
    h.loop.runUntilIdle();
    auto second = startTask(h.loop, h.app->polls().refreshBadge());
    h.loop.runUntilIdle();
    EXPECT_TRUE(second->finished);
    EXPECT_EQ(h.session.requests.size(), 1u);
    EXPECT_EQ(h.desktop.badges.size(), 1u);

    h.session.answerNext(FakeHttpClient::ok(R"({"count":8})"));
    h.loop.runUntil([&] { return first->finished; }, 10s);
    EXPECT_EQ(h.desktop.badge(), 8);
}

TEST_F(BadgePollTest, EveryTwoSecondsATickStartsBothPollsWithoutWaitingForThem) {
    std::filesystem::create_directories(h.configuration->stateDirectory());
    // The alerts poll sends nothing without a valid token of 43 characters, and the test needs
    // both requests.
    std::ofstream(h.configuration->stateDirectory() / "session-token") << std::string(43, 'k');
    // The service takes 5 seconds to answer anything.
    RepeatingTimer timer(h.loop, 2s, [this] { h.app->polls().tick(); });

    // Stops 1 ms short of the interval, so the next step lands exactly on the first tick.
    h.loop.advance(1999ms);
    EXPECT_TRUE(h.session.requests.empty()) << "no tick right away";
    h.loop.advance(1ms);
    ASSERT_EQ(h.session.requests.size(), 2u);
    EXPECT_TRUE(h.session.requests[0].url.ends_with("/api/native/badge"));
    EXPECT_TRUE(h.session.requests[1].url.find("/api/native/alerts?") != std::string::npos);

    // Covers the ticks at 4 s and 6 s, which find both polls still waiting for an answer.
    h.loop.advance(4s);
    EXPECT_EQ(h.session.requests.size(), 2u) << "ticks while both wait start nothing";

    h.session.answerNext(FakeHttpClient::ok(R"({"count":1})"));
    // A failed alerts request frees its poll just as a good one does, so the tick at 8 s starts
    // both again and brings the total to 4.
    h.session.answerNext(FakeHttpClient::status(503));
    h.loop.runUntilIdle();
    EXPECT_FALSE(h.app->polls().badgeRequestRunning());
    EXPECT_FALSE(h.app->polls().alertsRequestRunning());
    h.loop.advance(2s);
    EXPECT_EQ(h.session.requests.size(), 4u);

    timer.invalidate();
    h.loop.advance(10s);
    EXPECT_EQ(h.session.requests.size(), 4u);
}

}  // namespace
