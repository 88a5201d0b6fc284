#pragma once

#include <cstdint>
#include <string>

namespace orvex {

// One entry of a menu, as data the platform's menu bar is built from.
struct MenuItem {
    // Key-equivalent modifiers, with the platform's mask values. On Linux, command is
    // Control and option is Alt. An upper-case key adds Shift by itself.
    enum Modifier : std::uint32_t {
        none = 0,
        option = 0x80000,
        command = 0x100000,
    };
    enum class Target {
        // The focused widget handles the action (editing commands, window commands).
        firstResponder,
        // OrvexApplication handles it.
        delegate,
    };

    std::string title;
    // The action's name ("copy:", "reloadWindow:"); empty for a separator.
    std::string action;
    // Empty: no shortcut.
    std::string key;
    std::uint32_t modifiers = none;
    Target target = Target::firstResponder;

    static MenuItem separator() { return {}; }
    bool isSeparator() const { return action.empty(); }

    // The shortcut in GTK's accelerator syntax ("<Control><Alt>h", "<Control><Shift>z"), or
    // empty when the item has none.
    std::string accelerator() const;

    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

}  // namespace orvex
