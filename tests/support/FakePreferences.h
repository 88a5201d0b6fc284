/*
 * Stores preferences in one map under a joined name of domain and key. The application's writes go
 * through setValue() and are logged, while a test seeds values with set(), which leaves the log
 * alone.
 */
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/config/Preferences.h"

namespace orvex::testing {

// Preferences in memory, with a record of every write.
class FakePreferences final : public Preferences {
  public:
    struct Write {
        std::string domain;
        std::string key;
        std::optional<PropertyList> value;
    };

    std::optional<PropertyList> value(std::string_view domain, std::string_view key) override {
        const auto found = values.find(name(domain, key));
        return found == values.end() ? std::nullopt : std::optional(found->second);
    }
    void setValue(std::string_view domain, std::string_view key,
                  std::optional<PropertyList> value) override {
        // Logged before it is applied, so removing a key that was never stored still counts as a
        // write, with an empty value.
        writes.push_back({std::string(domain), std::string(key), value});
        if (value) {
            values.insert_or_assign(name(domain, key), *value);
        } else {
            values.erase(name(domain, key));
        }
    }

    void set(std::string_view domain, std::string_view key, PropertyList value) {
        values.insert_or_assign(name(domain, key), std::move(value));
    }

    std::map<std::string, PropertyList> values;
    std::vector<Write> writes;

  private:
    // For example, "com.quorlan.orvex" and "OrvexFullScreen" give
    // "com.quorlan.orvex/OrvexFullScreen"; tests that look into values directly need this form.
    static std::string name(std::string_view domain, std::string_view key) {
        return std::string(domain) + "/" + std::string(key);
    }
};

}  // namespace orvex::testing
