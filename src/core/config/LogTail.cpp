#include "core/config/LogTail.h"

#include <algorithm>
#include <fstream>

namespace orvex {

namespace {

constexpr std::streamoff maximumRead = 64 * 1024;

}  // namespace

std::string lastLines(const std::filesystem::path& file, std::size_t count) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in || count == 0) {
        return {};
    }
    const std::streamoff size = in.tellg();
    const std::streamoff start = std::max<std::streamoff>(0, size - maximumRead);
    std::string text(static_cast<std::size_t>(size - start), '\0');
    in.seekg(start);
    if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
        return {};
    }
    if (start > 0) {
        // The first line read is only the end of a longer one.
        const auto firstBreak = text.find('\n');
        text.erase(0, firstBreak == std::string::npos ? text.size() : firstBreak + 1);
    }
    if (!text.empty() && text.back() != '\n') {
        text += '\n';
    }
    // Walk back line by line; text[begin - 1] is always the line feed ending a line.
    std::size_t begin = text.size();
    for (std::size_t lines = 0; lines < count && begin > 0; ++lines) {
        const auto previous = begin >= 2 ? text.rfind('\n', begin - 2) : std::string::npos;
        begin = previous == std::string::npos ? 0 : previous + 1;
    }
    return text.substr(begin);
}

}  // namespace orvex
