#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <string_view>

#include "core/platform/StatusItemContent.h"

namespace orvex {

// The status icon's content in the terms of the tray's two bus interfaces: the item's
// properties (org.kde.StatusNotifierItem) and its menu's layout and entries
// (com.canonical.dbusmenu). Each returns a new floating GVariant, or null for a name or id
// the interface does not have.
struct StatusNotifierProperties {
    // The item's property `name` ("Status", "IconName", "ToolTip", ...). `id` is the
    // application's id; `menuPath` the menu's object path.
    static GVariant* item(const StatusItemContent& content, std::string_view name,
                          std::string_view id, std::string_view menuPath);
    // "Active" or "NeedsAttention".
    static const char* status(StatusItemContent::Status status);

    // The layout under `parent` (0: the root) to `depth` levels (-1: all), with only the
    // properties named in `names` (null or empty: all): GetLayout's `(u(ia{sv}av))`. Null for
    // an unknown parent.
    static GVariant* menuLayout(const StatusItemContent& content, std::uint32_t revision,
                                int parent, int depth, const char* const* names);
    // The properties of entry `id` (0: the root) as `a{sv}`, filtered by `names` as above.
    static GVariant* entryProperties(const StatusItemContent& content, int id,
                                     const char* const* names);
    // Whether `id` is the root or one of the entries.
    static bool hasEntry(const StatusItemContent& content, int id);
};

}  // namespace orvex
