/*
 * Builds Errors, composing the full description once at construction so that what() can hand out a
 * pointer without allocating or throwing.
 */
#include "core/runtime/Error.h"

#include <cerrno>
#include <system_error>
#include <utility>

namespace orvex {

Error::Error(std::string domain, std::int64_t code, std::string message)
    : domain_(std::move(domain)), code_(code), message_(std::move(message)) {
    // Reads the members, because the parameters have already been moved from.
    description_ = message_ + " (" + domain_ + " error " + std::to_string(code_) + ")";
}

Error orvexError(std::int64_t code, std::string message) {
    return Error(std::string(domains::orvex), code, std::move(message));
}

Error posixError(int errnum) {
    // A number that names no error is reported as an input/output error.
    std::string text = errnum > 0 ? std::generic_category().message(errnum) : std::string();
    // Zero and negative numbers arrive here with empty text.
    if (text.empty() || text.starts_with("Unknown error")) {
        // Replaces the number too, so code and text agree.
        errnum = EIO;
        text = std::generic_category().message(EIO);
    }
    return Error(std::string(domains::posix), errnum, std::move(text));
}

}  // namespace orvex
