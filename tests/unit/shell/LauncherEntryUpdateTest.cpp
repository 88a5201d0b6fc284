#include <gtest/gtest.h>

#include "platform/linux/dbus/DbusParameters.h"
#include "platform/linux/dbus/LauncherEntryUpdate.h"
#include "platform/linux/glib/GObjectPtr.h"

namespace orvex {
namespace {

TEST(LauncherEntryUpdate, aCountIsShownAndNoneHidesTheBadge) {
    auto shown = buildLauncherEntryUpdate("com.quorlan.orvex", 12);
    EXPECT_EQ(shown.appUri, "application://com.quorlan.orvex.desktop");
    EXPECT_EQ(shown.count, 12);
    EXPECT_TRUE(shown.countVisible);

    auto cleared = buildLauncherEntryUpdate("com.quorlan.orvex", std::nullopt);
    EXPECT_EQ(cleared.count, 0);
    EXPECT_FALSE(cleared.countVisible);
    // Both land on the same object, so listeners can pair them.
    EXPECT_EQ(shown.objectPath, cleared.objectPath);
    EXPECT_TRUE(g_variant_is_object_path(shown.objectPath.c_str()));
}

TEST(LauncherEntryUpdate, wireFormIsTheUpdateSignature) {
    GVariantPtr parameters(
        launcherEntryParameters(buildLauncherEntryUpdate("com.quorlan.orvex", 3)));
    g_autofree gchar* text = g_variant_print(parameters.get(), TRUE);
    EXPECT_STREQ(text,
                 "('application://com.quorlan.orvex.desktop', "
                 "{'count': <int64 3>, 'count-visible': <true>})");
}

}  // namespace
}  // namespace orvex
