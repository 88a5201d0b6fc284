#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/HttpClient.h"

namespace orvex {

// One answer of the local service's alerts endpoint, and the request that asks for it.
struct AlertsResponse {
    static constexpr std::string_view path = "api/native/alerts";

    // At most this many alerts of one answer are posted; the rest of a longer list is
    // dropped, so that a runaway service costs each poll the same.
    static constexpr std::size_t maximumAlerts = 50;

    // Every element an object; each is checked on its own when it is posted. The first
    // maximumAlerts of the answer's list.
    nlohmann::json alerts = nlohmann::json::array();
    std::string webOrigin;

    // A 200 answer whose body is an object with an "alerts" array of objects only and a
    // string "webOrigin"; nothing for anything else.
    static std::optional<AlertsResponse> parse(const HttpResponse& response);

    // GET <origin>api/native/alerts?observer=<observer> with the bearer token; nothing when
    // the origin cannot be read as a URL.
    static std::optional<HttpRequest> request(std::string_view origin, std::string_view observer,
                                              std::string_view token);
};

}  // namespace orvex
