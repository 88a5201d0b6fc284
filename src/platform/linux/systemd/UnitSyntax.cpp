/*
 * Turns labels, paths and other strings into text that can stand in a systemd unit file, and reads
 * quoted metadata back. Functions that return an optional answer nullopt for input they refuse,
 * while unitNameForLabel throws invalidLabel instead. Quoting for the manager and for metadata
 * shares one C-escape step, but only the manager's form also doubles percent signs and, on
 * request, dollars. Nothing here keeps state, so calls may come in any order. A value must be
 * escaped just once, since a second pass would escape the escapes.
 */
#include "platform/linux/systemd/UnitSyntax.h"

#include <array>

#include "platform/linux/systemd/SystemdError.h"

namespace orvex::unit_syntax {

namespace {

// A unit name, ".service" included, is at most 255 bytes long.
constexpr std::size_t maximumUnitName = 255;
constexpr std::string_view serviceSuffix = ".service";

// The cast matters where char is signed: a UTF-8 byte such as 0xc3 would be negative, pass the <
// 0x20 test and be taken for a control character.
bool isControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// Writes two digits even for small values, because unquoteMetadata reads exactly two: byte 0x1b
// becomes \x1b, byte 0x07 becomes \x07.
void appendHexEscape(std::string& out, char c) {
    constexpr std::string_view digits = "0123456789abcdef";
    const auto byte = static_cast<unsigned char>(c);
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0x0f];
}

// Backslash, quote and control characters as C escapes, which the manager's unquoting and
// this layer's metadata reader both undo.
void appendCEscaped(std::string& out, char c) {
    switch (c) {
        case '\\':
            out += "\\\\";
            return;
        case '"':
            out += "\\\"";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\r':
            out += "\\r";
            return;
        default:
            break;
    }
    if (isControl(c)) {
        appendHexEscape(out, c);
    } else {
        out += c;
    }
}

std::optional<int> hexValue(char c) {
    if (isAsciiDigit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return std::nullopt;
}

}  // namespace

// The suffix counts towards the limit, so a label may have at most 255 - 8 = 247 bytes. Characters
// outside the list are refused rather than escaped, so the name is always the label plus
// ".service".
std::optional<std::string> tryUnitNameForLabel(std::string_view label) {
    if (label.empty() || label.size() + serviceSuffix.size() > maximumUnitName) {
        return std::nullopt;
    }
    for (const char c : label) {
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != ':' && c != '-' && c != '_' && c != '.') {
            return std::nullopt;
        }
    }
    return std::string(label) + std::string(serviceSuffix);
}

std::string unitNameForLabel(std::string_view label) {
    if (auto name = tryUnitNameForLabel(label)) {
        return *std::move(name);
    }
    // The refused label may hold line breaks or other control characters, so it goes through
    // printableLine to keep the message on one line.
    throw systemdError(SystemdErrorCode::invalidLabel,
                       "The label \"" + printableLine(label) +
                           "\" cannot name a systemd unit: it must be 1 to " +
                           std::to_string(maximumUnitName - serviceSuffix.size()) +
                           " characters long and use only ASCII letters, digits, \":\", \"-\", "
                           "\"_\" and \".\".");
}

// The manager expands % specifiers in unit values and reads %% as one literal percent sign: "50%n"
// is written "50%%n".
std::string escapeSpecifiers(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        out += c;
        if (c == '%') {
            out += '%';
        }
    }
    return out;
}

// Percent signs and, if asked, dollars are doubled before the C escapes get their turn, so a%b"c
// becomes "a%%b\"c", outer quotes included. The reserve covers only the unescaped length; escapes
// may grow the string further.
std::string quotedWord(std::string_view value, Dollar dollar) {
    std::string out = "\"";
    out.reserve(value.size() + 2);
    for (const char c : value) {
        if (c == '%') {
            out += "%%";
        } else if (c == '$' && dollar == Dollar::doubled) {
            out += "$$";
        } else {
            appendCEscaped(out, c);
        }
    }
    out += '"';
    return out;
}

std::optional<std::string> pathValue(std::string_view path) {
    if (path.empty() || path.front() != '/') {
        return std::nullopt;
    }
    if (path.size() > 1 && path.back() == '/') {
        return std::nullopt;
    }
    // A trailing backslash would continue the line; trailing blanks would be cut off.
    if (path.back() == '\\' || path.back() == ' ') {
        return std::nullopt;
    }
    // Walks the components after the leading slash. "/a//b" yields an empty second component and
    // is refused, while the root "/" yields one empty component and passes through the size test.
    std::size_t start = 1;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view component = path.substr(start, end - start);
        if ((component.empty() && path.size() > 1) || component == "." || component == "..") {
            return std::nullopt;
        }
        start = end + 1;
    }
    for (const char c : path) {
        if (isControl(c)) {
            return std::nullopt;
        }
    }
    return escapeSpecifiers(path);
}

bool isEnvironmentName(std::string_view name) {
    if (name.empty() || isAsciiDigit(name.front())) {
        return false;
    }
    for (const char c : name) {
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '_') {
            return false;
        }
    }
    return true;
}

// Percent signs stay single here, unlike in quotedWord, so that unquoteMetadata returns exactly
// the value that went in.
std::string quotedMetadata(std::string_view value) {
    std::string out = "\"";
    out.reserve(value.size() + 2);
    for (const char c : value) {
        appendCEscaped(out, c);
    }
    out += '"';
    return out;
}

std::optional<std::string> unquoteMetadata(std::string_view text) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') {
        return std::nullopt;
    }
    text = text.substr(1, text.size() - 2);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A bare quote inside the outer pair means the text was not written by quotedMetadata,
        // which escapes each one.
        if (c == '"') {
            return std::nullopt;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        // Catches a closing quote that was itself escaped: "a\" loses its outer quotes and leaves
        // a\, whose backslash has nothing after it.
        if (++i == text.size()) {
            return std::nullopt;
        }
        switch (text[i]) {
            case '\\':
                out += '\\';
                break;
            case '"':
                out += '"';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'x': {
                if (i + 2 >= text.size()) {
                    return std::nullopt;
                }
                const auto high = hexValue(text[i + 1]);
                const auto low = hexValue(text[i + 2]);
                if (!high || !low) {
                    return std::nullopt;
                }
                // For \x1f the digits give 1 and 15, so (1 << 4) | 15 = 31. The index then skips
                // both digits, and the loop's own step passes the last one.
                out += static_cast<char>((*high << 4) | *low);
                i += 2;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return out;
}

// For messages only: backslashes are left as they are, so a real line feed and the typed text \x0a
// look the same and the result cannot be turned back.
std::string printableLine(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        if (isControl(c)) {
            appendHexEscape(out, c);
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace orvex::unit_syntax
