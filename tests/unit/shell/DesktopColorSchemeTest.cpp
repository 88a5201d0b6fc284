#include <gtest/gtest.h>

#include "platform/linux/gtk/DesktopColorScheme.h"

using namespace orvex;
using Preference = DesktopColorScheme::Preference;

namespace {

TEST(DesktopColorSchemeTest, PortalAndGnomeValuesMeanTheSame) {
    EXPECT_EQ(DesktopColorScheme::fromPortal(0), Preference::none);
    EXPECT_EQ(DesktopColorScheme::fromPortal(1), Preference::dark);
    EXPECT_EQ(DesktopColorScheme::fromPortal(2), Preference::light);
    EXPECT_EQ(DesktopColorScheme::fromPortal(3), Preference::none) << "a value of a later version";
    EXPECT_EQ(DesktopColorScheme::fromGnome("default"), Preference::none);
    EXPECT_EQ(DesktopColorScheme::fromGnome("prefer-dark"), Preference::dark);
    EXPECT_EQ(DesktopColorScheme::fromGnome("prefer-light"), Preference::light);
    EXPECT_EQ(DesktopColorScheme::fromGnome(""), Preference::none);
}

TEST(DesktopColorSchemeTest, NoPreferenceLeavesTheUsersOwnGtkSetting) {
    for (const bool own : {false, true}) {
        EXPECT_TRUE(DesktopColorScheme::prefersDark(Preference::dark, own));
        EXPECT_FALSE(DesktopColorScheme::prefersDark(Preference::light, own));
        EXPECT_EQ(DesktopColorScheme::prefersDark(Preference::none, own), own);
    }
}

}  // namespace
