#include "core/runtime/Error.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace orvex {

Error::Error(std::string domain, std::int64_t code, std::string message)
    : domain_(std::move(domain)), code_(code), message_(std::move(message)) {
    description_ = message_ + " (" + domain_ + " error " + std::to_string(code_) + ")";
}

Error orvexError(std::int64_t code, std::string message) {
    return Error(std::string(domains::orvex), code, std::move(message));
}

Error posixError(int errnum) {
    // strerrordesc_np returns null for numbers that name no error (glibc 2.32 and later).
    const char* text = errnum > 0 ? strerrordesc_np(errnum) : nullptr;
    if (text == nullptr) {
        errnum = EIO;
        text = strerrordesc_np(EIO);
    }
    return Error(std::string(domains::posix), errnum, text);
}

}  // namespace orvex
