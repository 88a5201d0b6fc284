#pragma once

#include <boost/url/url.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace orvex {

// The checks every address from the page or the service passes before it is shown or
// opened. Components are compared exactly as written (case-sensitive, not normalised): the
// local origin is the loopback address with an explicit port, and nothing else is local.

// An absolute URL or a relative reference, by RFC 3986; nothing when the text is not one.
// Stricter than the parser alone: a path right after an authority must begin with "/", so
// "http://127.0.0.1.example.com/" is never read as host 127.0.0.1 with the path ".example.com/".
std::optional<boost::urls::url> parseURL(std::string_view text);

// Same scheme, host and port as `origin` (each absent equals absent only).
bool isLocal(std::string_view url, std::string_view origin);

// `candidate` when it is an https address on `webOrigin`, or an http address on it whose host
// is a loopback name, with a host and no user or password; otherwise nothing.
std::optional<std::string> validWebDestination(std::string_view candidate,
                                               std::string_view webOrigin);

// Whether the desktop may be handed `url`: an absolute http, https or mailto address (the
// scheme in any case). Anything else (files, other programs' custom schemes) stays refused.
bool opensOnDesktop(std::string_view url);

// The absolute URL of `path` on `origin` when it names the root page ("/", with any query and
// fragment); otherwise nothing.
std::optional<std::string> localDestination(std::string_view path, std::string_view origin);

}  // namespace orvex
