// The portal question on a private session bus whose portal is started on demand and never
// comes up, and what this process does once it knows the portal is silent.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/dbus/PortalProbe.h"
#include "support/TemporaryDirectory.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using testing::TemporaryDirectory;

void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

class PortalProbeTest : public ::testing::Test {
  protected:
    PortalProbeTest() : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) {
        // A portal the bus starts on demand whose program never takes the name, as a portal
        // whose backend failed: callers wait. It lets go of the bus's output, which the test
        // bus reads to its end when it stops.
        writeFile(services_.path() / "portal.service",
                  "[D-BUS Service]\nName=org.freedesktop.portal.Desktop\n"
                  "Exec=/bin/sh -c \"exec /bin/sleep 120 </dev/null >/dev/null 2>&1\"\n");
        g_test_dbus_add_service_dir(bus_, services_.path().c_str());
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

    TemporaryDirectory services_;
    GTestDBus* bus_;
    GDBusConnection* asker_ = nullptr;
    GDBusConnection* portal_ = nullptr;
};

TEST_F(PortalProbeTest, APortalThatAnswersWithAnErrorAnswers) {
    // Without the settings object, the owner's connection answers that there is none.
    startPortal(false);
    EXPECT_FALSE(portalIsSilent(asker_, 30s));
}

TEST_F(PortalProbeTest, APortalThatNeverAnswersIsSilentWhetherItIsStartingOrRunning) {
    EXPECT_TRUE(portalIsSilent(asker_, 300ms));
    startPortal(true);
    EXPECT_TRUE(portalIsSilent(asker_, 300ms));
}

TEST_F(PortalProbeTest, OnceItIsSilentNoCallWaitsForItToStart) {
    failPortalCallsFast(asker_);
    // Each would wait the whole time-out for the portal that never comes up.
    const int timeoutMs = 20000;
    g_autoptr(GError) started = nullptr;
    g_autoptr(GVariant) start = g_dbus_connection_call_sync(
        asker_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "StartServiceByName", g_variant_new("(su)", PortalSettingsRead::destination, 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &started);
    ASSERT_EQ(start, nullptr);
    EXPECT_FALSE(g_error_matches(started, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) << started->message;
    EXPECT_FALSE(portalIsSilent(asker_, std::chrono::milliseconds(timeoutMs)));
    // As GTK makes its portal proxies: construction starts the service by name.
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusProxy) proxy = g_dbus_proxy_new_sync(
        asker_, G_DBUS_PROXY_FLAGS_NONE, nullptr, PortalSettingsRead::destination,
        PortalSettingsRead::objectPath, "org.freedesktop.portal.Inhibit", nullptr, &error);
    ASSERT_NE(proxy, nullptr) << error->message;
    g_autofree char* owner = g_dbus_proxy_get_name_owner(proxy);
    EXPECT_EQ(owner, nullptr);
    // Nor does a portal that runs and never answers.
    startPortal(true);
    EXPECT_FALSE(portalIsSilent(asker_, std::chrono::milliseconds(timeoutMs)));
    // Calls elsewhere are left alone.
    g_autoptr(GVariant) id = g_dbus_connection_call_sync(
        asker_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
        nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, nullptr);
    EXPECT_NE(id, nullptr);
}

}  // namespace
}  // namespace orvex
