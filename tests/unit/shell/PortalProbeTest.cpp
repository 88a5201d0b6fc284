/*
 * Runs withNoPortals over a table of flag strings and checks that the flag is added just where it
 * is missing, after a comma or a colon alike.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/dbus/PortalProbe.h"

namespace orvex {
namespace {

TEST(PortalProbe, NoPortalsIsAddedToTheDebugFlagsOnce) {
    const struct {
        const char* flags;
        const char* expected;
    } cases[] = {
        {"", "no-portals"},
        {"events", "events,no-portals"},
        {"events,misc", "events,misc,no-portals"},
        {"no-portals", "no-portals"},
        {"events:no-portals", "events:no-portals"},
        // A longer flag is another flag.
        {"no-portals-ever", "no-portals-ever,no-portals"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.flags);
        EXPECT_EQ(withNoPortals(row.flags), row.expected);
        // The result goes in again: "events" gives "events,no-portals", and that string must come
        // back unchanged.
        EXPECT_EQ(withNoPortals(withNoPortals(row.flags)), row.expected);
    }
}

}  // namespace
}  // namespace orvex
