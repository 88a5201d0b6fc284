/*
 * Turns a UrlError into an Error of the url domain.
 */
#include "core/platform/HttpClient.h"

namespace orvex {

Error urlError(UrlError code, std::string message) {
    return Error(std::string(domains::url), static_cast<int>(code), std::move(message));
}

}  // namespace orvex
