/*
 * Exports a tray icon and its menu as two D-Bus objects and registers them with whichever tray
 * watcher is on the bus. The constructor exports the objects and then watches for the watcher; its
 * appearance leads to owning a bus name and to announce(), which sends the registration once name,
 * watcher and content are all there. show() stores the new content and signals only what changed,
 * after which the tray reads the details back through the property and method handlers. Clicks
 * from the tray are answered first and reach the callbacks later, from the idle loop.
 */
#include "platform/linux/dbus/StatusNotifierItem.h"

#include <unistd.h>

#include <string_view>
#include <utility>

#include "platform/linux/dbus/StatusNotifierProperties.h"

namespace orvex {
namespace {

constexpr const char* itemInterface = "org.kde.StatusNotifierItem";
constexpr const char* menuInterface = "com.canonical.dbusmenu";
constexpr const char* watcherPath = "/StatusNotifierWatcher";

// GDBus checks incoming calls against this description before the handlers run, so itemCall() and
// itemProperty() see only the names and argument types declared here.
constexpr const char* itemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The argument types here and the format strings in menuCall() must change together: GetLayout's
// i, i, as is unpacked there with "(ii^a&s)", and a mismatch would make the unpacking invalid.
constexpr const char* menuXml = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

// The extra reference keeps the interface alive when the node that holds it is freed on return.
GDBusInterfaceInfo* interfaceInfo(const char* xml) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(xml, &error);
    // The text is this file's own: it always parses.
    return g_dbus_interface_info_ref(node->interfaces[0]);
}

// Answers the call and so gives up the invocation; callers return right after it and must not
// answer again.
void returnInvalidId(GDBusMethodInvocation* invocation, int id) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                               ("No menu entry " + std::to_string(id)).c_str());
}

}  // namespace

// One RegisterStatusNotifierItem call in flight, for the watcher it was sent to.
struct StatusNotifierItem::Registration {
    // Not owned, and possibly gone when the answer arrives: the callback looks for cancellation
    // before it follows this pointer.
    StatusNotifierItem* item;
    std::string watcher;
};

// Without a bus all ids stay 0, so show() only stores the content and the destructor has nothing
// to release. Otherwise the objects are exported before the watcher is looked for, so a tray that
// hears of the item finds it in place. The raw `this` given to GDBus is why the object can be
// neither copied nor moved.
StatusNotifierItem::StatusNotifierItem(GDBusConnection* bus, std::string id, Clicked clicked,
                                       Activated activated)
    : bus_(GObjectPtr<GDBusConnection>::retain(bus)),
      cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())),
      id_(std::move(id)),
      busName_("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1"),
      clicked_(std::move(clicked)),
      activated_(std::move(activated)) {
    if (bus == nullptr) {
        return;
    }
    static const GDBusInterfaceVTable itemTable{
        +[](GDBusConnection*, const char*, const char*, const char*, const char* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
            static_cast<StatusNotifierItem*>(self)->itemCall(method, parameters, invocation);
        },
        +[](GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
            gpointer self) -> GVariant* {
            return static_cast<StatusNotifierItem*>(self)->itemProperty(name);
        },
        nullptr,
        {}};
    static const GDBusInterfaceVTable menuTable{
        +[](GDBusConnection*, const char*, const char*, const char*, const char* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
            static_cast<StatusNotifierItem*>(self)->menuCall(method, parameters, invocation);
        },
        +[](GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
            gpointer self) -> GVariant* {
            return static_cast<StatusNotifierItem*>(self)->menuProperty(name);
        },
        nullptr,
        {}};
    // Parsed once and kept for the life of the process, shared by every item.
    static GDBusInterfaceInfo* const itemInfo = interfaceInfo(itemXml);
    static GDBusInterfaceInfo* const menuInfo = interfaceInfo(menuXml);
    g_autoptr(GError) error = nullptr;
    itemObject_ = g_dbus_connection_register_object(bus, itemPath, itemInfo, &itemTable, this,
                                                    nullptr, &error);
    // An id of 0 means failure. show() tests the same value and then sends no signals.
    if (itemObject_ == 0) {
        g_message("the status icon could not be offered: %s", error->message);
        return;
    }
    menuObject_ = g_dbus_connection_register_object(bus, menuPath, menuInfo, &menuTable, this,
                                                    nullptr, &error);
    // The item object stays exported, but with no watch started `watcher_` stays empty and
    // announce() never sends anything.
    if (menuObject_ == 0) {
        g_message("the status icon's menu could not be offered: %s", error->message);
        return;
    }
    // Called with each new owner of the watcher's name; "vanished" also at once when there
    // is none, which is a desktop without a tray and needs nothing.
    watch_ = g_bus_watch_name_on_connection(
        bus, watcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char* owner, gpointer self) {
            auto* item = static_cast<StatusNotifierItem*>(self);
            // A new owner knows nothing of an earlier registration, so the state starts over. For
            // the first tray the bus name is still being requested and announce() returns early;
            // for a restarted tray the name is already owned and this call registers at once.
            item->watcher_ = owner;
            item->registered_ = false;
            item->ownName();
            item->announce();
        },
        +[](GDBusConnection*, const char*, gpointer self) {
            auto* item = static_cast<StatusNotifierItem*>(self);
            // An empty name holds back announce() and also makes the answer to a registration
            // still in flight count as outdated.
            item->watcher_.clear();
            item->registered_ = false;
        },
        this, nullptr);
}

StatusNotifierItem::~StatusNotifierItem() {
    *alive_ = false;
    // A registration in flight still gets its callback, later, with a cancelled error; that
    // callback frees its data without touching this object.
    g_cancellable_cancel(cancellable_.get());
    // Ids still at 0 were never obtained and are skipped. The watch ends before the name and the
    // objects go, the reverse of the order in which they were set up.
    if (watch_ != 0) {
        g_bus_unwatch_name(watch_);
    }
    if (ownership_ != 0) {
        g_bus_unown_name(ownership_);
    }
    if (menuObject_ != 0) {
        g_dbus_connection_unregister_object(bus_.get(), menuObject_);
    }
    if (itemObject_ != 0) {
        g_dbus_connection_unregister_object(bus_.get(), itemObject_);
    }
}

// The name is asked for once and kept until destruction, through tray restarts as well. The
// request is answered later, so nameOwned_ is still false when this returns for the first time.
void StatusNotifierItem::ownName() {
    // Taken when the first tray appears: a desktop without one sees nothing of the icon.
    if (ownership_ != 0) {
        return;
    }
    ownership_ = g_bus_own_name_on_connection(
        bus_.get(), busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const char*, gpointer self) {
            auto* item = static_cast<StatusNotifierItem*>(self);
            item->nameOwned_ = true;
            // Makes up for the announce() that returned early while the name was still being
            // requested.
            item->announce();
        },
        +[](GDBusConnection*, const char*, gpointer self) {
            static_cast<StatusNotifierItem*>(self)->nameOwned_ = false;
        },
        this, nullptr);
}

// Safe to call at any moment: name, watcher and content can arrive in any order, and each place
// that supplies one calls this, so the last to arrive sends the registration. For example, show()
// at start finds no watcher, the watcher then finds no owned name, and the acquired name finally
// sends it.
void StatusNotifierItem::announce() {
    if (!nameOwned_ || watcher_.empty() || !content_) {
        return;
    }
    // Sent to the watcher's unique name: a late answer belongs to the owner it was sent to.
    g_dbus_connection_call(
        bus_.get(), watcher_.c_str(), watcherPath, watcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", busName_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
        cancellable_.get(),
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes ownership first, so every return below frees the registration.
            std::unique_ptr<Registration> registration(static_cast<Registration*>(data));
            g_autoptr(GError) error = nullptr;
            g_autoptr(GVariant) reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            // Must come before any use of `item`: the destructor cancels, so after this error the
            // item may no longer exist.
            if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                return;
            }
            StatusNotifierItem* item = registration->item;
            // If ":1.40" was asked and the tray has since come back as ":1.52", the old answer
            // must not mark the item as registered with the new one.
            if (item->watcher_ != registration->watcher) {
                // The tray went or restarted meanwhile; its successor is asked anew.
                return;
            }
            if (reply == nullptr) {
                g_message("the tray did not take the status icon: %s", error->message);
                return;
            }
            // The one place that sets this to true, and what isShown() reports: the current
            // watcher has accepted the item.
            item->registered_ = true;
        },
        new Registration{this, watcher_});
}

// With no destination the signal goes to every subscriber. `parameters` is null for a signal
// without arguments; a freshly built value is taken over by the call.
void StatusNotifierItem::emit(const char* path, const char* interface, const char* signal,
                              GVariant* parameters) {
    g_autoptr(GError) error = nullptr;
    g_dbus_connection_emit_signal(bus_.get(), nullptr, path, interface, signal, parameters, &error);
}

void StatusNotifierItem::show(const StatusItemContent& content) {
    // Stored before any signal goes out, because the tray reacts by reading the properties back
    // and itemProperty() serves them from `content_`.
    std::optional<StatusItemContent> before = std::exchange(content_, content);
    if (itemObject_ == 0) {
        return;
    }
    // With no earlier content there is nothing to compare. This may be the last condition
    // announce() was waiting for.
    if (!before) {
        announce();
        return;
    }
    if (before->title != content.title) {
        emit(itemPath, itemInterface, "NewTitle", nullptr);
    }
    // A change of icon alone sends three signals: these two and, further down, NewToolTip.
    if (before->iconName != content.iconName) {
        emit(itemPath, itemInterface, "NewIcon", nullptr);
        emit(itemPath, itemInterface, "NewAttentionIcon", nullptr);
    }
    // Unlike the other item signals here, this one carries the new value itself.
    if (before->status != content.status) {
        emit(itemPath, itemInterface, "NewStatus",
             g_variant_new("(s)", StatusNotifierProperties::status(content.status)));
    }
    if (before->toolTipTitle != content.toolTipTitle ||
        before->toolTipText != content.toolTipText || before->iconName != content.iconName) {
        emit(itemPath, itemInterface, "NewToolTip", nullptr);
    }
    if (before->menu != content.menu) {
        // Raised before it is sent, so the signal and the next GetLayout name the same revision.
        // It starts at 1, so the first changed menu is announced as 2. The parent 0 is the root,
        // meaning the whole menu is to be read again.
        ++revision_;
        emit(menuPath, menuInterface, "LayoutUpdated", g_variant_new("(ui)", revision_, 0));
    }
}

// Until the first show() a default-constructed content stands in, so an early read still gets an
// answer.
GVariant* StatusNotifierItem::itemProperty(const char* name) {
    static const StatusItemContent empty{};
    return StatusNotifierProperties::item(content_ ? *content_ : empty, name, id_, menuPath);
}

GVariant* StatusNotifierItem::menuProperty(const char* name) {
    const std::string_view property = name;
    if (property == "Version") {
        return g_variant_new_uint32(3);
    }
    if (property == "TextDirection") {
        return g_variant_new_string("ltr");
    }
    if (property == "Status") {
        return g_variant_new_string("normal");
    }
    if (property == "IconThemePath") {
        // The explicit length 0 gives an empty string array; no array is read.
        return g_variant_new_strv(nullptr, 0);
    }
    // Not reached for the four properties declared in menuXml, and GDBus turns away other names
    // before calling this.
    return nullptr;
}

void StatusNotifierItem::itemCall(const char* method, GVariant*,
                                  GDBusMethodInvocation* invocation) {
    // Answered before the click is queued, so the tray does not wait for the application's
    // callback. The null value is an empty reply, fitting these methods, which return nothing.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // ContextMenu: the tray shows the menu itself; SecondaryActivate and Scroll do nothing.
    if (std::string_view(method) == "Activate") {
        // 0 stands for the icon itself. In the menu it is the root's id, which menuCall() never
        // passes on as a click, so the two cannot be confused.
        click(0);
    }
}

// Queues the callback instead of running it within the D-Bus handler. The destructor does not
// remove the queued source, so the item may be gone when it runs; the shared flag outlives the
// item and tells.
void StatusNotifierItem::click(int id) {
    struct Pending {
        std::shared_ptr<bool> alive;
        StatusNotifierItem* item;
        int id;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        +[](gpointer data) -> gboolean {
            const auto* pending = static_cast<Pending*>(data);
            // Read through the shared pointer, before `item` is followed.
            if (*pending->alive) {
                StatusNotifierItem* item = pending->item;
                if (pending->id == 0) {
                    item->activated_();
                } else {
                    item->clicked_(pending->id);
                }
            }
            // Runs once. Removing the source also calls the deleter passed below, so the pending
            // data is freed whether or not the callback ran.
            return G_SOURCE_REMOVE;
        },
        new Pending{alive_, this, id}, +[](gpointer data) { delete static_cast<Pending*>(data); });
}

// Each branch must answer the invocation exactly once: without an answer the caller waits for its
// time-out, and after one the invocation is no longer ours. The strings unpacked below are
// borrowed from `parameters` and are not freed here.
void StatusNotifierItem::menuCall(const char* method, GVariant* parameters,
                                  GDBusMethodInvocation* invocation) {
    static const StatusItemContent empty{};
    const StatusItemContent& content = content_ ? *content_ : empty;
    const std::string_view name = method;
    if (name == "GetLayout") {
        gint32 parent = 0;
        gint32 depth = 0;
        // The format allocates only the array, not the strings in it, so freeing the array is
        // enough.
        g_autofree const char** names = nullptr;
        g_variant_get(parameters, "(ii^a&s)", &parent, &depth, &names);
        GVariant* layout =
            StatusNotifierProperties::menuLayout(content, revision_, parent, depth, names);
        // Null means there is no layout for the asked parent. Otherwise the value is the complete
        // reply tuple, revision first, and is returned as it is.
        if (layout == nullptr) {
            returnInvalidId(invocation, parent);
            return;
        }
        g_dbus_method_invocation_return_value(invocation, layout);
    } else if (name == "GetGroupProperties") {
        g_autoptr(GVariant) ids = nullptr;
        g_autofree const char** names = nullptr;
        g_variant_get(parameters, "(@ai^a&s)", &ids, &names);
        GVariantBuilder found;
        g_variant_builder_init(&found, G_VARIANT_TYPE("a(ia{sv})"));
        gsize count = 0;
        const auto* asked =
            static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
        // Copied, since `asked` points into `ids`. For an empty array the count is 0 and the copy
        // is empty.
        std::vector<int> wanted(asked, asked + count);
        // No ids means the whole menu: with entries 1 and 2 the list becomes 0, 1, 2, the root
        // included.
        if (wanted.empty()) {
            wanted.push_back(0);
            for (const auto& entry : content.menu) {
                wanted.push_back(entry.id);
            }
        }
        for (const int id : wanted) {
            // Unknown ids are left out rather than failing the call, so the answer can be shorter
            // than the question.
            if (StatusNotifierProperties::hasEntry(content, id)) {
                g_variant_builder_add(
                    &found, "(i@a{sv})", id,
                    StatusNotifierProperties::entryProperties(content, id, names));
            }
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &found));
    } else if (name == "GetProperty") {
        gint32 id = 0;
        const char* property = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &property);
        const char* names[] = {property, nullptr};
        // Sinking the new dictionary's floating reference lets the automatic pointer own it.
        g_autoptr(GVariant) properties =
            g_variant_ref_sink(StatusNotifierProperties::entryProperties(content, id, names));
        g_autoptr(GVariant) value = g_variant_lookup_value(properties, property, nullptr);
        if (!StatusNotifierProperties::hasEntry(content, id) || value == nullptr) {
            returnInvalidId(invocation, id);
            return;
        }
        // The lookup returns the value without its variant wrapper, so it is wrapped again to
        // match the declared type v.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    } else if (name == "Event") {
        gint32 id = 0;
        const char* event = nullptr;
        // The two null places skip the event's data and timestamp, which are not used.
        g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
        if (!StatusNotifierProperties::hasEntry(content, id)) {
            returnInvalidId(invocation, id);
            return;
        }
        // Compared before the call is answered, because `event` points into the call's parameters,
        // which may be freed with the invocation.
        const bool clicked = std::string_view(event) == "clicked";
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // Other events on a known entry, and a click on the root, are acknowledged and have no
        // further effect.
        if (clicked && id != 0) {
            click(id);
        }
    } else if (name == "EventGroup") {
        g_autoptr(GVariantIter) events = nullptr;
        g_variant_get(parameters, "(a(isvu))", &events);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        // Collected first and queued only after the answer, in the order they came.
        std::vector<int> clicks;
        gint32 id = 0;
        const char* event = nullptr;
        while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
            if (!StatusNotifierProperties::hasEntry(content, id)) {
                // An unknown id is reported without stopping the rest: clicks on 3 and 9 with only
                // 3 in the menu give one queued click and the error list [9].
                g_variant_builder_add(&errors, "i", id);
            } else if (std::string_view(event) == "clicked" && id != 0) {
                clicks.push_back(id);
            }
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
        for (const int clickedId : clicks) {
            click(clickedId);
        }
    } else if (name == "AboutToShow") {
        // No refresh is needed before opening, since show() has already sent LayoutUpdated for a
        // changed menu.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (name == "AboutToShowGroup") {
        // Both lists are empty: no entry needs an update, and the asked ids are not checked.
        g_dbus_method_invocation_return_value(
            invocation,
            g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                          g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
        // GDBus rejects undeclared methods itself; this keeps a method that is declared in menuXml
        // but has no branch here from going unanswered.
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.UnknownMethod", "No such method");
    }
}

}  // namespace orvex
