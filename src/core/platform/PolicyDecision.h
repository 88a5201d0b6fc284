#pragma once

namespace orvex {

// The answer to a navigation action or response; the raw values are the platform's.
enum class PolicyDecision : int {
    cancel = 0,
    allow = 1,
};

}  // namespace orvex
