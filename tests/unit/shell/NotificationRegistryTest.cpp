/*
 * Drives the registry that ties a notification's identifier to the id the server gave it, with no
 * bus involved. A call to shown() records a pair, and serverIdFor() and request() then look it up
 * from either side. Both directions have to agree after replacement, id reuse, closing and
 * eviction, so the tests check both ends. An unknown identifier yields 0, and an unknown id yields
 * an empty request.
 */
#include <gtest/gtest.h>

#include "platform/linux/dbus/NotificationRegistry.h"

namespace orvex {
namespace {

NotificationRequest request(std::string identifier, std::string path) {
    return NotificationRequest{.identifier = std::move(identifier),
                               .title = "t",
                               .body = "b",
                               .sound = true,
                               .userInfo = {{"localPath", std::move(path)}}};
}

TEST(NotificationRegistry, aRepeatedIdentifierReplacesItsShownNotification) {
    NotificationRegistry registry;
    EXPECT_EQ(registry.serverIdFor("a"), 0u);

    registry.shown(5, request("a", "/one"));
    EXPECT_EQ(registry.serverIdFor("a"), 5u);

    // The server honoured the replacement: same id, the newer request answers clicks.
    registry.shown(5, request("a", "/two"));
    EXPECT_EQ(registry.request(5)->userInfo.at("localPath"), "/two");
}

// The server ignored the replacement and gave "a" id 6 instead of 5. The entry under 5 has to go,
// or a late click on it would still find the "/one" request.
TEST(NotificationRegistry, aNewIdFromTheServerForgetsTheOldOne) {
    NotificationRegistry registry;
    registry.shown(5, request("a", "/one"));
    registry.shown(6, request("a", "/two"));

    EXPECT_EQ(registry.serverIdFor("a"), 6u);
    EXPECT_FALSE(registry.request(5));
}

// Here the id stays and the identifier changes: "a" has to lose 5, otherwise a later "a" would
// replace the notification of "b".
TEST(NotificationRegistry, aReusedIdBelongsToItsNewestIdentifier) {
    NotificationRegistry registry;
    registry.shown(5, request("a", "/one"));
    registry.shown(5, request("b", "/two"));

    EXPECT_EQ(registry.serverIdFor("a"), 0u);
    EXPECT_EQ(registry.serverIdFor("b"), 5u);
}

TEST(NotificationRegistry, closingOrLosingTheServerForgets) {
    NotificationRegistry registry;
    registry.shown(5, request("a", "/one"));
    registry.shown(6, request("b", "/two"));

    registry.closed(5);
    // Closing an id that was never shown does nothing; 6 is still there below.
    registry.closed(99);
    EXPECT_EQ(registry.serverIdFor("a"), 0u);
    EXPECT_FALSE(registry.request(5));
    EXPECT_TRUE(registry.request(6));

    registry.clear();
    EXPECT_EQ(registry.serverIdFor("b"), 0u);
}

TEST(NotificationRegistry, keepsTheNewestAndGivesUpTheOldestBeyondItsBound) {
    NotificationRegistry registry;
    const auto limit = static_cast<std::uint32_t>(NotificationRegistry::maximumShown);
    // Ids as a server hands them out, with one notification replaced on the way: replacing
    // makes it the newest.
    for (std::uint32_t id = 1; id <= limit; ++id) {
        EXPECT_FALSE(registry.shown(id, request("alert-" + std::to_string(id), "/")));
    }
    EXPECT_FALSE(registry.shown(1, request("alert-1", "/again")));
    EXPECT_EQ(registry.size(), NotificationRegistry::maximumShown);

    // The return value is the id given up to make room. Showing 1 again moved it behind the
    // others, so 2 is the oldest and goes first, then 3 on the next call.
    EXPECT_EQ(registry.shown(limit + 1, request("new", "/new")), 2u);
    EXPECT_EQ(registry.size(), NotificationRegistry::maximumShown);
    EXPECT_FALSE(registry.request(2));
    EXPECT_EQ(registry.serverIdFor("alert-2"), 0u);
    EXPECT_EQ(registry.request(1)->userInfo.at("localPath"), "/again");

    // Ids that arrive out of order do not confuse which is oldest.
    EXPECT_EQ(registry.shown(7000, request("newer", "/")), 3u);
}

}  // namespace
}  // namespace orvex
