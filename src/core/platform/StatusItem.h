#pragma once

#include "core/platform/StatusItemContent.h"

namespace orvex {

// The application's icon in the desktop's tray. Desktops without a tray show nothing, and
// that is no failure: the application's own menu has the same commands. A click in its menu
// comes back to the application as the entry's id.
class StatusItem {
  public:
    virtual ~StatusItem() = default;

    // Shows `content` instead of what was shown, now if a tray is there, else as soon as one
    // appears.
    virtual void show(const StatusItemContent& content) = 0;
    // Whether a tray shows the icon now.
    virtual bool isShown() const = 0;
};

}  // namespace orvex
