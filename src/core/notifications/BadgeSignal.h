#pragma once

#include <chrono>
#include <optional>

#include "core/runtime/EventLoop.h"

namespace orvex {

// When the launcher badge is sent. The desktop keeps the last count it was given, so a count
// is sent when it differs from the last one sent, and the same count again only after
// resendInterval: a dock or panel started meanwhile has heard nothing yet, and hears it then.
class BadgeSignal {
  public:
    static constexpr Duration resendInterval = std::chrono::seconds(30);

    // Whether `count` (nothing: no badge), read at `now`, is to be sent; when it is, it
    // counts as sent at `now`.
    bool shouldSend(std::optional<long long> count, Duration now) {
        if (sent_ && count == last_ && now - sentAt_ < resendInterval) {
            return false;
        }
        sent_ = true;
        last_ = count;
        sentAt_ = now;
        return true;
    }

  private:
    bool sent_ = false;
    std::optional<long long> last_;
    Duration sentAt_{};
};

}  // namespace orvex
