#pragma once

#include <string>
#include <string_view>

namespace orvex {

// Text from outside (tool output, process paths, property lists) is repaired by one rule:
// every maximal ill-formed subsequence becomes U+FFFD, as the Unicode standard recommends.
std::string utf8WithReplacement(std::string_view bytes);

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view bytes);

}  // namespace orvex
