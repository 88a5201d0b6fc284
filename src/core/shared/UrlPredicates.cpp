#include "core/shared/UrlPredicates.h"

#include <algorithm>
#include <array>
#include <boost/url.hpp>
#include <cstdint>

namespace orvex {
namespace {

namespace urls = boost::urls;

constexpr std::array<std::string_view, 3> loopbackHosts = {"127.0.0.1", "localhost", "::1"};

// The parts an origin comparison looks at, absent parts as nothing. A port that is written
// but empty counts as absent, as it means the scheme's default.
struct OriginParts {
    std::optional<std::string> scheme;
    std::optional<std::string> host;
    std::optional<std::uint32_t> port;

    friend bool operator==(const OriginParts&, const OriginParts&) = default;
};

// Nothing when the port does not fit a port number, so such a URL matches no origin.
std::optional<OriginParts> originParts(const urls::url_view& url) {
    OriginParts parts;
    if (url.has_scheme()) {
        parts.scheme = std::string(url.scheme());
    }
    if (url.has_authority()) {
        // Without the brackets of an IPv6 literal, still percent-encoded as written.
        parts.host = std::string(url.encoded_host_address());
    }
    if (url.has_port() && !url.port().empty()) {
        std::uint32_t port = 0;
        for (const char digit : url.port()) {
            port = port * 10 + static_cast<std::uint32_t>(digit - '0');
            if (port > 65535) {
                return std::nullopt;
            }
        }
        parts.port = port;
    }
    return parts;
}

bool sameOrigin(const urls::url_view& url, const urls::url_view& origin) {
    const auto a = originParts(url);
    const auto b = originParts(origin);
    return a && b && *a == *b;
}

}  // namespace

std::optional<urls::url> parseURL(std::string_view text) {
    auto parsed = urls::parse_uri_reference(text);
    if (!parsed) {
        return std::nullopt;
    }
    const urls::url_view& view = *parsed;
    // Boost.URL 1.81 ends an IPv4 or IP-literal host early and takes the rest as the path
    // (boostorg/url#755); RFC 3986 allows only an empty path or one starting with "/" here.
    if (view.has_authority() && !view.encoded_path().empty() &&
        !view.encoded_path().starts_with('/')) {
        return std::nullopt;
    }
    return urls::url(view);
}

bool isLocal(std::string_view url, std::string_view origin) {
    const auto parsedURL = parseURL(url);
    const auto parsedOrigin = parseURL(origin);
    return parsedURL && parsedOrigin && sameOrigin(*parsedURL, *parsedOrigin);
}

bool opensOnDesktop(std::string_view url) {
    const auto parsed = parseURL(url);
    if (!parsed || !parsed->has_scheme()) {
        return false;
    }
    std::string scheme(parsed->scheme());
    std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    if (scheme == "mailto") {
        return true;
    }
    return (scheme == "http" || scheme == "https") && parsed->has_authority() &&
           !parsed->encoded_host().empty();
}

std::optional<std::string> validWebDestination(std::string_view candidate,
                                               std::string_view webOrigin) {
    const auto url = parseURL(candidate);
    const auto origin = parseURL(webOrigin);
    if (!url || !origin) {
        return std::nullopt;
    }
    if (!url->has_authority() || url->encoded_host().empty()) {
        return std::nullopt;
    }
    // "https://@host/" carries an empty user name: present all the same.
    if (url->has_userinfo()) {
        return std::nullopt;
    }
    if (!sameOrigin(*url, *origin)) {
        return std::nullopt;
    }
    if (url->has_scheme() && url->scheme() == "https") {
        return std::string(url->buffer());
    }
    if (url->has_scheme() && url->scheme() == "http") {
        for (const std::string_view host : loopbackHosts) {
            if (url->encoded_host_address() == host) {
                return std::string(url->buffer());
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> localDestination(std::string_view path, std::string_view origin) {
    // An absolute path, not a network-path reference that would name another host.
    if (!path.starts_with('/') || path.starts_with("//")) {
        return std::nullopt;
    }
    const auto reference = parseURL(path);
    const auto base = parseURL(origin);
    if (!reference || !base || reference->has_scheme() || reference->has_authority()) {
        return std::nullopt;
    }
    urls::url resolved;
    if (!urls::resolve(*base, *reference, resolved)) {
        return std::nullopt;
    }
    const std::string absolute(resolved.buffer());
    if (!isLocal(absolute, origin) || resolved.encoded_path() != "/") {
        return std::nullopt;
    }
    return absolute;
}

}  // namespace orvex
