#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvex {

// The version a bundle declares in its Info.plist: the one reader of it, for the version
// Orvex reports, the version a unit records of its bundle and the classification's comparison.
struct BundleVersion {
    // CFBundleShortVersionString ("1.0.0"); empty when absent.
    std::string shortVersion;
    // CFBundleVersion, the build ("1"); empty when absent.
    std::string build;

    // Reads <bundle>/Contents/Info.plist. Throws the file's read or parse Error.
    static BundleVersion read(const std::filesystem::path& bundle);
    // CFBundleVersion as declared: nothing when the Info.plist cannot be read or parsed, or
    // declares none as a string (an empty string is declared).
    static std::optional<std::string> buildOf(const std::filesystem::path& bundle);

    // "1.0.0 (1)"; the build alone is left out when it repeats the version, and "unknown"
    // stands for a bundle that declares neither.
    std::string text() const;

    friend bool operator==(const BundleVersion&, const BundleVersion&) = default;
};

}  // namespace orvex
