#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace orvex {

// The running program's executable as the system reports it (/proc/self/exe). Throws error 6.
std::filesystem::path currentExecutablePath();

// The executable of a running process (/proc/<pid>/exe), with bytes that are not UTF-8
// replaced, or nothing when it cannot be read.
std::optional<std::string> processExecutablePath(std::int32_t pid);

}  // namespace orvex
