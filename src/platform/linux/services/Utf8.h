#pragma once

#include <string>
#include <string_view>

namespace orvex {

// `bytes` as valid UTF-8: every maximal ill-formed subsequence becomes U+FFFD.
std::string utf8WithReplacement(std::string_view bytes);

}  // namespace orvex
