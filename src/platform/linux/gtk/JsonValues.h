#pragma once

#include <glib.h>

#include <nlohmann/json.hpp>

namespace orvex {

// The arguments of webkit_web_view_call_async_javascript_function: a JSON object as a new
// floating "a{sv}". Strings, numbers (whole numbers within 32 bits as int32, others as
// double), booleans, objects and arrays are carried; null members are left out.
GVariant* javascriptArguments(const nlohmann::json& arguments);

}  // namespace orvex
