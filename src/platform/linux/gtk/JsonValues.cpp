/*
 * Converts a JSON object into a floating GVariant dictionary by recursion: dictionary() and
 * toVariant() call each other for nested objects, and toVariant() calls itself for array elements.
 * A null pointer from toVariant() means the value has no counterpart, and both containers then
 * skip it.
 */
#include "platform/linux/gtk/JsonValues.h"

#include <cstdint>
#include <limits>

namespace orvex {

namespace {

GVariant* toVariant(const nlohmann::json& value);

GVariant* dictionary(const nlohmann::json& object) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    for (const auto& [key, member] : object.items()) {
        if (GVariant* converted = toVariant(member)) {
            // The builder sinks the floating child, so nothing has to be released here.
            g_variant_builder_add(&builder, "{sv}", key.c_str(), converted);
        }
    }
    return g_variant_builder_end(&builder);
}

GVariant* toVariant(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::string:
            return g_variant_new_string(value.get_ref<const std::string&>().c_str());
        case nlohmann::json::value_t::boolean:
            return g_variant_new_boolean(value.get<bool>() ? TRUE : FALSE);
        case nlohmann::json::value_t::number_integer: {
            auto number = value.get<std::int64_t>();
            // For example, -2147483648 stays an int32, while -2147483649 becomes a double. Doubles
            // are exact only up to 2^53 in magnitude; larger whole numbers may be rounded.
            if (number >= std::numeric_limits<std::int32_t>::min() &&
                number <= std::numeric_limits<std::int32_t>::max()) {
                return g_variant_new_int32(static_cast<std::int32_t>(number));
            }
            return g_variant_new_double(static_cast<double>(number));
        }
        case nlohmann::json::value_t::number_unsigned: {
            auto number = value.get<std::uint64_t>();
            // The limit is cast to unsigned so that both sides compare as unsigned: 2147483647
            // stays an int32, 2147483648 becomes a double.
            if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
                return g_variant_new_int32(static_cast<std::int32_t>(number));
            }
            return g_variant_new_double(static_cast<double>(number));
        }
        case nlohmann::json::value_t::number_float:
            return g_variant_new_double(value.get<double>());
        case nlohmann::json::value_t::object:
            return dictionary(value);
        case nlohmann::json::value_t::array: {
            GVariantBuilder builder;
            g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
            for (const auto& element : value) {
                // A skipped element leaves no gap: [1, null, 2] arrives as two elements.
                if (GVariant* converted = toVariant(element)) {
                    g_variant_builder_add(&builder, "v", converted);
                }
            }
            return g_variant_builder_end(&builder);
        }
        // Null lands here, as do the library's binary and discarded values.
        default:
            return nullptr;
    }
}

}  // namespace

GVariant* javascriptArguments(const nlohmann::json& arguments) {
    // Anything but an object yields an empty dictionary, so the result has type "a{sv}" whatever
    // comes in.
    return dictionary(arguments.is_object() ? arguments : nlohmann::json::object());
}

}  // namespace orvex
