/*
 * Turns the desktop's dark or light choice into GTK's prefer-dark setting and keeps it up to date.
 * The constructor first remembers GTK's own value, then subscribes to portal changes and sends one
 * asynchronous read; when that read fails or brings no usable number, GSettings takes over as the
 * source. Values from either source become a Preference and end in apply(), which writes the GTK
 * setting. The callbacks carry a plain pointer to the object, so the destructor has to cancel or
 * disconnect them.
 */
#include "platform/linux/gtk/DesktopColorScheme.h"

#include "platform/linux/dbus/PortalProbe.h"

namespace orvex {

namespace {

constexpr const char* gnomeSchema = "org.gnome.desktop.interface";
constexpr const char* gnomeKey = "color-scheme";
constexpr const char* gtkPreferDark = "gtk-application-prefer-dark-theme";

// The portal wraps the value in one variant more in its older Read: unwrapped to the number.
std::optional<std::uint32_t> portalNumber(GVariant* value) {
    // `held` owns one reference at each step: the inner value is taken before the outer one is
    // released, since the outer keeps it alive. An older reply with a variant in a variant around
    // the number 1 passes the loop twice and gives 1.
    g_autoptr(GVariant) held = g_variant_ref(value);
    while (g_variant_is_of_type(held, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(held);
        g_variant_unref(held);
        held = inner;
    }
    if (!g_variant_is_of_type(held, G_VARIANT_TYPE_UINT32)) {
        return std::nullopt;
    }
    return g_variant_get_uint32(held);
}

}  // namespace

DesktopColorScheme::Preference DesktopColorScheme::fromPortal(std::uint32_t value) {
    switch (value) {
        case 1:
            return Preference::dark;
        case 2:
            return Preference::light;
        default:
            return Preference::none;
    }
}

DesktopColorScheme::Preference DesktopColorScheme::fromGnome(std::string_view value) {
    if (value == "prefer-dark") {
        return Preference::dark;
    }
    if (value == "prefer-light") {
        return Preference::light;
    }
    return Preference::none;
}

bool DesktopColorScheme::prefersDark(Preference preference, bool own) {
    switch (preference) {
        case Preference::dark:
            return true;
        case Preference::light:
            return false;
        case Preference::none:
            break;
    }
    return own;
}

DesktopColorScheme::DesktopColorScheme(GDBusConnection* bus)
    : bus_(GObjectPtr<GDBusConnection>::retain(bus)),
      cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {
    // Read before anything is applied: afterwards the setting would hold Orvex's own value, and
    // "no preference" could no longer return to the user's.
    gboolean own = FALSE;
    g_object_get(gtk_settings_get_default(), gtkPreferDark, &own, nullptr);
    own_ = own != FALSE;
    if (bus == nullptr) {
        followGnome();
        return;
    }
    // Subscribed before the first read is sent, so a change made while the answer is under way is
    // not lost. The subscription matches the namespace as the signal's first argument; only the
    // key is left for the handler to compare.
    subscription_ = g_dbus_connection_signal_subscribe(
        bus, PortalSettingsRead::destination, PortalSettingsRead::interface, "SettingChanged",
        PortalSettingsRead::objectPath, PortalSettingsRead::settingsNamespace,
        G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, const char*, const char*,
            GVariant* parameters, gpointer self) {
            const char* space = nullptr;
            const char* key = nullptr;
            g_autoptr(GVariant) value = nullptr;
            g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
            if (g_strcmp0(key, PortalSettingsRead::key) != 0) {
                return;
            }
            if (const auto number = portalNumber(value)) {
                static_cast<DesktopColorScheme*>(self)->apply(fromPortal(*number));
            }
        },
        this, nullptr);
    g_dbus_connection_call(bus, PortalSettingsRead::destination, PortalSettingsRead::objectPath,
                           PortalSettingsRead::interface, PortalSettingsRead::method,
                           g_variant_new("(ss)", PortalSettingsRead::settingsNamespace,
                                         PortalSettingsRead::key),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
                           static_cast<int>(portalAnswerTimeout.count()), cancellable_.get(),
                           &DesktopColorScheme::portalAnswered, this);
}

DesktopColorScheme::~DesktopColorScheme() {
    // A read still pending then ends with the cancelled error, on which portalAnswered() returns
    // without touching the object, gone by that time.
    g_cancellable_cancel(cancellable_.get());
    if (subscription_ != 0) {
        g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
    }
    if (gnome_) {
        g_signal_handlers_disconnect_by_data(gnome_.get(), this);
    }
}

void DesktopColorScheme::portalAnswered(GObject* source, GAsyncResult* result, gpointer self) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply == nullptr) {
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            // No portal, a silent one, or one without the setting.
            static_cast<DesktopColorScheme*>(self)->followGnome();
        }
        return;
    }
    g_autoptr(GVariant) value = g_variant_get_child_value(reply, 0);
    auto* scheme = static_cast<DesktopColorScheme*>(self);
    if (const auto number = portalNumber(value)) {
        scheme->apply(fromPortal(*number));
    } else {
        scheme->followGnome();
    }
}

void DesktopColorScheme::followGnome() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source != nullptr ? g_settings_schema_source_lookup(source, gnomeSchema, TRUE) : nullptr;
    const bool known = schema != nullptr && g_settings_schema_has_key(schema, gnomeKey);
    if (schema != nullptr) {
        g_settings_schema_unref(schema);
    }
    // g_settings_new aborts for a missing schema and g_settings_get_string for a missing key, so
    // both must be known first. An existing `gnome_` is kept, which avoids connecting the handler
    // twice.
    if (!known || gnome_) {
        return;
    }
    gnome_ = GObjectPtr<GSettings>::adopt(g_settings_new(gnomeSchema));
    const auto read = [](GSettings* settings, const char*, gpointer self) {
        g_autofree char* value = g_settings_get_string(settings, gnomeKey);
        static_cast<DesktopColorScheme*>(self)->apply(fromGnome(value));
    };
    // Connected before the first read, because GSettings promises change signals only for keys
    // read while a handler is connected.
    g_signal_connect(gnome_.get(), "changed::color-scheme", G_CALLBACK(+read), this);
    read(gnome_.get(), gnomeKey, this);
}

void DesktopColorScheme::apply(Preference preference) {
    // With `own_` true, no preference gives TRUE and light gives FALSE; dark gives TRUE whatever
    // `own_` is.
    g_object_set(gtk_settings_get_default(), gtkPreferDark, prefersDark(preference, own_) ? TRUE : FALSE,
                 nullptr);
}

}  // namespace orvex
