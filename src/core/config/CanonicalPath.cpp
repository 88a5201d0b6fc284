/*
 * Brings paths into one comparable form, falling back to the best form reached so far when the
 * file system reports an error.
 */
#include "core/config/CanonicalPath.h"

#include <system_error>

namespace orvex {

namespace {

// "/a/b/" has an empty file name, so its parent "/a/b" is taken. The root "/" has no relative
// part, which ends the loop before it is touched.
std::filesystem::path withoutTrailingSeparator(std::filesystem::path path) {
    while (!path.has_filename() && path.has_relative_path()) {
        path = path.parent_path();
    }
    return path;
}

}  // namespace

std::filesystem::path canonicalPath(const std::filesystem::path& path) {
    std::error_code error;
    auto standardised = std::filesystem::absolute(path, error);
    if (error) {
        standardised = path;
    }
    standardised = withoutTrailingSeparator(standardised.lexically_normal());
    auto resolved = std::filesystem::weakly_canonical(standardised, error);
    if (error) {
        return standardised;
    }
    return withoutTrailingSeparator(resolved.lexically_normal());
}

}  // namespace orvex
