/*
 * Filters text one line at a time. A line holding the session token is dropped as a whole; any
 * other line is copied through a scan that replaces only the credentials after "Bearer". The token
 * test comes first, so the token is caught wherever it stands in a line, with or without that word
 * before it.
 */
#include "core/shared/SecretRedaction.h"

#include <cctype>

namespace orvex {

namespace {

bool isAlphanumeric(char c) {
    // The cast matters because std::isalnum is undefined for negative values, which a plain char
    // may hold for non-ASCII bytes.
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// The characters of an HTTP token68 credential, apart from its trailing "=" padding.
bool isCredentialCharacter(char c) {
    return isAlphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' ||
           c == '/';
}

bool startsWithWordBearer(std::string_view text, std::size_t at) {
    static constexpr std::string_view word = "bearer";
    // The subtraction cannot wrap, since the caller keeps the position inside the line. A letter
    // or digit just before rules out a longer word such as "forbearer"; what follows the word is
    // checked by the caller.
    if (text.size() - at < word.size() || (at > 0 && isAlphanumeric(text[at - 1]))) {
        return false;
    }
    for (std::size_t index = 0; index < word.size(); ++index) {
        if (std::tolower(static_cast<unsigned char>(text[at + index])) != word[index]) {
            return false;
        }
    }
    return true;
}

std::string withoutBearerCredentials(std::string_view line) {
    std::string result;
    std::size_t index = 0;
    while (index < line.size()) {
        if (!startsWithWordBearer(line, index)) {
            result += line[index++];
            continue;
        }
        std::size_t credentials = index + 6;
        while (credentials < line.size() &&
               (line[credentials] == ' ' || line[credentials] == '\t')) {
            ++credentials;
        }
        std::size_t end = credentials;
        while (end < line.size() && isCredentialCharacter(line[end])) {
            ++end;
        }
        while (end < line.size() && line[end] == '=') {
            ++end;
        }
        // "Bearer" as a word of its own, then white space, then credentials.
        if (credentials == index + 6 || end == credentials) {
            // Copies the word in its original case and resumes right behind it, so the rest of the
            // line is still scanned.
            result += line.substr(index, 6);
            index += 6;
            continue;
        }
        // The word and its white space stay as written: "Bearer abc== x" becomes "Bearer
        // [redacted] x".
        result += line.substr(index, credentials - index);
        result += redactedCredentials;
        index = end;
    }
    return result;
}

}  // namespace

std::string redactSecrets(std::string_view text, std::string_view sessionToken) {
    std::string result;
    result.reserve(text.size());
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (!sessionToken.empty() && line.find(sessionToken) != std::string_view::npos) {
            // The indentation holds no token and keeps the marker in its section.
            result += line.substr(0, line.find_first_not_of(" \t"));
            result += sessionTokenLineMarker;
        } else {
            result += withoutBearerCredentials(line);
        }
        // A last line without a newline ends here and gains none. Text that ends in a newline
        // leaves the loop through its condition instead, with that newline already copied.
        if (end == std::string_view::npos) {
            break;
        }
        result += '\n';
        text.remove_prefix(end + 1);
    }
    return result;
}

}  // namespace orvex
