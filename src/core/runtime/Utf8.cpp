/*
 * Both public functions walk the input from the front, asking sequenceLength how many bytes to
 * take next. A positive answer is a well-formed sequence, a negative one an ill-formed prefix,
 * which one function replaces and the other rejects. The answer is never zero, so each step
 * shortens the input.
 */
#include "core/runtime/Utf8.h"

#include <cstdint>

namespace orvex {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The length of the well-formed sequence at the start of `bytes`, or the length of the
// ill-formed prefix to replace (as a negative number).
int sequenceLength(std::string_view bytes) {
    // Needs at least one byte; both callers check for empty input first.
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) {
        return 1;
    }
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The second byte has a narrower range after some leads: E0 80 would be overlong, and ED
        // A0 would begin a surrogate.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return -1;
    }
    for (int index = 1; index < length; ++index) {
        if (static_cast<std::size_t>(index) >= bytes.size()) {
            return -index;
        }
        const auto byte = static_cast<unsigned char>(bytes[static_cast<std::size_t>(index)]);
        const bool fits = index == 1 ? byte >= low && byte <= high : isContinuation(byte);
        if (!fits) {
            // The byte that does not fit is left for the next step: E2 41 gives -1, so E2 is
            // replaced and the letter A survives.
            return -index;
        }
    }
    return length;
}

}  // namespace

std::string utf8WithReplacement(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        const int length = bytes.front() == '\0' ? -1 : sequenceLength(bytes);
        if (length > 0) {
            text.append(bytes.substr(0, static_cast<std::size_t>(length)));
            bytes.remove_prefix(static_cast<std::size_t>(length));
        } else {
            text.append(replacement);
            bytes.remove_prefix(static_cast<std::size_t>(-length));
        }
    }
    return text;
}

bool isValidUtf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const int length = sequenceLength(bytes);
        if (length < 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(length));
    }
    return true;
}

}  // namespace orvex
