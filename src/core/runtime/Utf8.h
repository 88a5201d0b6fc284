#pragma once

#include <string>
#include <string_view>

namespace orvex {

// Text from outside (tool output, process paths, service answers, notification texts) is
// repaired by one rule: every maximal ill-formed subsequence becomes U+FFFD, as the Unicode
// standard recommends, and so does every NUL, which would end the text early wherever it is
// passed on as a C or D-Bus string. The result is well-formed UTF-8 without NUL.
std::string utf8WithReplacement(std::string_view bytes);

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF);
// NUL is well-formed.
bool isValidUtf8(std::string_view bytes);

}  // namespace orvex
