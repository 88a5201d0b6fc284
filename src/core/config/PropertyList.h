#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvex {

// A property-list value as plain C++ data. Reads both the XML and the binary encodings;
// writes either. Parse failures are Errors of the property-list domain; failures to read a
// file keep their POSIX code.
class PropertyList {
  public:
    using Dictionary = std::map<std::string, PropertyList, std::less<>>;
    using Array = std::vector<PropertyList>;
    using Data = std::vector<std::uint8_t>;
    using Date = std::chrono::sys_time<std::chrono::microseconds>;
    using Value =
        std::variant<Dictionary, Array, std::string, std::int64_t, bool, double, Date, Data>;

    enum class Format { xml, binary };

    PropertyList() : value_(Dictionary{}) {}
    PropertyList(Dictionary value) : value_(std::move(value)) {}
    PropertyList(Array value) : value_(std::move(value)) {}
    PropertyList(std::string value) : value_(std::move(value)) {}
    PropertyList(const char* value) : value_(std::string(value)) {}
    PropertyList(std::int64_t value) : value_(value) {}
    PropertyList(int value) : value_(std::int64_t{value}) {}
    PropertyList(bool value) : value_(value) {}
    PropertyList(double value) : value_(value) {}
    PropertyList(Date value) : value_(value) {}
    PropertyList(Data value) : value_(std::move(value)) {}

    const Value& value() const noexcept { return value_; }

    // The value as one type, or null when it holds another.
    template <typename T>
    const T* as() const noexcept {
        return std::get_if<T>(&value_);
    }
    const Dictionary* dictionary() const noexcept { return as<Dictionary>(); }
    const std::string* string() const noexcept { return as<std::string>(); }

    // The entry of a dictionary, or null when this is no dictionary or has no such key.
    const PropertyList* find(std::string_view key) const;

    // A dictionary whose values are all strings, as a string map; nothing for any other value.
    std::optional<std::map<std::string, std::string>> stringDictionary() const;

    static PropertyList fromStrings(const std::map<std::string, std::string>& strings);

    // Either encoding, recognised from the data.
    static PropertyList parse(std::string_view data);
    // Reads the whole file, then parses it.
    static PropertyList readFile(const std::filesystem::path& path);

    // Throws an Error of the property-list domain for what the format cannot hold as it is:
    // a string or key with a NUL character, text that is not UTF-8 in the binary encoding,
    // a date outside the encodings' range.
    std::string serialize(Format format) const;

    friend bool operator==(const PropertyList&, const PropertyList&) = default;

  private:
    Value value_;
};

// Far more than any file read whole needs (property lists, unit files, the session token);
// a bound on what a wrong file can make a program hold.
inline constexpr std::size_t maximumWholeFileBytes = 16 << 20;

// The whole content of a regular file; a failure is the POSIX error of the failing call.
// What is not a regular file (a FIFO, a device) is refused before it is opened, with EISDIR
// for a folder and EINVAL otherwise, and a file larger than maximumWholeFileBytes with EFBIG.
std::string readWholeFile(const std::filesystem::path& path);

}  // namespace orvex
