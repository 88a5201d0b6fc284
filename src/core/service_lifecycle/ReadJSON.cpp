/*
 * Fetches a path below the configured origin with a GET request and returns the body as a JSON
 * object, or fails with an error.
 */
#include "core/app/OrvexApplication.h"
#include "core/platform/HttpClient.h"
#include "core/runtime/Completion.h"
#include "core/service_lifecycle/JSONDocument.h"

namespace orvex {

Task<nlohmann::json> OrvexApplication::readJSON(std::string path) {
    // The origin ends with "/", so appending the relative path adds its components.
    HttpRequest request{.method = "GET",
                        .url = configuration.origin() + path,
                        .headers = {},
                        .timeout = std::chrono::seconds(60)};
    const HttpResponse response = co_await Completion<HttpResponse>(
        [this, request = std::move(request)](auto done) { session.send(request, done); });
    // Any status but 200 is refused, including other successes such as 204.
    if (response.status != 200) {
        throw urlError(UrlError::badServerResponse, "The server returned a bad response.");
    }
    auto document = parseJSONDocument(response.body);
    // An array or a bare value can be valid JSON too, but it fails like a bad status, so callers
    // receive only objects.
    if (!document.is_object()) {
        throw urlError(UrlError::badServerResponse, "The server returned a bad response.");
    }
    co_return document;
}

}  // namespace orvex
