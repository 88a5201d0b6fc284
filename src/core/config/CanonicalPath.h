#pragma once

#include <filesystem>

namespace orvex {

// The path made absolute, with "." and ".." removed and then symbolic links resolved as far
// as the path exists, without a trailing separator. Two paths name the same file when their
// canonical forms are equal.
std::filesystem::path canonicalPath(const std::filesystem::path& path);

}  // namespace orvex
