#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/platform/PortHolder.h"

namespace orvex {

// The Orvex.app bundle a process runs from: the innermost "Orvex.app" directory above its
// executable or above any absolute path among its arguments, in that order. Read from the
// paths alone: a development bundle's runtime is a symbolic link out of the bundle, so the
// executable shows the system's runtime and only the command line shows the bundle.
std::optional<std::filesystem::path> orvexBundleOf(const PortHolder::Process& process);

// Names the holder of the service port for a person, e.g. "python3 (pid 55)",
// "node (pid 4242), another copy of Orvex's service at /opt/Other/Orvex.app", or
// "another program" when its process cannot be seen. `ownBundle` is this application's.
std::string portHolderDescription(const PortHolder& holder, const std::filesystem::path& ownBundle);

}  // namespace orvex
