#pragma once

#include <string>
#include <vector>

namespace orvex::testing {

// One ordered record of what the fakes were asked to do, shared between them, so a test can
// check the order of calls across ports ("launchctl print gui/0/...", "service.register").
struct Trace {
    std::vector<std::string> events;

    void add(std::string event) { events.push_back(std::move(event)); }
    void clear() { events.clear(); }
};

}  // namespace orvex::testing
