/*
 * Helpers for tests that need property lists, bundle directories or environment variables on the
 * real system. The functions build on each other: makeBundle() writes its two files through
 * writePlist(), which serializes the list and hands the bytes to writeFile().
 */
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/config/PropertyList.h"
#include "support/FakePreferences.h"
#include "support/TemporaryDirectory.h"

namespace orvex::testing {

inline void writeFile(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file can be read back at once. Binary mode keeps the bytes of a binary property list
    // unchanged.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline void writePlist(const std::filesystem::path& path, const PropertyList& list,
                       PropertyList::Format format = PropertyList::Format::xml) {
    writeFile(path, list.serialize(format));
}

inline std::string readFile(const std::filesystem::path& path) {
    return readWholeFile(path);
}

inline PropertyList agentDefinition(const std::map<std::string, std::string>& environment,
                                    const std::string& label = "com.quorlan.orvex.service") {
    return PropertyList::Dictionary{
        {"Label", label},
        {"EnvironmentVariables", PropertyList::fromStrings(environment)},
        {"BundleProgram", "Contents/Helpers/orvex-service"},
        {"KeepAlive", true},
    };
}

inline std::filesystem::path agentDefinitionPath(const std::filesystem::path& bundle) {
    return bundle / "Contents/Library/LaunchAgents/com.quorlan.orvex.service.plist";
}

// A bundle directory with an Info.plist and the given agent definition.
inline std::filesystem::path makeBundle(const std::filesystem::path& bundle,
                                        const PropertyList& definition,
                                        const std::string& version = "42") {
    // No CFBundleShortVersionString is written, so the default bundle has a build of "42" and no
    // version.
    writePlist(bundle / "Contents/Info.plist",
               PropertyList::Dictionary{{"CFBundleIdentifier", "com.quorlan.orvex"},
                                        {"CFBundleVersion", version}});
    writePlist(agentDefinitionPath(bundle), definition);
    return bundle;
}

// Sets an environment variable for the lifetime of the object, then restores it.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            // The value is copied before setenv runs, since the pointer from getenv may not
            // survive a change to the environment.
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    // A copy would restore the variable a second time, possibly over a newer value.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    ~ScopedVariable() {
        // An empty optional means that the variable did not exist, so it is removed again; one
        // that existed with an empty value is set back to empty.
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    // The pointer is kept without a copy, so the name must outlive the object, as a string literal
    // does.
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace orvex::testing
