/*
 * Builds the tray's answers from the StatusItemContent handed in with each call and keeps no state
 * in between. An item property comes out of a chain of name comparisons; the menu is a two-level
 * tree, in which layoutNode makes the root and one node per entry and takes each node's properties
 * from entryProperties. New values are floating until a builder or an enclosing g_variant_new
 * takes them over, so one that is filtered out has to be released by hand.
 */
#include "platform/linux/dbus/StatusNotifierProperties.h"

#include <algorithm>
#include <string>

namespace orvex {
namespace {

// A null list and an empty one both mean no filter. Both are tested before the search, which would
// find nothing in an empty list and so drop every property.
bool wanted(const char* const* names, const char* name) {
    return names == nullptr || names[0] == nullptr || g_strv_contains(names, name);
}

void add(GVariantBuilder* builder, const char* const* names, const char* name, GVariant* value) {
    if (wanted(names, name)) {
        g_variant_builder_add(builder, "{sv}", name, value);
    } else {
        // Sinking turns the floating reference into an owned one and the unref gives it up:
        // nothing else holds a value that was filtered out.
        g_variant_unref(g_variant_ref_sink(value));
    }
}

// The pointer leads into `content.menu`, so it holds only while that list is unchanged. Of entries
// with the same id, the first is found.
const StatusItemContent::Entry* findEntry(const StatusItemContent& content, int id) {
    const auto found = std::find_if(content.menu.begin(), content.menu.end(),
                                    [id](const auto& entry) { return entry.id == id; });
    return found == content.menu.end() ? nullptr : &*found;
}

// An icon's pixels: none, the icon goes by its name.
GVariant* noPixmaps() {
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

GVariant* layoutNode(const StatusItemContent& content, int id, int depth,
                     const char* const* names) {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    // `depth` counts the levels still to go: at 1 the root lists its entries, each made with 0; at
    // -1 the count never runs out. Id 0 means the root, so no entry may use it.
    if (id == 0 && depth != 0) {
        for (const auto& entry : content.menu) {
            g_variant_builder_add(&children, "v",
                                  layoutNode(content, entry.id, depth < 0 ? -1 : depth - 1, names));
        }
    }
    // `@` inserts the finished dictionary as it is; `av` takes the builder's address and ends it,
    // so `children` needs no end call.
    return g_variant_new("(i@a{sv}av)", id,
                         StatusNotifierProperties::entryProperties(content, id, names), &children);
}

}  // namespace

const char* StatusNotifierProperties::status(StatusItemContent::Status status) {
    return status == StatusItemContent::Status::needsAttention ? "NeedsAttention" : "Active";
}

GVariant* StatusNotifierProperties::item(const StatusItemContent& content, std::string_view name,
                                         std::string_view id, std::string_view menuPath) {
    if (name == "Category") {
        return g_variant_new_string("ApplicationStatus");
    }
    if (name == "Id") {
        // A view need not end in a null character, so it is copied into a string before GLib reads
        // it.
        return g_variant_new_string(std::string(id).c_str());
    }
    if (name == "Title") {
        return g_variant_new_string(content.title.c_str());
    }
    if (name == "Status") {
        return g_variant_new_string(status(content.status));
    }
    if (name == "WindowId") {
        return g_variant_new_int32(0);
    }
    // A tray asks for the attention icon while the status asks for attention.
    if (name == "IconName" || name == "AttentionIconName") {
        return g_variant_new_string(content.iconName.c_str());
    }
    if (name == "OverlayIconName" || name == "AttentionMovieName" || name == "IconThemePath") {
        return g_variant_new_string("");
    }
    if (name == "IconPixmap" || name == "OverlayIconPixmap" || name == "AttentionIconPixmap") {
        return noPixmaps();
    }
    if (name == "ToolTip") {
        return g_variant_new("(s@a(iiay)ss)", content.iconName.c_str(), noPixmaps(),
                             content.toolTipTitle.c_str(), content.toolTipText.c_str());
    }
    // A click on the icon opens Orvex; its menu is the context menu.
    if (name == "ItemIsMenu") {
        return g_variant_new_boolean(FALSE);
    }
    if (name == "Menu") {
        return g_variant_new_object_path(std::string(menuPath).c_str());
    }
    return nullptr;
}

bool StatusNotifierProperties::hasEntry(const StatusItemContent& content, int id) {
    return id == 0 || findEntry(content, id) != nullptr;
}

// An unknown id gives an empty dictionary, not null; hasEntry tells the two apart.
GVariant* StatusNotifierProperties::entryProperties(const StatusItemContent& content, int id,
                                                    const char* const* names) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    if (id == 0) {
        add(&properties, names, "children-display", g_variant_new_string("submenu"));
    } else if (const auto* entry = findEntry(content, id)) {
        if (entry->isSeparator()) {
            add(&properties, names, "type", g_variant_new_string("separator"));
        } else {
            add(&properties, names, "label", g_variant_new_string(entry->label.c_str()));
            // The protocol's default is enabled: only the exception is sent.
            if (!entry->enabled) {
                add(&properties, names, "enabled", g_variant_new_boolean(FALSE));
            }
        }
    }
    return g_variant_builder_end(&properties);
}

GVariant* StatusNotifierProperties::menuLayout(const StatusItemContent& content,
                                               std::uint32_t revision, int parent, int depth,
                                               const char* const* names) {
    // Checked first, since layoutNode would make a node without properties for an unknown id.
    if (!hasEntry(content, parent)) {
        return nullptr;
    }
    return g_variant_new("(u@(ia{sv}av))", revision, layoutNode(content, parent, depth, names));
}

}  // namespace orvex
