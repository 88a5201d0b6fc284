/*
 * Covers both ends of an alerts poll: request() builds the authorized GET and parse() checks the
 * answer before anything in it is used. An unusable origin or answer gives nothing, which
 * refreshAlerts takes as the end of that poll.
 */
#include "core/notifications/AlertsResponse.h"

#include <algorithm>
#include <boost/url.hpp>

#include "core/shared/UrlPredicates.h"

namespace orvex {

std::optional<AlertsResponse> AlertsResponse::parse(const HttpResponse& response) {
    if (response.status != 200) {
        return std::nullopt;
    }
    // Malformed JSON becomes a discarded value instead of an exception, and the object test below
    // rejects it.
    nlohmann::json body = nlohmann::json::parse(response.body, nullptr, false);
    if (!body.is_object()) {
        return std::nullopt;
    }
    const auto alerts = body.find("alerts");
    const auto webOrigin = body.find("webOrigin");
    if (alerts == body.end() || !alerts->is_array() || webOrigin == body.end() ||
        !webOrigin->is_string()) {
        return std::nullopt;
    }
    // One element that is not an object rejects the whole list.
    if (!std::ranges::all_of(*alerts,
                             [](const nlohmann::json& alert) { return alert.is_object(); })) {
        return std::nullopt;
    }
    AlertsResponse parsed{nlohmann::json::array(), webOrigin->get<std::string>()};
    // A list of 60 keeps its first 50, a list of 3 keeps all 3. The elements can be moved out
    // because the body is local.
    const std::size_t kept = std::min(alerts->size(), maximumAlerts);
    for (std::size_t index = 0; index < kept; ++index) {
        parsed.alerts.push_back(std::move((*alerts)[index]));
    }
    return parsed;
}

std::optional<HttpRequest> AlertsResponse::request(std::string_view origin,
                                                   std::string_view observer,
                                                   std::string_view token) {
    auto url = parseURL(origin);
    if (!url || !url->has_scheme() || !url->has_authority()) {
        return std::nullopt;
    }
    // The path appended as a component, whatever the origin's own path ends with.
    std::string basePath(url->encoded_path());
    // An empty path becomes "/", and "/app" becomes "/app/", giving "/app/api/native/alerts".
    if (!basePath.ends_with('/')) {
        basePath += '/';
    }
    url->set_encoded_path(basePath + std::string(path));
    url->remove_fragment();
    url->remove_query();
    // Appended after the origin's own query is removed, so it is the only parameter; params()
    // percent-encodes the value where needed.
    url->params().append({"observer", observer});

    HttpRequest request;
    request.method = "GET";
    request.url = std::string(url->buffer());
    request.headers.emplace_back("Authorization", "Bearer " + std::string(token));
    return request;
}

}  // namespace orvex
