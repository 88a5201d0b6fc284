#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

#include "core/runtime/EventLoop.h"

namespace orvex {

// When the page's web process ended lately: one that ends too often is not started again by
// itself, so a page that crashes its process does not keep the machine busy.
class WebProcessEnds {
  public:
    static constexpr std::size_t endsBeforeGivingUp = 3;
    static constexpr auto window = std::chrono::seconds(60);

    // The process ended at `now`; ends older than the window are forgotten.
    void record(Duration now) {
        std::erase_if(ends_, [&](Duration at) { return now - at >= window; });
        ends_.push_back(now);
    }
    // Whether it ended endsBeforeGivingUp times within the window.
    bool endedTooOften() const { return ends_.size() >= endsBeforeGivingUp; }
    // Counts anew, after giving up.
    void forget() { ends_.clear(); }

  private:
    std::vector<Duration> ends_;
};

}  // namespace orvex
