/*
 * Reads GNOME's title-bar double-click action from GSettings and translates it into the core's
 * wording, in two functions that do not call each other: the reader returns GNOME's raw string,
 * which the translator takes.
 */
#include "platform/linux/gtk/DesktopSettings.h"

#include <gio/gio.h>

#include "platform/linux/glib/GObjectPtr.h"

namespace orvex {

std::optional<std::string> doubleClickActionFromGnome(std::string_view setting) {
    if (setting == "minimize") {
        return "Minimize";
    }
    if (setting == "none" || setting == "lower" || setting == "menu" || setting == "toggle-shade") {
        return "None";
    }
    // Also reached by a value the lists above do not know, which then counts as maximize.
    return std::nullopt;
}

std::optional<std::string> readGnomeDoubleClickSetting() {
    constexpr const char* schemaId = "org.gnome.desktop.wm.preferences";
    constexpr const char* key = "action-double-click-titlebar";
    // g_settings_new aborts the process for a schema that is not installed: look it up first.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) {
        return std::nullopt;
    }
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, schemaId, TRUE);
    if (schema == nullptr) {
        return std::nullopt;
    }
    // GSettings aborts on reading a key the schema lacks, so a schema without it ends in nothing
    // instead.
    bool hasKey = g_settings_schema_has_key(schema, key) != FALSE;
    g_settings_schema_unref(schema);
    if (!hasKey) {
        return std::nullopt;
    }
    const auto settings = GObjectPtr<GSettings>::adopt(g_settings_new(schemaId));
    gchar* value = g_settings_get_string(settings.get(), key);
    std::string setting = value != nullptr ? value : "";
    g_free(value);
    return setting;
}

}  // namespace orvex
