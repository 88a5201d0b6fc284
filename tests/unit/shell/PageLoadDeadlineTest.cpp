/*
 * Runs the page load deadline on a hand-driven loop, so minutes of waiting pass at once and expiry
 * times are exact. A test reports load events through started(), committed(), failed() and
 * finished(), then advances the loop. When the time is up, the deadline asks the first callback
 * whether the view is still loading and reports through the second whether the load had committed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/ManualLoop.h"
#include "platform/linux/gtk/PageLoadDeadline.h"

using namespace std::chrono_literals;
using namespace orvex;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The view's side: whether it is loading, and each expiry with the time it came at.
class PageLoadDeadlineTest : public ::testing::Test {
  protected:
    PageLoadDeadlineTest()
        : deadline(
              loop, [this] { return loading; },
              [this](bool committed) {
                  // Dividing by 1s gives a whole number, so an expiry a minute into the test reads
                  // "60s provisional".
                  expiries.push_back(std::to_string(loop.now() / 1s) + "s " +
                                     (committed ? "committed" : "provisional"));
              }) {}

    ManualLoop loop;
    bool loading = true;
    std::vector<std::string> expiries;
    // Declared last because its callbacks use the members above: it is built after them and
    // destroyed before them.
    PageLoadDeadline deadline;
};

TEST_F(PageLoadDeadlineTest, ALoadThatNeverEndsExpiresOnceAtItsTimeOut) {
    deadline.started(60s);
    loop.advance(59s);
    EXPECT_THAT(expiries, IsEmpty());
    loop.advance(1s);
    EXPECT_THAT(expiries, ElementsAre("60s provisional"));

    deadline.started(60s);
    loop.advance(5s);
    // Committing changes what is reported but does not extend the time: started at 60s and
    // committed at 65s, the load still expires at 120s.
    deadline.committed();
    loop.advance(10min);
    EXPECT_THAT(expiries, ElementsAre("60s provisional", "120s committed"));
}

TEST_F(PageLoadDeadlineTest, ALoadThatFinishesOrFailsInTimeNeverExpires) {
    for (const char* ending : {"finished", "failed"}) {
        SCOPED_TRACE(ending);
        deadline.started(60s);
        loop.advance(30s);
        if (std::string(ending) == "finished") {
            deadline.finished();
        } else {
            // A real failure, as opposed to a cancelled one, stops the clock by itself; the finish
            // that follows it must be harmless.
            deadline.failed(false);
            deadline.finished();
        }
        EXPECT_FALSE(deadline.isRunning());
        loop.advance(10min);
    }
    EXPECT_THAT(expiries, IsEmpty());
    EXPECT_EQ(loop.pendingCount(), 0u);
}

// The second load starts at 10s, so its 60 seconds end at 70s. If the cancelled failure or the
// finish of the first load stopped the clock, the second could hang without ever expiring.
TEST_F(PageLoadDeadlineTest, TheEndOfASupersededLoadDoesNotStopTheNewerLoadsClock) {
    deadline.started(60s);
    loop.advance(10s);
    // WebKit ends the first load with a cancelled failure and its finish, after or before
    // the second load starts.
    deadline.started(60s);
    deadline.failed(true);
    deadline.finished();
    loop.advance(10min);
    EXPECT_THAT(expiries, ElementsAre("70s provisional"));
}

TEST_F(PageLoadDeadlineTest, ANewLoadStartsTheClockAgain) {
    deadline.started(60s);
    loop.advance(50s);
    deadline.started(60s);
    // This runs from 50s to 109s, past the 60s mark where the first load would have expired, so a
    // leftover timer would show here.
    loop.advance(59s);
    EXPECT_THAT(expiries, IsEmpty());
    loop.advance(1s);
    EXPECT_THAT(expiries, ElementsAre("110s provisional"));
}

TEST_F(PageLoadDeadlineTest, NothingExpiresOnceTheViewIsNoLongerLoading) {
    // A load stopped by the navigation policy ends with a cancelled failure only.
    deadline.started(60s);
    deadline.failed(true);
    deadline.finished();
    // Events like these must not stop a newer load's clock, so the view's own loading flag is what
    // tells that there is nothing left to expire.
    loading = false;
    loop.advance(10min);
    EXPECT_THAT(expiries, IsEmpty());
}

TEST(PageLoadDeadline, ADeadlineThatDiesLeavesNothingScheduled) {
    ManualLoop loop;
    bool expired = false;
    // The loading callback stays true, so only the destructor can prevent the expiry. A timer left
    // behind would call into a destroyed object.
    auto deadline = std::make_unique<PageLoadDeadline>(
        loop, [] { return true; }, [&](bool) { expired = true; });
    deadline->started(60s);
    deadline.reset();
    EXPECT_EQ(loop.pendingCount(), 0u);
    loop.advance(10min);
    EXPECT_FALSE(expired);
}

}  // namespace
