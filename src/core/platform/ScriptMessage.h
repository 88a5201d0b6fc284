#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace orvex {

// A message the page posted to one of the script channels, with the frame that sent it.
struct ScriptMessage {
    std::string channel;
    nlohmann::json body;
    bool isMainFrame = false;
    // The sending frame's address; empty when the frame has none.
    std::string frameURL;
};

}  // namespace orvex
