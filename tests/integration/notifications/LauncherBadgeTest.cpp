#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/glib/GLibEventLoop.h"

using namespace orvex;

namespace {

// A private session bus for the test; the process's own bus address points at it meanwhile.
class LauncherBadgeTest : public ::testing::Test {
  protected:
    LauncherBadgeTest() : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) {
        g_test_dbus_up(bus_);
        listener_ = g_dbus_connection_new_for_address_sync(
            g_test_dbus_get_bus_address(bus_),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        subscription_ = g_dbus_connection_signal_subscribe(
            listener_, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                GVariant* parameters, gpointer data) {
                const gchar* uri = nullptr;
                GVariant* properties = nullptr;
                g_variant_get(parameters, "(&s@a{sv})", &uri, &properties);
                gint64 count = -1;
                gboolean visible = TRUE;
                g_variant_lookup(properties, "count", "x", &count);
                g_variant_lookup(properties, "count-visible", "b", &visible);
                g_variant_unref(properties);
                if (count == 0 && !visible) {
                    static_cast<std::set<std::string>*>(data)->insert(uri);
                }
            },
            &cleared_, nullptr);
    }
    ~LauncherBadgeTest() override {
        g_dbus_connection_signal_unsubscribe(listener_, subscription_);
        g_object_unref(listener_);
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
    }

    GTestDBus* bus_;
    GDBusConnection* listener_ = nullptr;
    guint subscription_ = 0;
    std::set<std::string> cleared_;
    GLibEventLoop loop_;
};

TEST_F(LauncherBadgeTest, TheClearedBadgeLeavesEvenWhenTheProcessEndsRightAfter) {
    // Each program clears its badge and ends at once; a signal still queued when it ends
    // would be lost. Several runs, since a lost signal depends on the threads' timing.
    constexpr int runs = 20;
    std::set<std::string> expected;
    for (int run = 0; run < runs; ++run) {
        const std::string id = "orvex-badge-test-" + std::to_string(run);
        expected.insert("application://" + id + ".desktop");
        const gchar* argv[] = {ORVEX_BADGE_AND_EXIT, id.c_str(), nullptr};
        gint status = 0;
        g_autoptr(GError) error = nullptr;
        ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT,
                                 nullptr, nullptr, nullptr, nullptr, &status, &error))
            << error->message;
        ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << status;
    }
    // Every program has ended; what was sent arrives now or never.
    EXPECT_TRUE(loop_.iterateUntil([&] { return cleared_ == expected; }, std::chrono::seconds(30)))
        << cleared_.size() << " of " << runs << " cleared badges arrived";
}

}  // namespace
