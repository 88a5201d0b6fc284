#include "core/shared/ReadJSON.h"

#include "core/platform/HttpClient.h"
#include "core/runtime/Completion.h"
#include "core/shared/JSONDocument.h"

namespace orvex {

Task<nlohmann::json> readServiceJSON(HttpClient& session, std::string origin, std::string path) {
    // The origin ends with "/", so appending the relative path adds its components.
    const HttpRequest request{
        .method = "GET", .url = origin + path, .headers = {}, .timeout = std::chrono::seconds(60)};
    // A named awaitable: GCC 12 mishandles temporaries with non-trivial captures in co_await.
    Completion<HttpResponse> answer(
        [&session, &request](auto done) { session.send(request, done); });
    const HttpResponse response = co_await answer;
    if (response.status != 200) {
        throw urlError(UrlError::badServerResponse, "The server returned a bad response.");
    }
    auto document = parseJSONDocument(response.body);
    if (!document.is_object()) {
        throw urlError(UrlError::badServerResponse, "The server returned a bad response.");
    }
    co_return document;
}

}  // namespace orvex
