// Debug messages (G_MESSAGES_DEBUG=orvex-notifications) follow the notifications shown.
#define G_LOG_DOMAIN "orvex-notifications"

#include "platform/linux/dbus/FreedesktopNotificationCenter.h"

#include <cstring>
#include <memory>

#include "platform/linux/dbus/DbusParameters.h"

namespace orvex {

namespace {

constexpr const char* serverName = "org.freedesktop.Notifications";
constexpr const char* serverPath = "/org/freedesktop/Notifications";
constexpr const char* serverInterface = "org.freedesktop.Notifications";
// A server that does not reply in time gives an error, so one silent call cannot hold the queue
// for ever.
constexpr int callTimeoutMs = 5000;

bool cancelled(GError* error) {
    return error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

Error dbusError(const GError& error) {
    return Error(g_quark_to_string(error.domain), error.code, error.message);
}

// Calls a method of the notification server; `done` receives the reply or the error, unless
// the call was cancelled (the center is gone).
template <typename F>
void callServer(GDBusConnection* bus, const char* method, GVariant* parameters,
                const GVariantType* replyType, GCancellable* cancellable, F done) {
    struct Call {
        F done;
        static void finished(GObject* source, GAsyncResult* result, gpointer data) {
            // Takes back the Call allocated below, so that it is freed whether or not `done` runs.
            std::unique_ptr<Call> call(static_cast<Call*>(data));
            g_autoptr(GError) error = nullptr;
            g_autoptr(GVariant) reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            // The callbacks hold a bare pointer to the center, and its destructor cancels the
            // calls. Skipping `done` here keeps a late completion from touching a destroyed
            // object.
            if (!cancelled(error)) {
                call->done(reply, error);
            }
        }
    };
    // The call takes over the floating parameters. A reply that does not match replyType arrives
    // as an error, so `done` can unpack a non-null reply without checking its shape; a null
    // replyType accepts any reply.
    g_dbus_connection_call(bus, serverName, serverPath, serverInterface, method, parameters,
                           replyType, G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, cancellable,
                           &Call::finished, new Call{std::move(done)});
}

}  // namespace

FreedesktopNotificationCenter::FreedesktopNotificationCenter(GDBusConnection* bus,
                                                             std::string desktopEntry)
    : bus_(GObjectPtr<GDBusConnection>::retain(bus)),
      desktopEntry_(std::move(desktopEntry)),
      cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {
    if (!bus_) {
        return;
    }
    // The plus sign turns the captureless lambda into the plain function pointer that the C
    // interface wants; the center itself travels as user data.
    auto onSignal = +[](GDBusConnection*, const char* sender, const char*, const char*,
                        const char* signal, GVariant* parameters, gpointer self) {
        static_cast<FreedesktopNotificationCenter*>(self)->signalReceived(sender, signal,
                                                                          parameters);
    };
    actionSubscription_ = g_dbus_connection_signal_subscribe(
        bus_.get(), serverName, serverInterface, "ActionInvoked", serverPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, onSignal, this, nullptr);
    closedSubscription_ = g_dbus_connection_signal_subscribe(
        bus_.get(), serverName, serverInterface, "NotificationClosed", serverPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, onSignal, this, nullptr);
    // The bus daemon, not the server, announces owner changes, so it is the sender here. The
    // server's name is the filter on the first argument: changes of other names do not arrive.
    ownerSubscription_ = g_dbus_connection_signal_subscribe(
        bus_.get(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", serverName, G_DBUS_SIGNAL_FLAGS_NONE, onSignal, this, nullptr);
}

FreedesktopNotificationCenter::~FreedesktopNotificationCenter() {
    // Replies and idle work still pending look at this cancellable before they use the center, so
    // it must be cancelled while the members are still there.
    g_cancellable_cancel(cancellable_.get());
    if (bus_) {
        for (guint subscription : {actionSubscription_, closedSubscription_, ownerSubscription_}) {
            g_dbus_connection_signal_unsubscribe(bus_.get(), subscription);
        }
    }
}

void FreedesktopNotificationCenter::later(std::function<void()> work) {
    struct Idle {
        std::function<void()> work;
        GObjectPtr<GCancellable> cancellable;
    };
    // The idle keeps its own reference to the cancellable, so the check still works when the
    // center is gone by the time it runs.
    auto* idle = new Idle{std::move(work), cancellable_};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            auto* pending = static_cast<Idle*>(data);
            if (!g_cancellable_is_cancelled(pending->cancellable.get())) {
                pending->work();
            }
            return G_SOURCE_REMOVE;
        },
        idle, +[](gpointer data) { delete static_cast<Idle*>(data); });
}

void FreedesktopNotificationCenter::queryServer(std::function<void(bool)> done) {
    if (!bus_) {
        serverAnswered_ = false;
        // Answered from the main loop and not inside this call, so that callers see the same order
        // of events with a bus and without one.
        later([done = std::move(done)] { done(false); });
        return;
    }
    callServer(bus_.get(), "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), cancellable_.get(),
               [this, done = std::move(done)](GVariant* reply, GError*) {
                   // Updated by each query, so serverAvailable follows the latest one. An error or
                   // a timeout counts as no answer.
                   serverAnswered_ = reply != nullptr;
                   if (reply == nullptr) {
                       done(false);
                       return;
                   }
                   NotificationServerTraits traits;
                   g_autofree const gchar** capabilities = nullptr;
                   // This format allocates just the array; the strings in it still belong to the
                   // reply. That is why g_autofree is enough, and why no name may be kept beyond
                   // this callback.
                   g_variant_get(reply, "(^a&s)", &capabilities);
                   for (auto** capability = capabilities;
                        capability != nullptr && *capability != nullptr; ++capability) {
                       if (std::strcmp(*capability, "body-markup") == 0) {
                           traits.bodyMarkup = true;
                       }
                   }
                   // Stored before `done` runs, because the callback that sendNext passes reads
                   // server_ straight away.
                   server_ = traits;
                   done(true);
               });
}

void FreedesktopNotificationCenter::getAuthorizationStatus(
    std::function<void(AuthorizationStatus)> done) {
    queryServer([done = std::move(done)](bool answers) { done(authorizationFromServer(answers)); });
}

void FreedesktopNotificationCenter::requestAuthorization(std::function<void()> done) {
    // There is nothing to ask the user: asking the server starts it if it is activatable.
    queryServer([done = std::move(done)](bool) { done(); });
}

void FreedesktopNotificationCenter::add(NotificationRequest request,
                                        std::function<void(std::optional<Error>)> done) {
    // Requests leave in the order they were added. While one is under way sendNext returns at
    // once, and notified takes up the rest.
    queue_.push_back(Pending{std::move(request), std::move(done)});
    sendNext();
}

// Moves the queue on by one step. sending_ marks a query or a Notify under way, and the front
// entry stays queued until its reply comes, so that notified finds its `done` there.
void FreedesktopNotificationCenter::sendNext() {
    if (sending_ || queue_.empty()) {
        return;
    }
    // Each add brings one entry and fails one here, so the queue does not grow while there is no
    // bus.
    if (!bus_) {
        auto pending = std::move(queue_.front());
        queue_.pop_front();
        later([done = std::move(pending.done)] {
            done(Error(g_quark_to_string(G_IO_ERROR), G_IO_ERROR_NOT_CONNECTED,
                       "There is no session bus."));
        });
        return;
    }
    sending_ = true;
    if (!server_) {
        // The server's traits decide how the body is written; learn them first.
        queryServer([this](bool) {
            // When the server did not answer, default traits take its place. Without them the
            // sendNext below would ask again without end; with them the Notify goes out, and its
            // error reaches the request's `done`.
            if (!server_) {
                server_ = NotificationServerTraits{};
            }
            sending_ = false;
            sendNext();
        });
        return;
    }
    // A copy, so that the presenter's choice of sound affects what is sent but not the queued
    // request, which the registry keeps later. With no presenter, or no answer from it, the
    // request's own sound stands.
    NotificationRequest request = queue_.front().request;
    if (presenter_) {
        if (auto presentation = presenter_(request)) {
            request.sound = *presentation == NotificationPresentation::bannerAndSound;
        }
    }
    // The id is looked up only now, after earlier requests were answered. If two requests with one
    // identifier were sent together, the second would still get 0 and appear beside the first
    // instead of replacing it.
    auto arguments = buildNotifyArguments(request, registry_.serverIdFor(request.identifier),
                                          desktopEntry_, *server_);
    callServer(bus_.get(), "Notify", notifyParameters(arguments), G_VARIANT_TYPE("(u)"),
               cancellable_.get(),
               [this](GVariant* reply, GError* error) { notified(reply, error); });
}

void FreedesktopNotificationCenter::notified(GVariant* reply, GError* error) {
    // Only one Notify is under way at a time, so the reply belongs to the front entry.
    auto pending = std::move(queue_.front());
    queue_.pop_front();
    // Cleared before `done` runs, so an add made from inside `done` can send at once. The sendNext
    // at the end then finds sending_ set and returns.
    sending_ = false;
    if (reply != nullptr) {
        guint32 serverId = 0;
        g_variant_get(reply, "(u)", &serverId);
        // An id comes back when the limit is passed: the 101st notification pushes out the oldest.
        // The registry has already forgotten that one, so the outcome of closing it is ignored.
        if (auto withdrawn = registry_.shown(serverId, std::move(pending.request))) {
            callServer(bus_.get(), "CloseNotification", g_variant_new("(u)", *withdrawn), nullptr,
                       cancellable_.get(), [](GVariant*, GError*) {});
        }
        g_debug("%zu notifications shown", registry_.size());
        pending.done(std::nullopt);
    } else {
        pending.done(dbusError(*error));
    }
    sendNext();
}

void FreedesktopNotificationCenter::signalReceived(const char*, const char* signal,
                                                   GVariant* parameters) {
    // The type is checked first because g_variant_get needs a value that fits its format; a signal
    // of another shape is ignored.
    if (std::strcmp(signal, "ActionInvoked") == 0 &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        guint32 serverId = 0;
        const char* action = nullptr;
        g_variant_get(parameters, "(u&s)", &serverId, &action);
        // Signals about other applications' notifications can arrive here too. An id the registry
        // does not hold is dropped.
        auto request = registry_.request(serverId);
        if (!request || !responseHandler_) {
            return;
        }
        responseHandler_(NotificationResponse{
            .isDefaultAction = action == defaultNotificationAction,
            .userInfo = request->userInfo,
        });
    } else if (std::strcmp(signal, "NotificationClosed") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 serverId = 0;
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &serverId, &reason);
        // Does nothing for an id already forgotten, such as one withdrawn in notified.
        registry_.closed(serverId);
    } else if (std::strcmp(signal, "NameOwnerChanged") == 0) {
        // A new server (or none): the ids we hold name nothing now, and its traits may differ.
        registry_.clear();
        // With no traits held, the next sendNext queries the server before it writes a body.
        server_.reset();
    }
}

}  // namespace orvex
