#pragma once

#include <string>

namespace orvex {

// A new version 4 (random) UUID in its upper-case 8-4-4-4-12 text form.
std::string randomUUID();

}  // namespace orvex
