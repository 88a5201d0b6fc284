#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "core/runtime/Task.h"

namespace orvex {

class HttpClient;

// GETs `path` (relative, no leading slash) on `origin` (which ends with "/") through `session`;
// the top-level object of a 200 answer, else throws the transport, JSON or bad-server-response
// Error. `session` must outlive the task.
Task<nlohmann::json> readServiceJSON(HttpClient& session, std::string origin, std::string path);

}  // namespace orvex
