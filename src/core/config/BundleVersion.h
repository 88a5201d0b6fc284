#pragma once

#include <filesystem>
#include <string>

namespace orvex {

// The version a bundle declares in its Info.plist.
struct BundleVersion {
    // CFBundleShortVersionString ("1.0.0"); empty when absent.
    std::string shortVersion;
    // CFBundleVersion, the build ("1"); empty when absent.
    std::string build;

    // Reads <bundle>/Contents/Info.plist. Throws the file's read or parse Error.
    static BundleVersion read(const std::filesystem::path& bundle);

    // "1.0.0 (1)"; the build alone is left out when it repeats the version, and "unknown"
    // stands for a bundle that declares neither.
    std::string text() const;

    friend bool operator==(const BundleVersion&, const BundleVersion&) = default;
};

}  // namespace orvex
