#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A second reader of systemd unit files, written from the manager's documented rules rather
// than from the writer's code, so that a fault shared by the writer and its own reader cannot
// hide: how a line splits into section, key and value, how specifiers and quoted words are
// read, and how variables are expanded in command lines.
namespace orvex::fuzz {

struct UnitDirective {
    std::string section;
    std::string key;
    std::string value;
};

// Every directive of the file in order; nothing when a line is neither blank, a comment, a
// section header nor an assignment inside a section, or when a line ends with a backslash
// (which would continue it onto the next).
std::optional<std::vector<UnitDirective>> readUnitDirectives(std::string_view text);

// The value with "%%" read as "%"; nothing when any other specifier is left, since the
// manager would replace it.
std::optional<std::string> expandSpecifiers(std::string_view value);

// The words of a value as the manager splits them (white space between words, single or
// double quotes, C escapes inside and outside quotes); nothing for an unterminated quote or
// an unknown escape.
std::optional<std::vector<std::string>> splitWords(std::string_view value);

// A command-line word after variable expansion at start: "$$" is one "$"; nothing when the
// word would refer to a variable.
std::optional<std::string> expandVariables(std::string_view word);

}  // namespace orvex::fuzz
