/*
 * Finds executables through the exe links in /proc; readlink adds no terminating null, so both
 * functions build their text from the returned length.
 */
#include "platform/linux/posix/ProcessPaths.h"

#include <unistd.h>

#include <string_view>
#include <vector>

#include "core/runtime/Error.h"
#include "core/runtime/Utf8.h"

namespace orvex {

std::filesystem::path currentExecutablePath() {
    // readlink reports truncation only by filling the whole buffer, so grow until it fits.
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length <= 0) {
            throw orvexError(6, "The Orvex executable path could not be located.");
        }
        // A length equal to the buffer's size may be a cut-off path, so a result of 4096 bytes is
        // read again with 8192.
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<std::string> processExecutablePath(std::int32_t pid) {
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char buffer[4096] = {};
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (length <= 0) {
        return std::nullopt;
    }
    const std::string_view reported(buffer, static_cast<std::size_t>(length));
    // Text from an embedded null on is dropped; without one, find gives npos and substr keeps
    // everything.
    return utf8WithReplacement(reported.substr(0, reported.find('\0')));
}

}  // namespace orvex
