#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

// The last `bytes` of a regular file, without the partial line a cut through the middle of
// a line leaves at the start, so that a huge log costs no more than a small one. The bytes
// are as the file holds them. Throws the POSIX Error when the file cannot be read, and an
// Error when it is not a regular file (a pipe would never end).
std::string fileTail(const std::filesystem::path& file, std::size_t bytes);

// The last `count` lines of `text` (a final line without "\n" counts; a final "\n" ends the
// last line rather than starting an empty one).
std::vector<std::string_view> lastLines(std::string_view text, std::size_t count);

}  // namespace orvex
