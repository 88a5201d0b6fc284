/*
 * Reads and writes the notification preferences in the shared store, turning a public name into
 * its storage key through the table. Values of other types are accepted when reading, while
 * writing stores a boolean.
 */
#include "core/notifications/NotificationPreferences.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/config/Preferences.h"

namespace orvex {
namespace {

// The types are tried in turn and the first match decides; a value of any other type is false. The
// text "YES" is lowered to "yes" and gives true, while "on" gives false.
bool readsAsTrue(const PropertyList& value) {
    if (const bool* flag = value.as<bool>()) {
        return *flag;
    }
    if (const std::int64_t* number = value.as<std::int64_t>()) {
        return *number != 0;
    }
    if (const double* number = value.as<double>()) {
        return *number != 0;
    }
    if (const std::string* text = value.as<std::string>()) {
        std::string lower(*text);
        // Lowers only A to Z, so the result does not depend on the locale.
        std::ranges::transform(lower, lower.begin(), [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        });
        return lower == "true" || lower == "yes" || lower == "1";
    }
    return false;
}

}  // namespace

const NotificationPreferences::Row& NotificationPreferences::row(std::string_view name) {
    const auto found = std::ranges::find_if(
        table, [name](const Row& candidate) { return candidate.name == name; });
    if (found == table.end()) {
        // An unknown name is a programming error, so it throws instead of reading as on.
        throw std::logic_error("unknown notification preference: " + std::string(name));
    }
    return *found;
}

bool NotificationPreferences::read(std::string_view name) const {
    const auto stored = store_.value(domain_, row(name).key);
    // Absent and unreadable differ: nothing stored gives true, a stored value that cannot be
    // understood gives false.
    return stored ? readsAsTrue(*stored) : true;
}

bool NotificationPreferences::isStored(std::string_view name) const {
    return store_.value(domain_, row(name).key).has_value();
}

void NotificationPreferences::write(std::string_view name, bool value) {
    store_.setValue(domain_, row(name).key, PropertyList(value));
}

}  // namespace orvex
