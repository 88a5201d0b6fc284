/*
 * Runs the launcher badge against a bus that works and against one that has stopped reading. The
 * fixture starts a private bus and collects in `cleared_` the application URIs whose badge was
 * cleared; the first test spawns short-lived programs and then iterates the loop until the
 * collected set equals the expected one. The second test replaces the bus with one end of a socket
 * pair, which authenticates the client on a helper thread and then leaves its messages unread.
 * Updates go out on another thread there, so the test can time them and then drain the socket to
 * release them.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/dbus/LauncherBadge.h"
#include "platform/linux/glib/GLibEventLoop.h"

using namespace orvex;

namespace {

// A private session bus for the test; the process's own bus address points at it meanwhile.
class LauncherBadgeTest : public ::testing::Test {
  protected:
    // The bus comes up first, because its address exists only from then on. Child processes
    // inherit the environment and so reach the same bus.
    LauncherBadgeTest() : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) {
        g_test_dbus_up(bus_);
        // The message bus flag makes GIO register with the bus daemon, without which no broadcast
        // signals would be routed to this connection.
        listener_ = g_dbus_connection_new_for_address_sync(
            g_test_dbus_get_bus_address(bus_),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        // Null for sender and object path accepts the signal from whichever program emits it. The
        // callback is dispatched through a main context, so signals that arrive while the test is
        // blocked wait until that context is iterated.
        subscription_ = g_dbus_connection_signal_subscribe(
            listener_, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                GVariant* parameters, gpointer data) {
                const gchar* uri = nullptr;
                GVariant* properties = nullptr;
                // `&s` borrows the string from `parameters`, so `uri` needs no freeing and stays
                // valid after `properties` is released. `@a{sv}` hands over a reference, which is
                // why `properties` is released below.
                g_variant_get(parameters, "(&s@a{sv})", &uri, &properties);
                // A lookup that finds no key, or a value of another type, leaves its variable
                // alone. These starting values therefore keep an incomplete update from counting
                // as a cleared badge.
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
    // The subscription goes before its connection, and the connection before the bus it talks to.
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
        // Blocks until the program has ended, so the runs follow one another and none is alive
        // when the wait below begins.
        ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT,
                                 nullptr, nullptr, nullptr, nullptr, &status, &error))
            << error->message;
        // `status` is a raw wait status, not an exit code; this check fails for a non-zero exit as
        // well as for death by a signal.
        ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << status;
    }
    // Every program has ended; what was sent arrives now or never.
    EXPECT_TRUE(loop_.iterateUntil([&] { return cleared_ == expected; }, std::chrono::seconds(30)))
        << cleared_.size() << " of " << runs << " cleared badges arrived";
}

// The far end of a bus connection that authenticates the connection as a bus would, then
// reads nothing more: a peer that has stopped taking messages.
class StalledPeer {
  public:
    // `ends_[0]` becomes the client's connection and `ends_[1]` stays with the peer. Creating the
    // connection blocks until authentication is done, so the server's side has to run on a thread
    // of its own. That thread is joined before the constructor returns, which leaves nobody
    // reading `ends_[1]`.
    StalledPeer() {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_), 0);
        // Small buffers fill after a few messages.
        const int size = 4096;
        ::setsockopt(ends_[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        ::setsockopt(ends_[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        std::thread authenticating([this] { authenticate(); });
        g_autoptr(GError) error = nullptr;
        // The GSocket takes over `ends_[0]`, so the destructor closes just the other end.
        g_autoptr(GSocket) socket = g_socket_new_from_fd(ends_[0], &error);
        EXPECT_NE(socket, nullptr) << error->message;
        g_autoptr(GSocketConnection) stream = g_socket_connection_factory_create_connection(socket);
        // The message bus flag is left out on purpose: with it GIO would send a Hello call and
        // wait for a reply that this peer does not give.
        connection_ = g_dbus_connection_new_sync(G_IO_STREAM(stream), nullptr,
                                                 G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT,
                                                 nullptr, nullptr, &error);
        EXPECT_NE(connection_, nullptr) << error->message;
        authenticating.join();
    }
    // Draining comes first so that a write stuck on the full socket can finish. Closing the
    // connection then ends the draining thread's read, and the descriptor is closed after that
    // thread has been joined.
    ~StalledPeer() {
        drain();
        if (connection_ != nullptr) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
        if (draining_.joinable()) {
            draining_.join();
        }
        ::close(ends_[1]);
    }

    GDBusConnection* connection() const { return connection_; }

    // Reads again, until the connection closes.
    void drain() {
        // The test and the destructor both call this; assigning to a thread that is still joinable
        // would terminate the process.
        if (draining_.joinable()) {
            return;
        }
        draining_ = std::thread([this] {
            char buffer[65536];
            while (::read(ends_[1], buffer, sizeof buffer) > 0) {
            }
        });
    }

  private:
    // The server's side of the authentication, up to the client's BEGIN.
    void authenticate() {
        std::string received;
        char buffer[512];
        for (;;) {
            // One read may bring part of a line or several lines, so complete lines are taken from
            // `received` before more is read.
            const auto end = received.find("\r\n");
            if (end == std::string::npos) {
                const ssize_t count = ::read(ends_[1], buffer, sizeof buffer);
                if (count <= 0) {
                    return;
                }
                received.append(buffer, static_cast<std::size_t>(count));
                continue;
            }
            std::string line = received.substr(0, end);
            received.erase(0, end + 2);
            // A D-Bus client sends a zero byte ahead of its first command; without this the first
            // line would match none of the commands below.
            line.erase(0, line.find_first_not_of('\0'));
            std::string answer;
            if (line == "BEGIN") {
                return;
            } else if (line == "AUTH") {
                // A bare AUTH asks which mechanisms exist; the rejection names EXTERNAL, which the
                // client can then try.
                answer = "REJECTED EXTERNAL\r\n";
            } else if (line.starts_with("AUTH EXTERNAL")) {
                // The client appends its identity in hex, hence the prefix match. The protocol
                // wants a server GUID of 32 hex digits after OK.
                answer = "OK 0123456789abcdef0123456789abcdef\r\n";
            } else if (line == "NEGOTIATE_UNIX_FD") {
                answer = "AGREE_UNIX_FD\r\n";
            } else {
                answer = "ERROR\r\n";
            }
            if (::write(ends_[1], answer.data(), answer.size()) !=
                static_cast<ssize_t>(answer.size())) {
                return;
            }
        }
    }

    int ends_[2] = {-1, -1};
    GDBusConnection* connection_ = nullptr;
    std::thread draining_;
};

TEST(LauncherBadgeOnAStalledBus, SettingTheCountNeverWaitsForeverForTheBus) {
    StalledPeer peer;
    ASSERT_NE(peer.connection(), nullptr);
    // The id of 200 characters makes a message that carries it large compared with the 4096 bytes
    // asked for as buffer size.
    LauncherBadge badge(peer.connection(), std::string(200, 'o'), std::chrono::milliseconds(300));
    // Far more than the socket's buffers hold.
    auto updates = std::async(std::launch::async, [&] {
        for (long long count = 1; count <= 2000; ++count) {
            badge.setCount(count);
        }
    });
    // Taken before draining, so updates that finish merely because the peer reads again still
    // count as a failure.
    const bool returned = updates.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // A wait that never ends ends here, when the peer reads again.
    peer.drain();
    updates.wait();
    EXPECT_TRUE(returned) << "setCount waited for a bus that takes nothing";
}

}  // namespace
