#pragma once

#include <string_view>

namespace orvex {

// The keys the window keeps among the application's own settings, in the preferences domain
// that ServiceConfiguration names. The parts that read or write them share these names with
// the application.
struct ApplicationDefaults {
    static constexpr std::string_view fullScreenKey = "OrvexFullScreen";
    static constexpr std::string_view mainWindowFrameName = "OrvexMainWindow";
};

}  // namespace orvex
