/*
 * Reads systemd unit text in stages, each a function that returns nothing on input it refuses and
 * keeps no state between calls. Text is first cut into directives whose values are trimmed but
 * otherwise raw. A caller then passes a value through specifier expansion, word splitting and, for
 * command arguments, variable expansion, in that order. Each stage takes the text the one before
 * it produced, so skipping one leaves its escapes in the result.
 */
#include "SystemdUnitReader.h"

#include <cstdint>

namespace orvex::fuzz {

namespace {

// Serves both trimming and word splitting. The carriage return lets a line ending in "\r\n" lose
// its "\r" when trimmed.
constexpr std::string_view whitespace = " \t\n\r";

// The result is a view into the argument and lives only as long as its buffer. For " a b " first
// is 1 and last is 3, so three characters remain; the inner space stays.
std::string_view strip(std::string_view text) {
    const std::size_t first = text.find_first_not_of(whitespace);
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(whitespace);
    return text.substr(first, last - first + 1);
}

// Returns -1 for anything but a hex digit, which callers must test before doing arithmetic with
// it.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Expects a code point UTF-8 can hold; the caller has already refused surrogates and values above
// 0x10FFFF. For 0x20AC the third branch gives the bytes E2 82 AC.
void appendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// One C escape after its backslash, at `at`; advances past it. Nothing for an escape the
// manager refuses.
std::optional<std::string> unescapeOne(std::string_view text, std::size_t& at) {
    if (at >= text.size()) {
        return std::nullopt;
    }
    // Steps past the escape's letter first, so the numeric cases below find their digits starting
    // at `at`.
    const char c = text[at++];
    switch (c) {
        case 'a': return std::string("\a");
        case 'b': return std::string("\b");
        case 'f': return std::string("\f");
        case 'n': return std::string("\n");
        case 'r': return std::string("\r");
        case 't': return std::string("\t");
        case 'v': return std::string("\v");
        case 's': return std::string(" ");
        case '\\': return std::string("\\");
        case '"': return std::string("\"");
        case '\'': return std::string("'");
        case 'x': {
            if (at + 2 > text.size()) {
                return std::nullopt;
            }
            const int high = hexDigit(text[at]);
            const int low = hexDigit(text[at + 1]);
            if (high < 0 || low < 0 || (high == 0 && low == 0)) {
                return std::nullopt;
            }
            at += 2;
            return std::string(1, static_cast<char>(high * 16 + low));
        }
        case 'u':
        case 'U': {
            // Eight hex digits fill the 32 bits of `code` exactly, so the accumulation below
            // cannot overflow.
            const std::size_t digits = c == 'u' ? 4 : 8;
            if (at + digits > text.size()) {
                return std::nullopt;
            }
            std::uint32_t code = 0;
            for (std::size_t index = 0; index < digits; ++index) {
                const int digit = hexDigit(text[at + index]);
                if (digit < 0) {
                    return std::nullopt;
                }
                code = code * 16 + static_cast<std::uint32_t>(digit);
            }
            // Zero, the surrogate range and values past the end of Unicode are refused before
            // encoding.
            if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
                return std::nullopt;
            }
            at += digits;
            std::string out;
            appendUtf8(out, code);
            return out;
        }
        default:
            if (c >= '0' && c <= '7') {
                // An octal escape has exactly three digits, the first already in `c`: "\101" is 1
                // * 64 + 0 * 8 + 1 = 65, the letter A.
                if (at + 2 > text.size() || text[at] < '0' || text[at] > '7' ||
                    text[at + 1] < '0' || text[at + 1] > '7') {
                    return std::nullopt;
                }
                const int code = (c - '0') * 64 + (text[at] - '0') * 8 + (text[at + 1] - '0');
                // Three octal digits reach 511, more than a byte holds, so "\400" (256) is
                // refused.
                if (code == 0 || code > 255) {
                    return std::nullopt;
                }
                at += 2;
                return std::string(1, static_cast<char>(code));
            }
            return std::nullopt;
    }
}

}  // namespace

std::optional<std::vector<UnitDirective>> readUnitDirectives(std::string_view text) {
    std::vector<UnitDirective> directives;
    std::string section;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view raw = text.substr(start, end - start);
        // Moved on before any `continue` below, so each pass makes progress. A last line without a
        // line feed puts `start` past the size, which ends the loop.
        start = end + 1;
        const std::string_view line = strip(raw);
        // Tested before comments are skipped and after trimming, so a comment ending in a
        // backslash, or a backslash followed by blanks, is refused as well.
        if (!line.empty() && line.back() == '\\') {
            return std::nullopt;
        }
        if (line.empty() || line.front() == '#' || line.front() == ';') {
            continue;
        }
        if (line.front() == '[') {
            // The length test refuses "[]", a section without a name.
            if (line.back() != ']' || line.size() < 3) {
                return std::nullopt;
            }
            section = std::string(line.substr(1, line.size() - 2));
            continue;
        }
        // The first equals sign splits the line, so "Environment=A=b" has the key "Environment"
        // and the value "A=b".
        const std::size_t equals = line.find('=');
        if (section.empty() || equals == std::string_view::npos) {
            return std::nullopt;
        }
        directives.push_back({section, std::string(strip(line.substr(0, equals))),
                              std::string(strip(line.substr(equals + 1)))});
    }
    return directives;
}

std::optional<std::string> expandSpecifiers(std::string_view value) {
    std::string out;
    for (std::size_t at = 0; at < value.size(); ++at) {
        if (value[at] != '%') {
            out += value[at];
        } else if (at + 1 < value.size() && value[at + 1] == '%') {
            out += '%';
            // Skips the second sign of the pair so it cannot open another: "%%%%" gives "%%",
            // while "%%%" is refused for its unpaired last sign.
            ++at;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

std::optional<std::vector<std::string>> splitWords(std::string_view value) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (true) {
        while (at < value.size() && whitespace.find(value[at]) != std::string_view::npos) {
            ++at;
        }
        // Checked before a word is begun, so trailing blanks add no empty word and an empty value
        // gives an empty list.
        if (at >= value.size()) {
            return words;
        }
        std::string word;
        char quote = 0;
        while (at < value.size()) {
            const char c = value[at];
            // The blank is left unread; the next pass of the outer loop skips it.
            if (quote == 0 && whitespace.find(c) != std::string_view::npos) {
                break;
            }
            ++at;
            // Tested before the quotes, so an escaped quote joins the word instead of closing it.
            if (c == '\\') {
                auto unescaped = unescapeOne(value, at);
                if (!unescaped) {
                    return std::nullopt;
                }
                word += *unescaped;
            } else if (quote != 0 && c == quote) {
                quote = 0;
            } else if (quote == 0 && (c == '"' || c == '\'')) {
                // Quotes switch a mode inside the word rather than delimiting it: a"b c"d is the
                // one word "ab cd". The other kind of quote is plain text meanwhile.
                quote = c;
            } else {
                word += c;
            }
        }
        if (quote != 0) {
            return std::nullopt;
        }
        // Added even when empty, so a pair of quotes with nothing between them counts as a word.
        words.push_back(std::move(word));
    }
}

std::optional<std::string> expandVariables(std::string_view word) {
    std::string out;
    for (std::size_t at = 0; at < word.size(); ++at) {
        if (word[at] != '$') {
            out += word[at];
            continue;
        }
        if (at + 1 < word.size() && word[at + 1] == '$') {
            out += '$';
            ++at;
            continue;
        }
        // NUL stands for the end of the word, so a trailing dollar sign is kept as it is.
        const char next = at + 1 < word.size() ? word[at + 1] : '\0';
        const bool namesVariable = next == '{' || next == '_' || (next >= 'A' && next <= 'Z') ||
                                   (next >= 'a' && next <= 'z');
        if (namesVariable) {
            return std::nullopt;
        }
        // A dollar sign that starts no name is literal: "$5" stays "$5", while "$HOME" and
        // "${HOME}" are refused above.
        out += '$';
    }
    return out;
}

}  // namespace orvex::fuzz
