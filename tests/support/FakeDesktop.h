/*
 * Records what the application asks of the desktop instead of doing it. An acting call first adds
 * a line to the shared Trace, which gives its order among the calls of other fakes, and then
 * stores its argument or raises a counter here. Tests read those fields afterwards;
 * titlebarDoubleClickAction() goes the other way and returns what the test set.
 */
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/Desktop.h"
#include "support/Trace.h"

namespace orvex::testing {

class FakeDesktop final : public Desktop {
  public:
    explicit FakeDesktop(Trace& trace) : trace_(trace) {}

    void openURL(const std::string& url) override {
        trace_.add("desktop.openURL " + url);
        openedURLs.push_back(url);
    }
    void openNotificationSettings() override {
        trace_.add("desktop.openNotificationSettings");
        ++notificationSettingsOpened;
    }
    void setBadgeCount(std::optional<long long> count) override {
        // A removal is recorded too: a count of 3 and then nothing traces "desktop.badge 3" and
        // "desktop.badge none" and leaves two entries, the last one empty.
        trace_.add(count ? "desktop.badge " + std::to_string(*count) : "desktop.badge none");
        badges.push_back(count);
    }
    std::optional<std::string> titlebarDoubleClickAction() const override {
        return doubleClickAction;
    }
    void terminate() override {
        trace_.add("desktop.terminate");
        ++terminateCalls;
    }
    void relaunch(std::vector<std::string> addresses) override {
        trace_.add("desktop.relaunch");
        relaunches.push_back(std::move(addresses));
    }

    // The badge as it stands: nothing when never set or removed.
    std::optional<long long> badge() const { return badges.empty() ? std::nullopt : badges.back(); }

    std::vector<std::string> openedURLs;
    std::vector<std::optional<long long>> badges;
    std::optional<std::string> doubleClickAction;
    int notificationSettingsOpened = 0;
    int terminateCalls = 0;
    std::vector<std::vector<std::string>> relaunches;

  private:
    Trace& trace_;
};

}  // namespace orvex::testing
