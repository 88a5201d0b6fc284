#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace orvex {

// The one failure type of the system. Orvex's own errors use the domain
// "com.quorlan.orvex"; errors of the platform (files, parsers, processes, URL loading,
// the service manager) keep their own domain and code and are passed on unchanged.
//
// A failing operation throws an Error; each sequence catches it at its one handling
// point. Coroutines carry it to whoever awaits them.
class Error : public std::exception {
  public:
    Error(std::string domain, std::int64_t code, std::string message);

    const std::string& domain() const noexcept { return domain_; }
    std::int64_t code() const noexcept { return code_; }
    // The user-readable message: what dialogs show.
    const std::string& message() const noexcept { return message_; }
    // Domain, code and message together: what log lines show.
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool is(std::string_view domain, std::int64_t code) const noexcept {
        return domain_ == domain && code_ == code;
    }

    friend bool operator==(const Error& a, const Error& b) noexcept {
        return a.domain_ == b.domain_ && a.code_ == b.code_ && a.message_ == b.message_;
    }

  private:
    std::string domain_;
    std::int64_t code_;
    std::string message_;
    std::string description_;
};

namespace domains {
inline constexpr std::string_view orvex = "com.quorlan.orvex";
// errno values, with the C library's text for them.
inline constexpr std::string_view posix = "posix";
// Property-list parsing.
inline constexpr std::string_view propertyList = "property-list";
// JSON parsing.
inline constexpr std::string_view json = "json";
// URL loading (see UrlError codes).
inline constexpr std::string_view url = "url";
}  // namespace domains

// An error of Orvex's own domain.
Error orvexError(std::int64_t code, std::string message);

// A POSIX error for an errno value; a value that is not a known error number becomes EIO.
Error posixError(int errnum);

}  // namespace orvex
