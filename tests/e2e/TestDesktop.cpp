// orvex-test-desktop: the desktop side of the end-to-end tests, on the session bus.
//
//   orvex-test-desktop RECORD_DIR
//   orvex-test-desktop --browse RECORD_DIR URL
//   orvex-test-desktop --dialogs
//
// Serves org.freedesktop.Notifications and writes each Notify call as one JSON line to
// RECORD_DIR/notifications.jsonl; writes each com.canonical.Unity.LauncherEntry Update signal
// to RECORD_DIR/badge.jsonl. A test clicks a notification with
//
//   gdbus call --session --dest org.freedesktop.Notifications
//     --object-path /org/freedesktop/Notifications
//     --method com.quorlan.orvex.TestDesktop.Invoke ID default
//
// which emits ActionInvoked and NotificationClosed as a server does. Prints "ready" once the
// name is owned.
//
// With --browse it is the session's default web browser (its desktop entry is installed by
// the tests): it writes the address it was given, and the renderer its environment names for
// GTK (null for none), as one JSON line to RECORD_DIR/browser.jsonl.
//
// With --dialogs it prints, as one JSON array, every dialog that an application shows on the
// accessibility bus, the way a screen reader finds it: the application's name, the dialog's
// title and the texts of its labels in order (its message, its secondary text, its buttons).
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// GDBus checks the arguments of each incoming call against these signatures before methodCall sees
// it, which is why the format strings there can unpack without a type check. Change a signature
// here and the matching g_variant_get together. Both interfaces are registered at the same object
// path.
constexpr const char* introspection = R"XML(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
  <interface name="com.quorlan.orvex.TestDesktop">
    <method name="Invoke"><arg type="u" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)XML";

constexpr const char* path = "/org/freedesktop/Notifications";
constexpr const char* interface = "org.freedesktop.Notifications";

// Set in main before the first append, by the recording server and by --browse. The other modes
// write no record and leave it empty.
std::string recordDir;
// The highest id handed out so far. It is incremented before use, so the first notification gets
// 1, and 0 stays free for "replaces nothing" in a Notify call.
guint32 lastId = 0;

// Opens the file anew for each record, in append mode, so earlier lines are kept and the file is
// created on first use; the directory has to exist. dump() without an indent escapes line breaks
// inside strings, which keeps a record to one line.
void append(const char* file, const nlohmann::json& line) {
    std::ofstream out(recordDir + "/" + file, std::ios::app);
    out << line.dump() << "\n";
    out.flush();
}

// Turns a variant into the nearest JSON value. Types without a branch of their own become GVariant
// text with its type, so a uint32 of 5 is recorded as the string "uint32 5". The caller keeps its
// reference to the value.
nlohmann::json hintValue(GVariant* value) {
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        return g_variant_get_string(value, nullptr);
    }
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
        // gboolean is an int; the comparison makes it a bool, so the JSON reads true or false
        // instead of 1 or 0.
        return g_variant_get_boolean(value) != FALSE;
    }
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BYTE)) {
        return g_variant_get_byte(value);
    }
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) {
        return g_variant_get_int32(value);
    }
    g_autofree gchar* text = g_variant_print(value, TRUE);
    // The JSON value copies the text before g_autofree releases it.
    return text;
}

// Broadcasts a signal of the notifications interface: the null destination addresses no particular
// client. The floating `parameters` are consumed by the call, so callers pass a fresh
// g_variant_new and do not free it.
void emit(GDBusConnection* bus, const char* signal, GVariant* parameters) {
    g_dbus_connection_emit_signal(bus, nullptr, path, interface, signal, parameters, nullptr);
}

// Handles the calls of both interfaces, told apart by method name. Each branch has to answer the
// invocation exactly once, since the answer also gives up the handler's reference to it; a branch
// without an answer would leave the caller waiting until its timeout.
void methodCall(GDBusConnection* bus, const char*, const char*, const char* interfaceName,
                const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                gpointer) {
    std::string name = method;
    if (name == "GetCapabilities") {
        // The null ends the list for "^as", which takes a null-terminated array and no length.
        const char* capabilities[] = {"actions", "body", "sound", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (name == "GetServerInformation") {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(ssss)", "orvex-test-desktop", "quorlan", "1", "1.2"));
    } else if (name == "Notify") {
        const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        guint32 replaces = 0;
        GVariantIter* actions = nullptr;
        GVariantIter* hints = nullptr;
        gint32 timeout = 0;
        // The "&s" strings point into `parameters` and must not be freed or used after it is gone.
        // The two array formats allocate iterators, which are freed below.
        g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body,
                      &actions, &hints, &timeout);
        nlohmann::json line{{"app", app},         {"replaces", replaces}, {"icon", icon},
                            {"summary", summary}, {"body", body},         {"timeout", timeout}};
        line["actions"] = nlohmann::json::array();
        const char* action = nullptr;
        while (g_variant_iter_next(actions, "&s", &action)) {
            line["actions"].push_back(action);
        }
        line["hints"] = nlohmann::json::object();
        const char* key = nullptr;
        GVariant* value = nullptr;
        // The key is borrowed, but "v" hands out a new reference to the value each time round, so
        // leaving the loop early would have to release it too.
        while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
            line["hints"][key] = hintValue(value);
            g_variant_unref(value);
        }
        g_variant_iter_free(actions);
        g_variant_iter_free(hints);
        // A replacement keeps its id if that id was handed out before; otherwise a new one is
        // taken. With lastId at 3, replacing 2 answers 2, while replacing 0 or 9 answers 4 and
        // moves lastId to 4.
        guint32 id = replaces != 0 && replaces <= lastId ? replaces : ++lastId;
        line["id"] = id;
        // Recorded before the reply is sent, so a caller that has its id can expect the line to
        // have been written.
        append("notifications.jsonl", line);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (name == "CloseNotification") {
        guint32 id = 0;
        g_variant_get(parameters, "(u)", &id);
        // Reason 3 in the notification specification: closed by a CloseNotification call. The id
        // is passed on as given, with no check that it was handed out.
        emit(bus, "NotificationClosed", g_variant_new("(uu)", id, 3u));
        // A null value answers with an empty tuple, as fits a method without out arguments.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "Invoke" && g_str_equal(interfaceName, "com.quorlan.orvex.TestDesktop")) {
        guint32 id = 0;
        const char* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        // The action goes out before the closing, so a client that forgets a notification once it
        // is closed still knows the id when the action arrives. Both signals are sent before the
        // reply to Invoke.
        emit(bus, "ActionInvoked", g_variant_new("(us)", id, action));
        // Reason 2 in the specification: dismissed by the user, as a click does.
        emit(bus, "NotificationClosed", g_variant_new("(uu)", id, 2u));
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "unknown method %s", method);
    }
}

void badgeUpdate(GDBusConnection*, const char*, const char* objectPath, const char*, const char*,
                 GVariant* parameters, gpointer) {
    // Signals are not checked against any introspection data here, so the type is tested before
    // unpacking. An update of another shape leaves no record.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv})"))) {
        return;
    }
    const char* appUri = nullptr;
    GVariantIter* properties = nullptr;
    g_variant_get(parameters, "(&sa{sv})", &appUri, &properties);
    nlohmann::json line{{"appUri", appUri}, {"path", objectPath}};
    const char* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(properties, "{&sv}", &key, &value)) {
        // Keeps a 64-bit count a JSON number: 3 is recorded as 3, where hintValue would give the
        // string "int64 3".
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT64)) {
            line[key] = g_variant_get_int64(value);
        } else {
            line[key] = hintValue(value);
        }
        g_variant_unref(value);
    }
    g_variant_iter_free(properties);
    // When it arrived, so that a test can time the gap between two updates.
    line["receivedMs"] = g_get_real_time() / 1000;
    append("badge.jsonl", line);
}

// One object of the accessibility tree: the bus name of its application and its path.
using Accessible = std::pair<std::string, std::string>;

// A connection to the accessibility bus, which is separate from the session bus, with blocking
// queries on its objects. Each query is a fresh round trip, so an object can vanish between two of
// them; the tree walks below rely on children and role to treat that as "nothing there".
class AccessibilityBus {
  public:
    // Asks the session bus where the accessibility bus is, then connects to it. Either failure
    // throws, so a constructed object has a live bus_ for the destructor to release.
    explicit AccessibilityBus(GDBusConnection* session) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) address = g_dbus_connection_call_sync(
            session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
            G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, callTimeout, nullptr, &error);
        if (address == nullptr) {
            throw std::runtime_error(std::string("no accessibility bus: ") + error->message);
        }
        const char* text = nullptr;
        g_variant_get(address, "(&s)", &text);
        // An address yields a bare connection. The message bus flag makes GDBus send the Hello
        // that a bus expects before any other call, and the client flag makes this side
        // authenticate as the client.
        bus_ = g_dbus_connection_new_for_address_sync(
            text,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (bus_ == nullptr) {
            throw std::runtime_error(std::string("the accessibility bus: ") + error->message);
        }
    }
    ~AccessibilityBus() { g_object_unref(bus_); }
    // A copy would release the same connection twice.
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    // An object that went away meanwhile has no children; any other failure is thrown, and
    // so is the registry's own.
    std::vector<Accessible> children(const Accessible& of, bool required = false) {
        std::vector<Accessible> found;
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) answer = call(of, "org.a11y.atspi.Accessible", "GetChildren", nullptr,
                                          G_VARIANT_TYPE("(a(so))"), &error);
        if (answer == nullptr) {
            // `required` turns even a vanished object into an error. Without it, a missing
            // registry would look like a desktop with no applications.
            if (required || !wentAway(error)) {
                throw std::runtime_error("the accessibility bus: " + std::string(error->message));
            }
            return found;
        }
        g_autoptr(GVariantIter) iter = nullptr;
        g_variant_get(answer, "(a(so))", &iter);
        const char* busName = nullptr;
        const char* objectPath = nullptr;
        while (g_variant_iter_next(iter, "(&s&o)", &busName, &objectPath)) {
            // The pair copies both strings, which otherwise point into `answer` and end with it.
            found.emplace_back(busName, objectPath);
        }
        return found;
    }

    // Empty for an object that went away meanwhile; any other failure is thrown.
    std::string role(const Accessible& of) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) answer = call(of, "org.a11y.atspi.Accessible", "GetRoleName", nullptr,
                                          G_VARIANT_TYPE("(s)"), &error);
        if (answer == nullptr) {
            if (!wentAway(error)) {
                throw std::runtime_error("the accessibility bus: " + std::string(error->message));
            }
            // The empty role equals none of the roles that callers compare with, so a vanished
            // object is passed over.
            return {};
        }
        const char* text = "";
        g_variant_get(answer, "(&s)", &text);
        return text;
    }

    // Reads the Name property. Unlike children and role it asks for no error: any failed call, a
    // timeout included, gives the same empty string as an object without a name.
    std::string name(const Accessible& of) {
        g_autoptr(GVariant) answer =
            call(of, "org.freedesktop.DBus.Properties", "Get",
                 g_variant_new("(ss)", "org.a11y.atspi.Accessible", "Name"), G_VARIANT_TYPE("(v)"));
        if (answer == nullptr) {
            return {};
        }
        g_autoptr(GVariant) value = nullptr;
        // Properties.Get wraps the property in a variant; unpacking it yields a new reference,
        // which g_autoptr releases.
        g_variant_get(answer, "(v)", &value);
        return g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)
                   ? g_variant_get_string(value, nullptr)
                   : std::string();
    }

    // Whether the object can be acted on (a button that only holds another cannot).
    bool acts(const Accessible& of) {
        g_autoptr(GVariant) answer =
            call(of, "org.freedesktop.DBus.Properties", "Get",
                 g_variant_new("(ss)", "org.a11y.atspi.Action", "NActions"), G_VARIANT_TYPE("(v)"));
        // An object without the Action interface fails the call and so counts as one that cannot
        // be acted on.
        if (answer == nullptr) {
            return false;
        }
        g_autoptr(GVariant) value = nullptr;
        g_variant_get(answer, "(v)", &value);
        return g_variant_is_of_type(value, G_VARIANT_TYPE_INT32) && g_variant_get_int32(value) > 0;
    }

    // Performs the object's first action (a button's "click"), as a screen reader does.
    void activate(const Accessible& of) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) answer = call(of, "org.a11y.atspi.Action", "DoAction",
                                          g_variant_new("(i)", 0), G_VARIANT_TYPE("(b)"), &error);
        // Here a vanished object is an error too, because the press that was asked for did not
        // happen.
        if (answer == nullptr) {
            throw std::runtime_error("the accessibility bus: " + std::string(error->message));
        }
    }

  private:
    // In milliseconds, and for each call on its own; a walk over a large tree can take longer in
    // all.
    static constexpr int callTimeout = 10000;

    // Whether the call failed because its object or its application is gone: the one failure
    // that means "nothing there".
    static bool wentAway(const GError* error) {
        // The first two mean that the application has left the bus, the others that it is there
        // but the object does not answer. A timeout is not among them, so an application that
        // hangs ends the walk with an exception in children or role.
        return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
               g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
               g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
               g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
               // What GDBus answers for a path with no object registered.
               g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    }

    // Returns a reference that the caller owns, or null on failure. GDBus turns a reply that does
    // not match `type` into an error, so callers can unpack a non-null answer without checking its
    // type. `parameters` may be floating and is then consumed.
    GVariant* call(const Accessible& of, const char* interfaceName, const char* method,
                   GVariant* parameters, const GVariantType* type, GError** error = nullptr) {
        return g_dbus_connection_call_sync(bus_, of.first.c_str(), of.second.c_str(), interfaceName,
                                           method, parameters, type, G_DBUS_CALL_FLAGS_NONE,
                                           callTimeout, nullptr, error);
    }

    GDBusConnection* bus_ = nullptr;
};

// Walks depth first and adds a label before going below it, so the texts come in tree order. The
// depth limit bounds the walk, as the tree is supplied by other processes.
void collectLabels(AccessibilityBus& bus, const Accessible& node, nlohmann::json& texts,
                   int depth) {
    if (depth > 30) {
        return;
    }
    for (const auto& child : bus.children(node)) {
        if (bus.role(child) == "label") {
            texts.push_back(bus.name(child));
        }
        collectLabels(bus, child, texts, depth + 1);
    }
}

// Whether `node` or an object below it is a label reading `text`.
bool readsAs(AccessibilityBus& bus, const Accessible& node, const std::string& text, int depth) {
    if (depth > 5) {
        return false;
    }
    // The node's own name counts whatever its role, which covers a button that carries its name
    // directly. The match is exact, including case.
    if (bus.name(node) == text) {
        return true;
    }
    for (const auto& child : bus.children(node)) {
        // The recursion compares names as well, so this test matters at the limit: at depth 5 a
        // child would be entered at depth 6 and refused, but a label there is still matched.
        if (bus.role(child) == "label" && bus.name(child) == text) {
            return true;
        }
        if (readsAs(bus, child, text, depth + 1)) {
            return true;
        }
    }
    return false;
}

// The first button below `node` that can be pressed and reads `label`: named so, or labelled
// by a child label (GTK names a button by the label it holds).
std::optional<Accessible> findButton(AccessibilityBus& bus, const Accessible& node,
                                     const std::string& label, int depth) {
    if (depth > 30) {
        return std::nullopt;
    }
    for (const auto& child : bus.children(node)) {
        const std::string role = bus.role(child);
        // The tests run from cheap to costly: the role is at hand, acts makes one call, and
        // readsAs may walk a subtree.
        if ((role == "push button" || role == "button" || role == "toggle button") &&
            bus.acts(child) && readsAs(bus, child, label, 0)) {
            return child;
        }
        // Also goes below a button that did not qualify, so a wrapper that cannot act still leads
        // to the real button inside it.
        if (auto found = findButton(bus, child, label, depth + 1)) {
            return found;
        }
    }
    return std::nullopt;
}

// Calls `visit` with each dialog or alert window of every application, and its application.
template <typename Visit>
void forEachDialog(AccessibilityBus& bus, Visit visit) {
    // The registry's root lists the applications, and their direct children are taken as the
    // windows. A dialog nested deeper is not visited. The references given to `visit` last for
    // that call, so a visitor copies what it wants to keep.
    const Accessible root{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
    for (const auto& application : bus.children(root, true)) {
        for (const auto& window : bus.children(application)) {
            const std::string role = bus.role(window);
            if (role == "dialog" || role == "alert") {
                visit(application, window);
            }
        }
    }
}

// Presses the button named `label` of the one dialog shown (or, with `anyWindow`, of any
// window), as a screen reader does.
int pressButton(const std::string& label, bool anyWindow) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (session == nullptr) {
        std::fprintf(stderr, "orvex-test-desktop: %s\n", error->message);
        return 1;
    }
    try {
        AccessibilityBus bus(session);
        std::optional<Accessible> button;
        if (anyWindow) {
            const Accessible root{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
            for (const auto& application : bus.children(root, true)) {
                // The first match in registry order wins; later applications are no longer
                // searched.
                if (!button) {
                    button = findButton(bus, application, label, 0);
                }
            }
        } else {
            forEachDialog(bus, [&](const Accessible&, const Accessible& window) {
                // forEachDialog cannot be stopped from the visitor, so the guard keeps the first
                // match and spares the search of further dialogs.
                if (!button) {
                    button = findButton(bus, window, label, 0);
                }
            });
        }
        if (!button) {
            std::fprintf(stderr, "orvex-test-desktop: no %sbutton \"%s\"\n",
                         anyWindow ? "" : "dialog ", label.c_str());
            return 1;
        }
        bus.activate(*button);
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "orvex-test-desktop: %s\n", failure.what());
        return 1;
    }
}

// Collects everything before printing, so a failure halfway leaves no partial array on stdout,
// just a message on stderr and exit status 1. With no dialog shown it prints [].
int printDialogs() {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (session == nullptr) {
        std::fprintf(stderr, "orvex-test-desktop: %s\n", error->message);
        return 1;
    }
    try {
        AccessibilityBus bus(session);
        nlohmann::json dialogs = nlohmann::json::array();
        // Only the dialogs: the main window holds the whole page.
        forEachDialog(bus, [&](const Accessible& application, const Accessible& window) {
            nlohmann::json texts = nlohmann::json::array();
            collectLabels(bus, window, texts, 0);
            dialogs.push_back({{"application", bus.name(application)},
                               {"title", bus.name(window)},
                               {"texts", texts}});
        });
        std::printf("%s\n", dialogs.dump().c_str());
        return 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "orvex-test-desktop: %s\n", failure.what());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--dialogs") == 0) {
        return printDialogs();
    }
    if (argc == 3 && std::strcmp(argv[1], "--press") == 0) {
        return pressButton(argv[2], false);
    }
    if (argc == 3 && std::strcmp(argv[1], "--press-in-window") == 0) {
        return pressButton(argv[2], true);
    }
    if (argc == 4 && std::strcmp(argv[1], "--browse") == 0) {
        recordDir = argv[2];
        // An unset variable becomes JSON null and a variable set to nothing becomes "", so a test
        // can tell them apart. The null pointer itself must not be turned into a JSON string.
        const char* renderer = std::getenv("GSK_RENDERER");
        append("browser.jsonl",
               nlohmann::json{{"url", argv[3]},
                              {"renderer", renderer != nullptr ? nlohmann::json(renderer)
                                                               : nlohmann::json(nullptr)}});
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr,
                     "usage: %s RECORD_DIR | --browse RECORD_DIR URL | --dialogs | --press LABEL | "
                     "--press-in-window LABEL\n",
                     argv[0]);
        // Wrong usage exits with 2, a failure at run time with 1.
        return 2;
    }
    recordDir = argv[1];
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        std::fprintf(stderr, "orvex-test-desktop: %s\n", error->message);
        return 1;
    }
    // The null sender and object path accept updates from any application. Subscribing before the
    // name is requested means that a test which waits for "ready" does not lose its first update.
    g_dbus_connection_signal_subscribe(bus, nullptr, "com.canonical.Unity.LauncherEntry", "Update",
                                       nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, badgeUpdate,
                                       nullptr, nullptr);
    g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(introspection, &error);
    // The null entries are the property handlers; neither interface declares a property.
    static const GDBusInterfaceVTable vtable{methodCall, nullptr, nullptr, {}};
    // The interface list ends with a null. Objects are registered before the name is requested, so
    // that clients who find the name also find its methods.
    for (int index = 0; node->interfaces[index] != nullptr; ++index) {
        g_dbus_connection_register_object(bus, path, node->interfaces[index], &vtable, nullptr,
                                          nullptr, &error);
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name_on_connection(
        bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const char*, gpointer) {
            // Flushed at once because stdout is block-buffered when it goes to a pipe, and a test
            // waiting for the line would not see it.
            std::printf("ready\n");
            std::fflush(stdout);
        },
        +[](GDBusConnection*, const char*, gpointer mainLoop) {
            // Runs if another server holds the name, and also if the name is lost later. The loop,
            // passed as user data, is ended because notifications would then go elsewhere.
            std::fprintf(stderr, "orvex-test-desktop: the notification name is taken\n");
            g_main_loop_quit(static_cast<GMainLoop*>(mainLoop));
        },
        loop, nullptr);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    // The loop is quit only from the name-lost callback, so getting here is a failure. In normal
    // use the process serves until it is killed.
    return 1;
}
