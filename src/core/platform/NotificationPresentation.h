#pragma once

namespace orvex {

// How a notification that arrives while the application is frontmost is shown.
enum class NotificationPresentation {
    banner,
    bannerAndSound,
};

}  // namespace orvex
