#pragma once

#include <optional>
#include <string>
#include <string_view>

// Writing values into systemd unit files so that the manager reads back exactly the value
// that was meant, and nothing else: a value can never end its line, start a directive or be
// expanded as a specifier or variable.
namespace orvex::unit_syntax {

// The unit name of a job label: the label followed by ".service" (always appended, since a
// label with a dot would otherwise be read as a unit type). Throws invalidLabel for a label
// that is empty, too long, or holds anything but ASCII letters, digits, ':', '-', '_', '.'.
std::string unitNameForLabel(std::string_view label);
// The same without throwing.
std::optional<std::string> tryUnitNameForLabel(std::string_view label);

// '%' doubled, so that the manager expands no specifier.
std::string escapeSpecifiers(std::string_view value);

// One double-quoted word with C escapes for backslash, quote and every control character,
// and '%' doubled. In Exec lines `dollar` must be true: '$' is doubled so the manager
// expands no variable.
enum class Dollar { literal, doubled };
std::string quotedWord(std::string_view value, Dollar dollar);

// A path value for directives that take the rest of the line unquoted (WorkingDirectory=,
// StandardOutput=append:). Nothing when the path cannot be written safely: not absolute,
// not normalised ("." or ".." components, repeated or trailing slashes), or holding a
// control character.
std::optional<std::string> pathValue(std::string_view path);

// Whether a name can be given to Environment=: a letter or '_', then letters, digits, '_'.
bool isEnvironmentName(std::string_view name);

// A double-quoted word with C escapes, as quotedWord writes it without doubling; for the
// metadata this layer writes and reads itself.
std::string quotedMetadata(std::string_view value);
// The inverse of quotedMetadata; nothing for text it did not write.
std::optional<std::string> unquoteMetadata(std::string_view text);

// A value on one printable line: control characters as \xNN escapes, for text that others
// read line by line.
std::string printableLine(std::string_view value);

}  // namespace orvex::unit_syntax
