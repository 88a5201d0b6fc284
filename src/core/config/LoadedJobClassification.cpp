// How a job that launchctl printed relates to this bundle (ServiceConfiguration's classifier).

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/config/BundleVersion.h"
#include "core/config/CanonicalPath.h"
#include "core/config/PrintedJob.h"
#include "core/config/PropertyList.h"
#include "core/config/ServiceConfiguration.h"
#include "core/runtime/Error.h"

namespace orvex {

namespace {

// Cutting this suffix off a printed definition path leaves the root of the bundle that holds it.
// The leading slash is part of the suffix, so the root comes out without a trailing separator.
constexpr std::string_view definitionSuffix =
    "/Contents/Library/LaunchAgents/com.quorlan.orvex.service.plist";
constexpr std::string_view launcherSuffix = "/Contents/Helpers/orvex-service";
constexpr std::string_view launcherIdentifier = "Contents/Helpers/orvex-service";

// Accepts an optional sign followed by decimal digits and nothing else. A number outside 32 bits
// gives nothing, as does an empty text.
std::optional<std::int32_t> parsePid(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    // std::from_chars takes a minus sign but not a plus sign, so "+42" is passed on as "42". The
    // digits are known to be non-empty here, hence text.front() is valid.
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

}  // namespace

// Each printed field that can be judged adds one vote, and a single vote against makes the job
// stale. The fields are visited in this order because the earlier ones establish the bundle root
// that a relative program identifier needs later.
BundledServiceState ServiceConfiguration::bundledServiceState(
    std::int32_t status, std::string_view output, const std::filesystem::path& bundle,
    const ProcessPathLookup& processPath) {
    if (status != 0) {
        return BundledServiceState::unloaded;
    }
    const PrintedJob job = PrintedJob::parse(output);
    const auto field = [&job](std::string_view name) { return job.field(name); };

    const auto canonicalBundle = canonicalPath(bundle);
    const auto canonicalLauncher = canonicalPath(bundle / launcherIdentifier);
    const auto canonicalRuntime = canonicalPath(bundle / "Contents/Resources/node/bin/node");
    // The printed path is made canonical like the references, so a bundle reached through a
    // symbolic link still matches.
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

    // "bundle path" is preferred, and "bundle" is consulted only when it is absent. A usable value
    // replaces the root taken from the definition's path, though that path's vote stays.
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
        // A program that is not an absolute path counts against the bundle instead of being
        // skipped.
        evidence.push_back(absolute && matches(*program, canonicalLauncher));
        // The program supplies the root only when neither of the fields above did.
        if (!bundleRoot && absolute && program->ends_with(launcherSuffix)) {
            bundleRoot = program->substr(0, program->size() - launcherSuffix.size());
        }
    }

    if (const auto* programIdentifier = field("program identifier")) {
        // The identifier may be followed by a mode: "Contents/Helpers/orvex-service (mode: 2)" is
        // cut before " (mode:". Without that text find returns npos and the whole value is kept.
        const auto identifier =
            std::string_view(*programIdentifier).substr(0, programIdentifier->find(" (mode:"));
        if (identifier.starts_with('/')) {
            evidence.push_back(matches(identifier, canonicalLauncher));
        } else if (bundleRoot) {
            // A relative identifier says nothing about which bundle it belongs to, so it is
            // resolved against the root the job itself named, not against ours.
            evidence.push_back(canonicalPath(std::filesystem::path(*bundleRoot) / identifier) ==
                               canonicalLauncher);
        } else if (identifier != launcherIdentifier) {
            evidence.push_back(false);
        }
    }

    if (const auto* pidText = field("pid")) {
        const auto pid = parsePid(*pidText);
        if (pid && *pid > 0) {
            // No vote is added when the executable cannot be looked up. A known one may be the
            // launcher or the bundled node runtime; both tie the process to this bundle.
            const auto executable = processPath(*pid);
            if (executable && executable->starts_with('/')) {
                const auto canonicalExecutable = canonicalPath(*executable);
                evidence.push_back(canonicalExecutable == canonicalLauncher ||
                                   canonicalExecutable == canonicalRuntime);
            }
        }
    }

    if (const auto* version = field("parent bundle version")) {
        // The comparison is skipped when this bundle's own build is unknown, so an unreadable
        // Info.plist does not make the job stale.
        if (const auto own = BundleVersion::buildOf(bundle)) {
            evidence.push_back(*version == *own);
        }
    }

    // Must come before the check below, because std::ranges::all_of is true for an empty range and
    // would report the job as current.
    if (evidence.empty()) {
        return BundledServiceState::stale;
    }
    return std::ranges::all_of(evidence, [](bool item) { return item; })
               ? BundledServiceState::current
               : BundledServiceState::stale;
}

}  // namespace orvex
