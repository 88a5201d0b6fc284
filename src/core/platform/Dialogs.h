#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvex {

struct AlertRequest {
    enum class Style { informational, warning };
    enum class Presentation { sheet, applicationModal };
    // A longer text under the message, shown as it is in a scrollable monospace area, with a
    // caption under it (where the text comes from).
    struct Details {
        std::string text;
        std::string caption;

        friend bool operator==(const Details&, const Details&) = default;
    };

    std::string messageText;
    std::string informativeText;
    std::vector<std::string> buttons;  // first is the default
    Style style = Style::informational;
    Presentation presentation = Presentation::sheet;
    std::optional<Details> details = std::nullopt;

    friend bool operator==(const AlertRequest&, const AlertRequest&) = default;
};

struct OpenPanelRequest {
    bool canChooseDirectories = false;
    bool allowsMultipleSelection = false;
};

// Alerts and choosers, modal to the main window.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    // `answered` receives the index of the chosen button (0 is the first), or -1 when the
    // alert was dismissed otherwise. It may be empty when nobody waits for the answer.
    virtual void showAlert(AlertRequest request, std::function<void(int)> answered) = 0;
    // `chosen` receives the chosen paths in the chooser's order, or nothing when cancelled.
    virtual void runOpenPanel(
        OpenPanelRequest request,
        std::function<void(std::optional<std::vector<std::filesystem::path>>)> chosen) = 0;
};

}  // namespace orvex
