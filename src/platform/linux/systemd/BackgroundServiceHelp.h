#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orvex {

// The page shown when the user is asked to allow the background service: systemd has no
// settings panel for user units, so the page says what masking means and the two ways to
// undo it (a command, or removing the link file), with every value HTML-escaped.
std::string backgroundServiceHelpPage(std::string_view unitName,
                                      const std::filesystem::path& maskLink);

// A file URL for an absolute path, percent-encoding every byte outside the unreserved set
// and '/'.
std::string fileURL(const std::filesystem::path& path);

}  // namespace orvex
