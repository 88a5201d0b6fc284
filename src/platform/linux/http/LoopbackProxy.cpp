/*
 * Adds the loopback names that a no_proxy list lacks and writes the result to both spellings of
 * the variable.
 */
#include "platform/linux/http/LoopbackProxy.h"

#include <glib.h>

#include <algorithm>
#include <vector>

namespace orvex {

namespace {

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::string withLoopbackExceptions(std::string_view exceptions) {
    std::vector<std::string_view> entries;
    for (std::size_t start = 0; start <= exceptions.size();) {
        // The minimum turns "not found" into the end of the text; start then passes the size and
        // the loop ends.
        const auto end = std::min(exceptions.find(',', start), exceptions.size());
        if (const auto entry = trimmed(exceptions.substr(start, end - start)); !entry.empty()) {
            entries.push_back(entry);
        }
        start = end + 1;
    }
    std::string result(trimmed(exceptions));
    for (const std::string_view loopback : {"localhost", "127.0.0.1", "::1"}) {
        const bool excepted = std::ranges::any_of(
            entries, [&](std::string_view entry) { return entry == "*" || entry == loopback; });
        if (!excepted) {
            result += result.empty() || result.back() == ',' ? "" : ",";
            result += loopback;
        }
    }
    return result;
}

void exceptLoopbackFromProxies() {
    const char* current = g_getenv("no_proxy");
    // The upper-case variable counts only when the lower-case one is unset; an empty no_proxy
    // still wins.
    if (current == nullptr) {
        current = g_getenv("NO_PROXY");
    }
    const std::string exceptions = withLoopbackExceptions(current != nullptr ? current : "");
    g_setenv("no_proxy", exceptions.c_str(), TRUE);
    g_setenv("NO_PROXY", exceptions.c_str(), TRUE);
}

}  // namespace orvex
