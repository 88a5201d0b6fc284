/*
 * Reads the end of a log file and splits text into its last lines. The first function returns an
 * owned string that starts at a line boundary if it was cut, and the second returns views into
 * whatever text it is given.
 */
#include "core/config/LogTail.h"

#include <cerrno>
#include <fstream>

#include "core/runtime/Error.h"

namespace orvex {

std::string fileTail(const std::filesystem::path& file, std::size_t bytes) {
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    if (error) {
        throw posixError(error.value());
    }
    if (!std::filesystem::is_regular_file(status)) {
        throw Error(std::string(domains::posix), EINVAL, "not a regular file");
    }
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) {
        throw posixError(errno != 0 ? errno : EIO);
    }
    // The stream was opened at its end, so the position is the file size.
    const auto size = static_cast<std::size_t>(static_cast<std::streamoff>(in.tellg()));
    // One byte more than asked: whether it is a line feed tells a cut line from a whole one.
    const std::size_t start = size > bytes ? size - bytes - 1 : 0;
    std::string text(size - start, '\0');
    in.seekg(static_cast<std::streamoff>(start));
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // The file may have shrunk meanwhile: keep what was read.
    text.resize(static_cast<std::size_t>(in.gcount()));
    // With 100 bytes and 10 asked for, reading starts at offset 89. If that byte is a line feed,
    // only it is removed and the 10 bytes remain; otherwise everything through the first line feed
    // goes, and without one nothing is left.
    if (start > 0) {
        const auto newline = text.find('\n');
        text.erase(0, newline == std::string::npos ? text.size() : newline + 1);
    }
    return text;
}

// The views point into the caller's text, which must outlive them. "a\nb\n" with a count of 1
// gives "b", and an empty text or a lone line feed gives no lines.
std::vector<std::string_view> lastLines(std::string_view text, std::size_t count) {
    if (text.ends_with('\n')) {
        text.remove_suffix(1);
    }
    std::vector<std::string_view> lines;
    if (text.empty()) {
        return lines;
    }
    for (;;) {
        const auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    if (lines.size() > count) {
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
    }
    return lines;
}

}  // namespace orvex
