#include "core/shared/JSONDocument.h"

#include "core/runtime/Error.h"

namespace orvex {
namespace {

// The parser's own error numbers, plus one for a top level that is no container.
constexpr std::int64_t notAContainer = 100;

}  // namespace

nlohmann::json parseJSONDocument(std::string_view text) {
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        // Malformed text, and numbers past the range of a double (out_of_range).
        throw Error(std::string(domains::json), error.id, error.what());
    }
    if (!document.is_object() && !document.is_array()) {
        throw Error(std::string(domains::json), notAContainer,
                    "The JSON text does not start with an array or an object.");
    }
    return document;
}

}  // namespace orvex
