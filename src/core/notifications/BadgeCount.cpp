/*
 * Reduces a badge answer to a positive count or nothing, with one branch for each way the JSON
 * library stores a number.
 */
#include "core/notifications/BadgeCount.h"

#include <cmath>
#include <limits>

namespace orvex {

std::optional<long long> BadgeCount::from(const nlohmann::json& body) {
    if (!body.is_object()) {
        return std::nullopt;
    }
    const auto count = body.find("count");
    if (count == body.end()) {
        return std::nullopt;
    }
    // is_number_integer() is also true for unsigned values, hence the second test. Parsed
    // non-negative integers are stored as unsigned and take the next branch.
    if (count->is_number_integer() && !count->is_number_unsigned()) {
        const auto value = count->get<long long>();
        return value > 0 ? std::optional(value) : std::nullopt;
    }
    if (count->is_number_unsigned()) {
        const auto value = count->get<unsigned long long>();
        if (value == 0 ||
            value > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
            return std::nullopt;
        }
        return static_cast<long long>(value);
    }
    if (count->is_number_float()) {
        const double value = count->get<double>();
        // 2^63 is the first double above every 64-bit integer.
        static constexpr double limit = 9223372036854775808.0;
        // 3.0 gives 3, while 2.5 and 0.0 give nothing. The range is checked before the cast
        // because converting an out-of-range double is undefined.
        if (!std::isfinite(value) || value != std::floor(value) || value < 1 || value >= limit) {
            return std::nullopt;
        }
        return static_cast<long long>(value);
    }
    return std::nullopt;
}

}  // namespace orvex
