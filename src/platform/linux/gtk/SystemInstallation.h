#pragma once

#include <filesystem>

namespace orvex {

// Whether a bundle was installed into the system (it resolves to a place under /usr): what
// installed it there installs the desktop entry and icon system-wide too, and a copy in the
// user's own data directory would shadow those and outlive a removal of the package.
bool installedBySystem(const std::filesystem::path& bundle);

}  // namespace orvex
