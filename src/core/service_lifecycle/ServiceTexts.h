#pragma once

#include <string_view>

namespace orvex::serviceTexts {

// What the user reads when the service cannot start. The approval texts name the place where
// a Linux desktop allows the background service: its systemd user unit, which the user can
// turn off by masking it.
inline constexpr std::string_view errorTitle = "Orvex could not start";
inline constexpr std::string_view retry = "Retry";
inline constexpr std::string_view quit = "Quit";

inline constexpr std::string_view approvalTitle = "Allow Orvex to run in the background";
inline constexpr std::string_view approvalMessage =
    "Enable the Orvex background service in your session's services (it is turned off with "
    "\"systemctl --user mask\"; \"systemctl --user unmask com.quorlan.orvex.service.service\" "
    "turns it back on). Its background service keeps your Orvex available when this window is "
    "closed. Return here and choose Retry after enabling it.";
inline constexpr std::string_view openSettings = "Open Settings";
inline constexpr std::string_view cancel = "Cancel";
inline constexpr std::string_view enableThenRetry =
    "Enable the Orvex background service, then retry.";
inline constexpr std::string_view previousServiceRestored =
    "The previous service was restored. Retry Orvex to request background approval again.";

}  // namespace orvex::serviceTexts
