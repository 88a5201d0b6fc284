#pragma once

#include <string>

namespace orvex {

// A response the web view received, before it shows it.
struct NavigationResponse {
    std::string url;
    bool isForMainFrame = true;
};

}  // namespace orvex
