// How a job that launchctl printed relates to this bundle (ServiceConfiguration's classifier).

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/config/CanonicalPath.h"
#include "core/config/PropertyList.h"
#include "core/config/ServiceConfiguration.h"
#include "core/runtime/Error.h"

namespace orvex {

namespace {

constexpr std::string_view definitionSuffix =
    "/Contents/Library/LaunchAgents/com.quorlan.orvex.service.plist";
constexpr std::string_view launcherSuffix = "/Contents/Helpers/orvex-service";
constexpr std::string_view launcherIdentifier = "Contents/Helpers/orvex-service";

// The length of the UTF-8 sequence that starts with this byte, or 0 when none can.
std::size_t sequenceLength(unsigned char lead) {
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
    char32_t point = lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0u) != 0x80u) {
            return std::nullopt;
        }
        point = (point << 6) | (next & 0x3Fu);
    }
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
        while (start > 0 && line.size() - start < 4) {
            --start;
            if ((static_cast<unsigned char>(line[start]) & 0xC0u) != 0x80u) {
                break;
            }
        }
        const auto last = decodeFirst(line.substr(start));
        if (start == line.size() || !last || start + last->second != line.size() ||
            !isSpaceOrTab(last->first)) {
            break;
        }
        line.remove_suffix(last->second);
    }
    return line;
}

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

// The fields at nesting depth 0 and 1 of launchctl's printed job; later lines win.
std::unordered_map<std::string, std::string> fieldMap(std::string_view output) {
    std::unordered_map<std::string, std::string> fields;
    int depth = 0;
    for (const auto rawLine : splitAll(output, "\n")) {
        if (rawLine.empty()) {
            continue;
        }
        const auto line = trimmed(rawLine);
        const auto pieces = splitAll(line, " = ");
        if (depth <= 1 && pieces.size() == 2) {
            fields.insert_or_assign(std::string(pieces[0]), std::string(withoutQuotes(pieces[1])));
        }
        if (line.ends_with('{')) {
            ++depth;
        }
        if (line == "}") {
            --depth;
        }
    }
    return fields;
}

std::optional<std::int32_t> parsePid(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string normalised =
        text.front() == '-' ? "-" + std::string(digits) : std::string(digits);
    std::int32_t pid = 0;
    const auto [end, error] =
        std::from_chars(normalised.data(), normalised.data() + normalised.size(), pid);
    if (error != std::errc{} || end != normalised.data() + normalised.size()) {
        return std::nullopt;
    }
    return pid;
}

std::optional<std::string> bundleVersion(const std::filesystem::path& bundle) {
    try {
        const auto info = PropertyList::readFile(bundle / "Contents/Info.plist");
        if (const auto* version = info.find("CFBundleVersion"); version && version->string()) {
            return *version->string();
        }
    } catch (const Error&) {
    }
    return std::nullopt;
}

}  // namespace

BundledServiceState ServiceConfiguration::bundledServiceState(
    std::int32_t status, std::string_view output, const std::filesystem::path& bundle,
    const ProcessPathLookup& processPath) {
    if (status != 0) {
        return BundledServiceState::unloaded;
    }
    const auto fields = fieldMap(output);
    const auto field = [&fields](const char* name) -> const std::string* {
        const auto found = fields.find(name);
        return found == fields.end() ? nullptr : &found->second;
    };

    const auto canonicalBundle = canonicalPath(bundle);
    const auto canonicalLauncher = canonicalPath(bundle / launcherIdentifier);
    const auto canonicalRuntime = canonicalPath(bundle / "Contents/Resources/node/bin/node");
    const auto matches = [](std::string_view path, const std::filesystem::path& reference) {
        return canonicalPath(std::filesystem::path(path)) == reference;
    };

    std::vector<bool> evidence;
    std::optional<std::string> bundleRoot;

    if (const auto* path = field("path");
        path && path->starts_with('/') && path->ends_with(definitionSuffix)) {
        bundleRoot = path->substr(0, path->size() - definitionSuffix.size());
        evidence.push_back(matches(*bundleRoot, canonicalBundle));
    }

    const auto* bundlePath = field("bundle path");
    if (bundlePath == nullptr) {
        bundlePath = field("bundle");
    }
    if (bundlePath && bundlePath->starts_with('/') && bundlePath->ends_with(".app")) {
        bundleRoot = *bundlePath;
        evidence.push_back(matches(*bundleRoot, canonicalBundle));
    }

    if (const auto* program = field("program")) {
        const bool absolute = program->starts_with('/');
        evidence.push_back(absolute && matches(*program, canonicalLauncher));
        if (!bundleRoot && absolute && program->ends_with(launcherSuffix)) {
            bundleRoot = program->substr(0, program->size() - launcherSuffix.size());
        }
    }

    if (const auto* programIdentifier = field("program identifier")) {
        const auto identifier =
            std::string_view(*programIdentifier).substr(0, programIdentifier->find(" (mode:"));
        if (identifier.starts_with('/')) {
            evidence.push_back(matches(identifier, canonicalLauncher));
        } else if (bundleRoot) {
            evidence.push_back(canonicalPath(std::filesystem::path(*bundleRoot) / identifier) ==
                               canonicalLauncher);
        } else if (identifier != launcherIdentifier) {
            evidence.push_back(false);
        }
    }

    if (const auto* pidText = field("pid")) {
        const auto pid = parsePid(*pidText);
        if (pid && *pid > 0) {
            const auto executable = processPath(*pid);
            if (executable && executable->starts_with('/')) {
                const auto canonicalExecutable = canonicalPath(*executable);
                evidence.push_back(canonicalExecutable == canonicalLauncher ||
                                   canonicalExecutable == canonicalRuntime);
            }
        }
    }

    if (const auto* version = field("parent bundle version")) {
        if (const auto own = bundleVersion(bundle)) {
            evidence.push_back(*version == *own);
        }
    }

    if (evidence.empty()) {
        return BundledServiceState::stale;
    }
    return std::ranges::all_of(evidence, [](bool item) { return item; })
               ? BundledServiceState::current
               : BundledServiceState::stale;
}

}  // namespace orvex
