/*
 * Stores each dialog request together with its callback, so showing one returns at once and no
 * answer arrives until the test gives it. Alerts are answered through answer(), while an open
 * panel is answered by calling its stored callback directly. Answered alerts stay in the list for
 * later inspection.
 */
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core/platform/Dialogs.h"
#include "support/Trace.h"

namespace orvex::testing {

// Keeps every alert and chooser until the test answers it.
class FakeDialogs final : public Dialogs {
  public:
    explicit FakeDialogs(Trace& trace) : trace_(trace) {}

    struct ShownAlert {
        AlertRequest request;
        std::function<void(int)> answered;
        bool isAnswered = false;
    };
    struct ShownPanel {
        OpenPanelRequest request;
        std::function<void(std::optional<std::vector<std::filesystem::path>>)> chosen;
    };

    void showAlert(AlertRequest request, std::function<void(int)> answered) override {
        trace_.add("dialogs.alert " + request.messageText);
        alerts.push_back({std::move(request), std::move(answered)});
    }
    void runOpenPanel(
        OpenPanelRequest request,
        std::function<void(std::optional<std::vector<std::filesystem::path>>)> chosen) override {
        trace_.add("dialogs.openPanel");
        panels.push_back({request, std::move(chosen)});
    }

    // Answers the latest unanswered alert with a button index (-1: dismissed otherwise).
    void answer(int button) {
        // Searches from the newest: with alerts A and B both open, the first call answers B and
        // the second A.
        for (auto it = alerts.rbegin(); it != alerts.rend(); ++it) {
            if (!it->isAnswered) {
                it->isAnswered = true;
                // The callback is moved out before it runs because it may show another alert, and
                // growing the vector can invalidate the iterator; nothing touches it afterwards.
                if (auto answered = std::exchange(it->answered, {})) {
                    answered(button);
                }
                return;
            }
        }
        throw std::logic_error("no alert is waiting for an answer");
    }

    // The newest alert, answered or not; at least one must have been recorded.
    const AlertRequest& lastAlert() const { return alerts.back().request; }
    std::size_t openAlerts() const {
        std::size_t count = 0;
        for (const auto& alert : alerts) {
            count += alert.isAnswered ? 0 : 1;
        }
        return count;
    }

    std::vector<ShownAlert> alerts;
    std::vector<ShownPanel> panels;

  private:
    Trace& trace_;
};

}  // namespace orvex::testing
