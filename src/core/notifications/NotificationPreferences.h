#pragma once

#include <array>
#include <string_view>

namespace orvex {

class Preferences;

// The three user preferences that govern native notifications. Nothing stored means on.
class NotificationPreferences {
  public:
    struct Row {
        // The name the page and the status object use.
        std::string_view name;
        // The user-defaults key.
        std::string_view key;
    };

    static constexpr std::array<Row, 3> table = {{
        {"enabled", "OrvexNotificationsEnabled"},
        {"playSound", "OrvexNotificationsPlaySound"},
        {"showMessageText", "OrvexNotificationsShowMessageText"},
    }};

    NotificationPreferences(Preferences& store, std::string_view domain)
        : store_(store), domain_(domain) {}

    // `name` must be one of the table's names. A stored value that is not a boolean reads
    // as true when it is a non-zero number or the text "true", "yes" or "1" in any case.
    bool read(std::string_view name) const;
    // Whether anything at all is stored for the preference.
    bool isStored(std::string_view name) const;
    void write(std::string_view name, bool value);

    static const Row& row(std::string_view name);

  private:
    Preferences& store_;
    std::string_view domain_;
};

}  // namespace orvex
