/*
 * Extracts the "name = value" fields from the outer level of a printed job. The output is split
 * into lines, each line is trimmed of Unicode spaces, and a running brace depth decides whether
 * its field is kept. Lookups then work on owned strings, independent of the parsed text. The two
 * block tests apply the same trimming and brace rules to a single line.
 */
#include "core/config/PrintedJob.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace orvex {

namespace {

// The length of the UTF-8 sequence that starts with this byte, or 0 when none can.
std::size_t sequenceLength(unsigned char lead) {
    // The gaps between the ranges are deliberate rejections: 0x80 to 0xBF are continuation bytes,
    // 0xC0 and 0xC1 could only begin overlong forms, and bytes above 0xF4 would exceed U+10FFFF.
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

// The code point of the well-formed UTF-8 sequence at the start of text, with its length.
std::optional<std::pair<char32_t, std::size_t>> decodeFirst(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    const auto lead = static_cast<unsigned char>(text.front());
    const std::size_t length = sequenceLength(lead);
    if (length == 0 || length > text.size()) {
        return std::nullopt;
    }
    if (length == 1) {
        return std::pair{char32_t{lead}, std::size_t{1}};
    }
    // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. For C2 A0 the lead gives 2, and (2 << 6) | 0x20 is 0xA0, the no-break space.
    char32_t point = lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0u) != 0x80u) {
            return std::nullopt;
        }
        point = (point << 6) | (next & 0x3Fu);
    }
    // Indexed by sequence length, the smallest code point that needs that many bytes. E0 80 80
    // decodes to 0, below 0x800, and is refused as overlong; surrogates are refused too.
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        return std::nullopt;
    }
    return std::pair{point, length};
}

// Unicode space separators (general category Zs) and the horizontal tab; not line breaks.
bool isSpaceOrTab(char32_t point) {
    return point == U'\t' || point == U' ' || point == 0xA0 || point == 0x1680 ||
           (point >= 0x2000 && point <= 0x200A) || point == 0x202F || point == 0x205F ||
           point == 0x3000;
}

// Trimming stops at the first character that is no space or is malformed, so invalid bytes stay in
// the line.
std::string_view trimmed(std::string_view line) {
    for (;;) {
        const auto first = decodeFirst(line);
        if (!first || !isSpaceOrTab(first->first)) {
            break;
        }
        line.remove_prefix(first->second);
    }
    for (;;) {
        // A sequence ends at the last byte that is not a continuation byte's successor.
        std::size_t start = line.size();
        // Steps back over at most four bytes, the longest UTF-8 sequence, to find the lead byte of
        // the last character.
        while (start > 0 && line.size() - start < 4) {
            --start;
            if ((static_cast<unsigned char>(line[start]) & 0xC0u) != 0x80u) {
                break;
            }
        }
        const auto last = decodeFirst(line.substr(start));
        // The decoded sequence has to reach exactly to the end of the line; otherwise stray bytes
        // follow it and nothing may be cut.
        if (start == line.size() || !last || start + last->second != line.size() ||
            !isSpaceOrTab(last->first)) {
            break;
        }
        line.remove_suffix(last->second);
    }
    return line;
}

// Yields at least one piece, which is the whole text when the separator does not occur. The
// separator must not be empty, or the text would never get shorter.
std::vector<std::string_view> splitAll(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const auto found = text.find(separator);
        if (found == std::string_view::npos) {
            pieces.push_back(text);
            return pieces;
        }
        pieces.push_back(text.substr(0, found));
        text.remove_prefix(found + separator.size());
    }
}

std::string_view withoutQuotes(std::string_view value) {
    while (!value.empty() && value.front() == '"') {
        value.remove_prefix(1);
    }
    while (!value.empty() && value.back() == '"') {
        value.remove_suffix(1);
    }
    return value;
}

}  // namespace

PrintedJob PrintedJob::parse(std::string_view output) {
    PrintedJob job;
    int depth = 0;
    for (const auto rawLine : splitAll(output, "\n")) {
        if (rawLine.empty()) {
            continue;
        }
        const auto line = trimmed(rawLine);
        const auto pieces = splitAll(line, " = ");
        // Requiring exactly two pieces skips lines without " = " and lines with more than one.
        // Depth 1 is the inside of the job's own block; fields of nested blocks lie deeper and are
        // ignored, so they cannot replace the job's own.
        if (depth <= 1 && pieces.size() == 2) {
            // A name that occurs again at these depths overwrites the earlier value.
            job.fields_.insert_or_assign(std::string(pieces[0]),
                                         std::string(withoutQuotes(pieces[1])));
        }
        // The depth changes after the field check, so an opening line belongs to the level around
        // it: "environment = {" at depth 1 is stored with the value "{", and the lines after it,
        // at depth 2, are not.
        if (line.ends_with('{')) {
            ++depth;
        }
        if (line == "}") {
            --depth;
        }
    }
    return job;
}

// The pointer refers into this job's map and is valid only as long as the job is.
const std::string* PrintedJob::field(std::string_view name) const& {
    const auto found = fields_.find(name);
    return found == fields_.end() ? nullptr : &found->second;
}

bool PrintedJob::opensBlock(std::string_view line) {
    return trimmed(line).ends_with('{');
}

bool PrintedJob::closesBlock(std::string_view line) {
    return trimmed(line) == "}";
}

}  // namespace orvex
