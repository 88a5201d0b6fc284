#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace orvex {

// The last `count` lines of a log file, each ending in a line feed, read from at most the
// file's last 64 KiB so that a huge log costs no more than a small one. Empty when the file
// is missing or unreadable. Invalid UTF-8 is kept as it is; the caller shows it as text.
std::string lastLines(const std::filesystem::path& file, std::size_t count);

}  // namespace orvex
