#include "core/service_lifecycle/PortHolderDescription.h"

#include <system_error>

namespace orvex {
namespace {

constexpr std::string_view bundleName = "Orvex.app";

// The innermost Orvex.app directory strictly above `path`, which must be absolute.
std::optional<std::filesystem::path> bundleAbove(const std::filesystem::path& path) {
    if (!path.is_absolute()) {
        return std::nullopt;
    }
    const auto normal = path.lexically_normal();
    std::optional<std::filesystem::path> found;
    std::filesystem::path prefix;
    for (const auto& part : normal) {
        prefix /= part;
        if (part.native() == bundleName && prefix != normal) {
            found = prefix;
        }
    }
    return found;
}

// The path with links resolved as far as it exists, without "." , ".." or a trailing "/".
std::filesystem::path comparable(const std::filesystem::path& path) {
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(path, error);
    if (error) {
        resolved = path.lexically_normal();
    }
    if (!resolved.has_filename() && resolved.has_relative_path()) {
        resolved = resolved.parent_path();
    }
    return resolved;
}

}  // namespace

std::optional<std::filesystem::path> orvexBundleOf(const PortHolder::Process& process) {
    if (auto bundle = bundleAbove(process.executable)) {
        return bundle;
    }
    for (const auto& argument : process.arguments) {
        if (auto bundle = bundleAbove(argument)) {
            return bundle;
        }
    }
    return std::nullopt;
}

std::string portHolderDescription(const PortHolder& holder,
                                  const std::filesystem::path& ownBundle) {
    if (!holder.process) {
        return "another program";
    }
    const auto& process = *holder.process;
    std::string name = process.name;
    if (name.empty()) {
        name = process.executable.filename().string();
    }
    if (name.empty()) {
        name = "a program";
    }
    std::string text = name + " (pid " + std::to_string(process.pid) + ")";
    const auto bundle = orvexBundleOf(process);
    if (!bundle) {
        return text;
    }
    // This application's own bundle is named as such, not as another copy: the port wait
    // follows stopping our own service, so a process of our own bundle on the port is our
    // service that has not let go of it (or one started by hand from this bundle). Calling it
    // another copy would send the user looking for a second installation that does not exist.
    if (comparable(*bundle) == comparable(ownBundle)) {
        return text + ", Orvex's own service at " + bundle->string() + ", still running";
    }
    return text + ", another copy of Orvex's service at " + bundle->string();
}

}  // namespace orvex
