/*
 * Packs plain notification and launcher data into the GVariant tuples that the D-Bus calls carry.
 * Array members are collected in builders on the stack, and the final g_variant_new consumes those
 * builders together with their floating children. That leaves the caller one floating tuple and
 * nothing else to free.
 */
#include "platform/linux/dbus/DbusParameters.h"

#include <type_traits>

namespace orvex {

namespace {

// The result is floating; adding it under "{sv}" boxes it in a variant and takes it over. The
// hint's C++ type picks the wire type, so a std::uint8_t of 1 travels as a byte, not as text.
GVariant* hintValue(const NotifyArguments::Hint& hint) {
    return std::visit(
        [](const auto& value) -> GVariant* {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, bool>) {
                return g_variant_new_boolean(value ? TRUE : FALSE);
            } else if constexpr (std::is_same_v<T, std::uint8_t>) {
                return g_variant_new_byte(value);
            } else {
                return g_variant_new_string(value.c_str());
            }
        },
        hint);
}

}  // namespace

GVariant* notifyParameters(const NotifyArguments& arguments) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    for (const auto& action : arguments.actions) {
        g_variant_builder_add(&actions, "s", action.c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    for (const auto& [name, value] : arguments.hints) {
        g_variant_builder_add(&hints, "{sv}", name.c_str(), hintValue(value));
    }
    // Passing a builder's address ends it, so neither builder may be used or cleared afterwards.
    // With no actions or hints the arrays are empty but still typed.
    return g_variant_new("(susssasa{sv}i)", arguments.appName.c_str(), arguments.replacesId,
                         arguments.appIcon.c_str(), arguments.summary.c_str(),
                         arguments.body.c_str(), &actions, &hints, arguments.expireTimeout);
}

GVariant* launcherEntryParameters(const LauncherEntryUpdate& update) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(update.count));
    g_variant_builder_add(&properties, "{sv}", "count-visible",
                          g_variant_new_boolean(update.countVisible ? TRUE : FALSE));
    return g_variant_new("(sa{sv})", update.appUri.c_str(), &properties);
}

}  // namespace orvex
