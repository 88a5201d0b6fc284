#pragma once

#include <vector>

#include "core/platform/StatusItem.h"

namespace orvex::testing {

// A tray that records what it was given; `shownByTray` says whether a tray is there.
class FakeStatusItem final : public StatusItem {
  public:
    void show(const StatusItemContent& content) override { shown.push_back(content); }
    bool isShown() const override { return shownByTray; }

    bool shownByTray = true;
    std::vector<StatusItemContent> shown;
};

}  // namespace orvex::testing
