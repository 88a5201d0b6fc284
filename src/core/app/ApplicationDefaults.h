#pragma once

#include <string_view>

namespace orvex {

// The user-defaults domain of the application's own settings, and the keys the window keeps
// there. The parts that read or write them share these names with the application.
struct ApplicationDefaults {
    static constexpr std::string_view domain = "com.quorlan.orvex";
    static constexpr std::string_view fullScreenKey = "OrvexFullScreen";
    static constexpr std::string_view mainWindowFrameName = "OrvexMainWindow";
};

}  // namespace orvex
