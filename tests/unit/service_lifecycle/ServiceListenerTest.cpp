// The service is whatever this user's unit runs, never whatever answers on its port: a
// health answer counts, the page is loaded and the session token is sent only while every
// socket on the port is this user's and held by a process of the unit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/shared/ServiceListener.h"
#include "support/AppHarness.h"
#include "support/RunningTask.h"

using namespace std::chrono_literals;
using namespace orvex;
using namespace orvex::testing;
using ::testing::IsEmpty;

namespace {

using Verdict = ServiceListener::Verdict;
using State = ServiceActivity::State;
using Exit = ServiceActivity::Exit;

const std::uint32_t me = ::getuid();
const std::uint32_t someoneElse = me + 1;
const std::string unitGroup(FakeLoginItemsService::unitControlGroup);
const std::string appScope =
    "/user.slice/user-1000.slice/user@1000.service/app.slice/app-terminal-4242.scope";
const std::string healthy = R"({"app":"emro-durable-app","ready":true})";
const std::string token = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789_-abcde";

struct Row {
    std::string name;
    // The sockets on the port; each held by the control groups given for it.
    std::vector<std::pair<PortListener, std::vector<std::string>>> sockets;
    // The unit's control group as the manager reports it; nothing: the manager cannot be
    // asked.
    std::optional<std::string> unit;
    Verdict verdict;

    friend void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }
};

class ListenerDecision : public ::testing::TestWithParam<Row> {
  protected:
    Trace trace;
    FakeLoginItemsService service{trace};
    FakePortInspector inspector;
    ServiceListener listener{&inspector, service, 4790, me};
};

TEST_P(ListenerDecision, DecidesWhetherTheListenerIsTheService) {
    const Row& row = GetParam();
    std::vector<PortListener> sockets;
    for (const auto& [socket, groups] : row.sockets) {
        sockets.push_back(socket);
        inspector.groups[socket.socket] = groups;
    }
    inspector.listeners[4790] = sockets;
    if (row.unit) {
        service.currentActivity.controlGroup = *row.unit;
    } else {
        service.activityError = Error("systemd", 1, "Connection timed out.");
    }
    EXPECT_EQ(listener.check(), row.verdict);
    // Asked again, the answer stands (a proved socket is remembered, nothing else is).
    EXPECT_EQ(listener.check(), row.verdict);
}

INSTANTIATE_TEST_SUITE_P(
    EveryCase, ListenerDecision,
    ::testing::Values(
        Row{"nothingListens", {}, unitGroup, Verdict::nothing},
        Row{"ownSocketOfTheUnit", {{{7, me}, {unitGroup}}}, unitGroup, Verdict::service},
        Row{"heldBelowTheUnit", {{{7, me}, {unitGroup + "/workers"}}}, unitGroup, Verdict::service},
        Row{"heldByTheUnitAndAChildOutsideIt",
            {{{7, me}, {appScope, unitGroup}}},
            unitGroup,
            Verdict::service},
        Row{"anotherUsersSocket", {{{7, someoneElse}, {unitGroup}}}, unitGroup, Verdict::stranger},
        Row{"ownSocketOutsideTheUnit", {{{7, me}, {appScope}}}, unitGroup, Verdict::stranger},
        Row{"aGroupWhoseNameOnlyBeginsLikeTheUnits",
            {{{7, me}, {unitGroup + "-copy"}}},
            unitGroup,
            Verdict::stranger},
        Row{"ownSocketNoProcessSeen", {{{7, me}, {}}}, unitGroup, Verdict::stranger},
        Row{"theUnitRunsNothing", {{{7, me}, {unitGroup}}}, "", Verdict::stranger},
        Row{"theManagerCannotBeAsked", {{{7, me}, {unitGroup}}}, std::nullopt, Verdict::stranger},
        Row{"theUnitAsTheRootGroup", {{{7, me}, {"/"}}}, "/", Verdict::stranger},
        Row{"theUnitsSocketBesideAnotherUsers",
            {{{7, me}, {unitGroup}}, {{8, someoneElse}, {}}},
            unitGroup,
            Verdict::stranger},
        Row{"theUnitsSocketBesideAnotherOfTheUsers",
            {{{7, me}, {unitGroup}}, {{8, me}, {appScope}}},
            unitGroup,
            Verdict::stranger},
        Row{"twoSocketsOfTheUnit",
            {{{7, me}, {unitGroup}}, {{8, me}, {unitGroup}}},
            unitGroup,
            Verdict::service}));

class ListenerCost : public ::testing::Test {
  protected:
    Trace trace;
    FakeLoginItemsService service{trace};
    FakePortInspector inspector;
    ServiceListener listener{&inspector, service, 4790, me};
};

TEST_F(ListenerCost, AProvedSocketCostsOneReadOfTheTablesPerCheck) {
    ASSERT_EQ(listener.check(), Verdict::service);
    EXPECT_EQ(inspector.holderSearches, 1);
    EXPECT_EQ(service.activityReads, 1);
    for (int check = 0; check < 5; ++check) {
        EXPECT_EQ(listener.check(), Verdict::service);
    }
    EXPECT_EQ(inspector.listenerReads, 6);
    EXPECT_EQ(inspector.holderSearches, 1) << "no look through the processes";
    EXPECT_EQ(service.activityReads, 1) << "no question to the manager";
}

TEST_F(ListenerCost, AnotherUsersSocketIsRefusedWithoutLookingFurther) {
    inspector.listeners[4790] = {{7, someoneElse}};
    EXPECT_EQ(listener.check(), Verdict::stranger);
    EXPECT_EQ(inspector.holderSearches, 0);
    EXPECT_EQ(service.activityReads, 0);
}

TEST_F(ListenerCost, ANewSocketOnThePortIsProvedAfresh) {
    ASSERT_EQ(listener.check(), Verdict::service);
    // The service let go of the port and another program of the user took it.
    inspector.listeners[4790] = {{9, me}};
    inspector.groups[9] = {appScope};
    EXPECT_EQ(listener.check(), Verdict::stranger);
    // The program left; the service came back on a new socket.
    inspector.listeners[4790] = {{10, me}};
    EXPECT_EQ(listener.check(), Verdict::service);
    // The first socket's inode, named again much later, is not taken as proved.
    inspector.listeners[4790] = {{FakePortInspector::serviceSocket, me}};
    inspector.groups[FakePortInspector::serviceSocket] = {appScope};
    EXPECT_EQ(listener.check(), Verdict::stranger);
    EXPECT_EQ(inspector.holderSearches, 4);
}

// The start sequence against a program that holds the port while the unit cannot bind it:
// it answers every request as the service would, and records them.
struct StrangerRow {
    std::string name;
    PortListener socket;
    std::vector<std::string> groups;
    PortHolder holder;
    std::string named;

    friend void PrintTo(const StrangerRow& row, std::ostream* out) { *out << row.name; }
};

class StrangerFixture : public ::testing::Test {
  protected:
    StrangerFixture() {
        h.attachWindow();
        h.service.currentStatus = LoginItemStatus::enabled;
        h.loadBundledJob();
        std::filesystem::create_directories(h.configuration->stateDirectory());
        std::ofstream(h.configuration->stateDirectory() / "session-token") << token << "\n";
        h.session.respond = [](const HttpRequest& request) {
            return request.url.ends_with("/healthz") ? FakeHttpClient::ok(healthy)
                                                     : FakeHttpClient::ok("{}");
        };
    }

    void takePort(const StrangerRow& row) {
        const auto port = h.configuration->port();
        h.portInspector.listeners[port] = {row.socket};
        h.portInspector.groups[row.socket.socket] = row.groups;
        h.portInspector.holders[port] = row.holder;
    }

    bool sentToken() const {
        return std::ranges::any_of(h.session.requests, [](const HttpRequest& request) {
            return std::ranges::any_of(request.headers, [](const auto& header) {
                return header.second.find(token) != std::string::npos;
            });
        });
    }

    AppHarness h;
};

class StrangerOnThePort : public StrangerFixture,
                          public ::testing::WithParamInterface<StrangerRow> {};

TEST_P(StrangerOnThePort, IsNeverAskedNorItsPageLoadedAndTheDialogNamesIt) {
    const StrangerRow& row = GetParam();
    takePort(row);
    auto running = startTask(h.loop, h.app->supervisor().startService());
    // The unit's program could not bind the port; after its restarts the manager gives up.
    h.loop.runUntil([&] { return h.portInspector.listenerReads > 0; }, 1h);
    h.loop.advance(2s);
    h.service.currentActivity = {
        .state = State::failed, .startLimitHit = true, .lastExit = Exit{.value = 1}};
    h.loop.runUntil([&] { return running->finished; }, 1h);
    ASSERT_TRUE(running->finished);
    // And the poll timer's ticks meanwhile send nothing to it either.
    h.app->polls().startTimer();
    h.loop.advance(10s);

    EXPECT_THAT(h.session.requests, IsEmpty());
    EXPECT_FALSE(sentToken());
    EXPECT_THAT(h.interfaceBuilder.webView->loads, IsEmpty());
    EXPECT_FALSE(h.app->supervisor().isReady());
    ASSERT_EQ(h.dialogs.alerts.size(), 1u);
    EXPECT_TRUE(h.dialogs.lastAlert().informativeText.starts_with(
        "The background service kept failing and was stopped: it exited with status 1. The "
        "port it needs, " +
        std::to_string(h.configuration->port()) + ", is held by " + row.named + ".\n\n"))
        << h.dialogs.lastAlert().informativeText;
}

INSTANTIATE_TEST_SUITE_P(
    EveryStranger, StrangerOnThePort,
    ::testing::Values(
        StrangerRow{"anotherAccount", {7, someoneElse}, {}, PortHolder{}, "another program"},
        StrangerRow{
            "theSameAccountOutsideTheUnit",
            {7, me},
            {appScope},
            PortHolder{PortHolder::Process{
                .pid = 55, .name = "python3", .executable = "/usr/bin/python3", .arguments = {}}},
            "python3 (pid 55)"}));

TEST_F(StrangerFixture, TakingThePortDuringTheHealthRequestDoesNotCount) {
    const auto port = h.configuration->port();
    h.session.respond = [&](const HttpRequest&) {
        takePort({"", {7, someoneElse}, {}, PortHolder{}, ""});
        return FakeHttpClient::ok(healthy);
    };
    auto running = startTask(h.loop, h.app->supervisor().startService());
    h.loop.advance(3s);
    EXPECT_EQ(h.session.requests.size(), 1u) << "asked while the service held the port";
    EXPECT_THAT(h.interfaceBuilder.webView->loads, IsEmpty());
    EXPECT_FALSE(sentToken());

    // The program leaves and the service binds its port again: the wait goes on to the page.
    h.portInspector.listeners[port] = {{11, me}};
    h.session.respond = [](const HttpRequest& request) {
        return request.url.ends_with("/healthz") ? FakeHttpClient::ok(healthy)
                                                 : FakeHttpClient::refused();
    };
    h.loop.runUntil([&] { return running->finished; }, 1h);
    EXPECT_TRUE(h.app->supervisor().isReady());
    EXPECT_EQ(h.interfaceBuilder.webView->loads.size(), 1u);
}

TEST_F(StrangerFixture, APortThatChangesHandsBetweenPollsGetsNoToken) {
    h.makeServiceReady();
    const auto port = h.configuration->port();
    const auto poll = [&] {
        h.session.requests.clear();
        auto running = startTask(h.loop, h.app->polls().refreshAlerts());
        h.loop.runUntil([&] { return running->finished; }, 10s);
        ASSERT_TRUE(running->finished);
    };
    poll();
    ASSERT_EQ(h.session.requests.size(), 1u);
    EXPECT_TRUE(sentToken());

    // The service restarts; in between another program takes the port.
    for (const StrangerRow& row : {StrangerRow{"", {20, someoneElse}, {}, PortHolder{}, ""},
                                   StrangerRow{"", {21, me}, {appScope}, PortHolder{}, ""}}) {
        takePort(row);
        poll();
        EXPECT_THAT(h.session.requests, IsEmpty());
    }
    // The service is back, on a new socket.
    h.portInspector.listeners[port] = {{22, me}};
    poll();
    ASSERT_EQ(h.session.requests.size(), 1u);
    EXPECT_TRUE(sentToken());
}

}  // namespace
