// The address checks, against a second, independent URL parser (GLib's): an address accepted
// as local, as a web destination or as a local page has, read by GLib, the scheme, host and
// port it was accepted for; a settings link puts only a valid section into the page's script.
//
// Input: a first line holding the web origin the alerts name, then the candidate address.

#include <glib.h>

#include "FuzzCheck.h"
#include "core/shared/UrlPredicates.h"
#include "core/web/OpenedURLs.h"

using namespace orvex;
using fuzz::check;

namespace {

constexpr std::string_view localOrigin = "http://127.0.0.1:4790/";

struct Parts {
    std::string scheme;
    std::string host;
    int port = -1;
    std::string path;
    bool hasUser = false;
};

std::optional<Parts> glibParts(const std::string& address) {
    GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (uri == nullptr) {
        return std::nullopt;
    }
    Parts parts;
    parts.scheme = g_uri_get_scheme(uri);
    parts.host = g_uri_get_host(uri) != nullptr ? g_uri_get_host(uri) : "";
    parts.port = g_uri_get_port(uri);
    parts.path = g_uri_get_path(uri);
    parts.hasUser = g_uri_get_userinfo(uri) != nullptr;
    g_uri_unref(uri);
    return parts;
}

// User and password are no part of an origin: an address that carries them is still local.
bool sameOrigin(const std::optional<Parts>& a, const std::optional<Parts>& b) {
    return a && b && a->scheme == b->scheme && a->host == b->host && a->port == b->port;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::FirstLine input(fuzz::text(data, size));
    const std::string webOrigin(input.line);
    const std::string candidate(input.rest);
    if (!g_utf8_validate(candidate.data(), static_cast<gssize>(candidate.size()), nullptr) ||
        candidate.find('\0') != std::string::npos) {
        return 0;  // Addresses reach the core as text from the engine or the service's JSON.
    }

    const auto local = glibParts(std::string(localOrigin));
    if (isLocal(candidate, localOrigin)) {
        check(sameOrigin(glibParts(candidate), local), "a local address is local to GLib too");
    }
    if (const auto page = localDestination(candidate, localOrigin)) {
        const auto parts = glibParts(*page);
        check(sameOrigin(parts, local) && !parts->hasUser && parts->path == "/",
              "a local page is the root page");
    }
    if (const auto destination = validWebDestination(candidate, webOrigin)) {
        const auto parts = glibParts(*destination);
        check(parts && (parts->scheme == "https" || parts->scheme == "http") && !parts->hasUser,
              "a web destination is a plain web address to GLib too");
        const auto origin = glibParts(webOrigin);
        check(origin && origin->host == parts->host, "a web destination lies on the web origin");
    }
    const auto decision = OpenedURLs::decide({candidate});
    if (decision.script) {
        const auto section = OpenedURLs::settingsSection(candidate);
        check(section && OpenedURLs::isValidSection(*section) &&
                  *decision.script == OpenedURLs::openSettingsScript(*section),
              "a settings link puts only a valid section into the script");
    }
    return 0;
}
