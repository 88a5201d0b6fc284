#pragma once

#include <filesystem>

namespace orvex {

// The current user's home directory as the operating system reports it: $HOME when set and
// not empty, else the user database entry of the real user id. Empty when neither is known.
std::filesystem::path currentUserHome();

}  // namespace orvex
