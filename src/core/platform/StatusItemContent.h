#pragma once

#include <string>
#include <vector>

namespace orvex {

// What the application's status icon in the desktop's tray shows, as data: its icon, the
// status that tells the tray how prominently to show it, its tool tip and its menu.
struct StatusItemContent {
    enum class Status {
        // Shown as usual.
        active,
        // Wants the user to look: something went wrong.
        needsAttention,
    };

    // One entry of the icon's menu, in order.
    struct Entry {
        // Stable across updates, never 0 (the menu's root); the tray sends it back with a
        // click.
        int id = 0;
        // Empty for a separator.
        std::string label;
        // False: shown, but not clickable (a line that only informs).
        bool enabled = true;

        bool isSeparator() const { return label.empty(); }

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // The application's name, as the tray lists it.
    std::string title;
    Status status = Status::active;
    // A name from the icon theme.
    std::string iconName;
    std::string toolTipTitle;
    std::string toolTipText;
    std::vector<Entry> menu;

    friend bool operator==(const StatusItemContent&, const StatusItemContent&) = default;
};

}  // namespace orvex
