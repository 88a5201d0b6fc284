/*
 * Compares the values that StatusNotifierProperties builds for a tray item and its menu with their
 * printed GVariant text. Both tests start from one content, the failed phase, and pass it through
 * the item properties or the menu layout. Since the text carries type annotations, a value of the
 * wrong D-Bus type fails as well as a wrong word.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/tray/StatusMenu.h"
#include "platform/linux/dbus/StatusNotifierProperties.h"

namespace orvex {
namespace {

std::string printed(GVariant* value) {
    // A new GVariant has a floating reference; sinking it gives this function a reference of its
    // own, which g_autoptr drops at the end. The value must not be null.
    g_autoptr(GVariant) held = g_variant_ref_sink(value);
    // TRUE asks for type annotations, which is why "uint32 7" and "objectpath '/MenuBar'" can be
    // told from a plain number and a plain string.
    g_autofree gchar* text = g_variant_print(held, TRUE);
    return text;
}

const StatusItemContent failed = StatusMenu::content(StatusMenu::Phase::failed, 4790, 2);

TEST(StatusNotifierProperties, TheItemsPropertiesHaveTheProtocolsTypes) {
    using P = StatusNotifierProperties;
    EXPECT_EQ(printed(P::item(failed, "Status", "com.quorlan.orvex", "/MenuBar")),
              "'NeedsAttention'");
    EXPECT_EQ(printed(P::item(failed, "AttentionIconName", "com.quorlan.orvex", "/MenuBar")),
              "'dialog-error'");
    EXPECT_EQ(printed(P::item(failed, "ToolTip", "com.quorlan.orvex", "/MenuBar")),
              "('dialog-error', @a(iiay) [], 'Orvex (2)', 'Background service failed')");
    EXPECT_EQ(printed(P::item(failed, "Menu", "com.quorlan.orvex", "/MenuBar")),
              "objectpath '/MenuBar'");
    EXPECT_EQ(printed(P::item(failed, "Id", "com.quorlan.orvex", "/MenuBar")),
              "'com.quorlan.orvex'");
    // Compared without printed, because an unknown name yields a null pointer and no value.
    EXPECT_EQ(P::item(failed, "Unknown", "com.quorlan.orvex", "/MenuBar"), nullptr);
}

TEST(StatusNotifierProperties, TheLayoutListsEachEntryUnderTheRootAndHonoursDepthAndNames) {
    // The arguments after the content are revision 7, parent 0 (the root), depth -1 for no limit,
    // and null for all properties. The entries come in menu order and not by id: separator 10
    // stands between 2 and 3.
    EXPECT_EQ(printed(StatusNotifierProperties::menuLayout(failed, 7, 0, -1, nullptr)),
              "(uint32 7, (0, {'children-display': <'submenu'>}, ["
              "<(1, {'label': <'Open Orvex'>}, @av [])>, "
              "<(2, {'label': <'Background service failed'>, 'enabled': <false>}, @av [])>, "
              "<(10, {'type': <'separator'>}, @av [])>, "
              "<(3, {'label': <'Restart the background service'>}, @av [])>, "
              "<(11, {'type': <'separator'>}, @av [])>, "
              "<(4, {'label': <'Quit Orvex'>}, @av [])>, "
              "<(5, {'label': <'Quit and stop the background service'>}, @av [])>]))");
    const char* labelOnly[] = {"label", nullptr};
    // Starting at entry 2 makes it the top of the reply, and the name filter drops its 'enabled'.
    EXPECT_EQ(printed(StatusNotifierProperties::menuLayout(failed, 7, 2, -1, labelOnly)),
              "(uint32 7, (2, {'label': <'Background service failed'>}, @av []))");
    // Depth 0 leaves out the children, and the root has no label, so its filtered dictionary is
    // empty but still typed.
    EXPECT_EQ(printed(StatusNotifierProperties::menuLayout(failed, 7, 0, 0, labelOnly)),
              "(uint32 7, (0, @a{sv} {}, @av []))");
    EXPECT_EQ(StatusNotifierProperties::menuLayout(failed, 7, 42, -1, nullptr), nullptr);
}

}  // namespace
}  // namespace orvex
