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
#include "core/platform/Preferences.h"

namespace orvex::testing {

// A fresh directory, removed with everything in it at the end of the test.
class TemporaryDirectory {
  public:
    TemporaryDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvex-test-XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    ~TemporaryDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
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
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// Preferences in memory, keeping a record of every write.
class MemoryPreferences final : public Preferences {
  public:
    struct Write {
        std::string domain;
        std::string key;
        std::optional<PropertyList> value;
    };

    std::optional<PropertyList> value(std::string_view domain, std::string_view key) override {
        const auto found = values.find(std::string(domain) + "/" + std::string(key));
        return found == values.end() ? std::nullopt : std::optional(found->second);
    }
    void setValue(std::string_view domain, std::string_view key,
                  std::optional<PropertyList> value) override {
        writes.push_back({std::string(domain), std::string(key), value});
        const auto name = std::string(domain) + "/" + std::string(key);
        if (value) {
            values.insert_or_assign(name, *value);
        } else {
            values.erase(name);
        }
    }

    std::map<std::string, PropertyList> values;
    std::vector<Write> writes;
};

}  // namespace orvex::testing
