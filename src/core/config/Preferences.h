#pragma once

#include <optional>
#include <string_view>

#include "core/config/PropertyList.h"

namespace orvex {

// The per-user persistent key-value store, keyed by domain, that the application and the
// launcher share. Values are property lists: dictionaries of strings, booleans, strings.
class Preferences {
  public:
    virtual ~Preferences() = default;

    // The stored value, or nothing when the key is absent or the domain cannot be read.
    virtual std::optional<PropertyList> value(std::string_view domain, std::string_view key) = 0;
    // Stores the value, or removes the key when given nothing. Other keys of the domain,
    // including those written meanwhile by another process, are kept. Throws Error.
    virtual void setValue(std::string_view domain, std::string_view key,
                          std::optional<PropertyList> value) = 0;

    // Convenience readers: nothing when the key is absent or holds another type.
    std::optional<bool> boolValue(std::string_view domain, std::string_view key) {
        return typed<bool>(domain, key);
    }
    std::optional<std::string> stringValue(std::string_view domain, std::string_view key) {
        return typed<std::string>(domain, key);
    }

  private:
    template <typename T>
    std::optional<T> typed(std::string_view domain, std::string_view key) {
        auto stored = value(domain, key);
        if (const T* typedValue = stored ? stored->as<T>() : nullptr) {
            return *typedValue;
        }
        return std::nullopt;
    }
};

}  // namespace orvex
