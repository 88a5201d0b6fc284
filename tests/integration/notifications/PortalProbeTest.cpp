// The portal question on a private session bus: a bus without a portal and a portal that
// answers with an error both answer; only one that never answers is silent.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "platform/linux/dbus/PortalProbe.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;

class PortalProbeTest : public ::testing::Test {
  protected:
    PortalProbeTest() : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) {
        g_test_dbus_up(bus_);
        asker_ = connect();
    }
    ~PortalProbeTest() override {
        g_clear_object(&portal_);
        g_object_unref(asker_);
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
    }

    GDBusConnection* connect() const {
        return g_dbus_connection_new_for_address_sync(
            g_test_dbus_get_bus_address(bus_),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }

    // A connection that owns the portal's name; `silent`, it drops every call made to it.
    void startPortal(bool silent) {
        portal_ = connect();
        if (silent) {
            g_dbus_connection_add_filter(
                portal_,
                +[](GDBusConnection*, GDBusMessage* message, gboolean incoming,
                    gpointer) -> GDBusMessage* {
                    if (incoming && g_dbus_message_get_message_type(message) ==
                                        G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
                        g_object_unref(message);
                        return nullptr;
                    }
                    return message;
                },
                nullptr, nullptr);
        }
        g_autoptr(GVariant) owned = g_dbus_connection_call_sync(
            portal_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", PortalSettingsRead::destination, 0u),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        ASSERT_NE(owned, nullptr);
    }

    GTestDBus* bus_;
    GDBusConnection* asker_ = nullptr;
    GDBusConnection* portal_ = nullptr;
};

TEST_F(PortalProbeTest, ABusWithoutAPortalAnswersAtOnce) {
    EXPECT_FALSE(portalIsSilent(asker_, 30s));
}

TEST_F(PortalProbeTest, APortalThatAnswersWithAnErrorAnswers) {
    // Without the settings object, the owner's connection answers that there is none.
    startPortal(false);
    EXPECT_FALSE(portalIsSilent(asker_, 30s));
}

TEST_F(PortalProbeTest, APortalThatNeverAnswersIsSilent) {
    startPortal(true);
    EXPECT_TRUE(portalIsSilent(asker_, 300ms));
}

}  // namespace
}  // namespace orvex
