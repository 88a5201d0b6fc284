#include "core/config/ServiceConfiguration.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <utility>
#include <vector>

#include "core/config/CanonicalPath.h"
#include "core/config/PrivateLog.h"
#include "core/config/PropertyList.h"
#include "core/config/UserHome.h"
#include "core/platform/Preferences.h"
#include "core/runtime/Error.h"

namespace orvex {

namespace {

constexpr std::int64_t legacyPort = 4789;

// Carried over from the legacy agent, in this order.
constexpr std::array<std::string_view, 5> carriedOverVariables = {
    "EMRO_DURABLE_STATE", "EMRO_DURABLE_PROJECT", "EMRO_CODING_AGENT_DIR", "ORVEX_WEB_ORIGIN",
    "ORVEX_API_ORIGIN"};

Error invalidConfiguration() {
    return orvexError(1, "The bundled service configuration is invalid.");
}

// A path taken as a directory: relative values are resolved against the working directory.
std::filesystem::path directoryPath(const std::filesystem::path& path) {
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    if (error) {
        absolute = path;
    }
    while (!absolute.has_filename() && absolute.has_relative_path()) {
        absolute = absolute.parent_path();
    }
    return absolute;
}

// An optional "+" or "-", then one or more ASCII digits and nothing else; fits in 64 bits.
std::optional<std::int64_t> parseDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const std::string digits = negative ? "-" + std::string(text) : std::string(text);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

// The variables the legacy definition defines, or nothing when it cannot be read or is not
// the legacy agent's definition.
std::optional<std::map<std::string, std::string>> legacyDefinedEnvironment(
    const std::filesystem::path& legacyPlist) {
    try {
        const auto legacy = PropertyList::readFile(legacyPlist);
        const auto* legacyLabel = legacy.find("Label");
        const auto* variables = legacy.find("EnvironmentVariables");
        if (legacyLabel == nullptr || legacyLabel->string() == nullptr ||
            *legacyLabel->string() != ServiceConfiguration::legacyLabel || variables == nullptr) {
            return std::nullopt;
        }
        return variables->stringDictionary();
    } catch (const Error&) {
        return std::nullopt;
    }
}

// The environment carried over from the legacy agent during a takeover. Nothing here fails:
// problems with the preferences or the legacy definition only reduce what is carried over.
std::map<std::string, std::string> carriedOverEnvironment(
    Preferences* preferences, const std::filesystem::path& legacyPlist) {
    if (preferences == nullptr) {
        return {};
    }
    std::map<std::string, std::string> environment;
    try {
        if (auto saved = preferences->value(ServiceConfiguration::preferencesDomain,
                                            ServiceConfiguration::serviceEnvironmentKey)) {
            environment = saved->stringDictionary().value_or(environment);
        }
    } catch (const Error&) {
    }

    const auto legacyEnvironment = legacyDefinedEnvironment(legacyPlist);
    if (!legacyEnvironment) {
        return environment;
    }
    for (const auto name : carriedOverVariables) {
        if (const auto found = legacyEnvironment->find(std::string(name));
            found != legacyEnvironment->end()) {
            environment.insert_or_assign(found->first, found->second);
        }
    }
    try {
        preferences->setValue(ServiceConfiguration::preferencesDomain,
                              ServiceConfiguration::serviceEnvironmentKey,
                              PropertyList::fromStrings(environment));
    } catch (const Error&) {
    }
    return environment;
}

void writeIgnoringResult(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

bool ServiceConfiguration::savedEnvironmentRecords(Preferences& preferences,
                                                   const std::filesystem::path& legacyPlist) {
    const auto legacyEnvironment = legacyDefinedEnvironment(legacyPlist);
    if (!legacyEnvironment) {
        return true;
    }
    std::map<std::string, std::string> saved;
    try {
        if (auto stored = preferences.value(preferencesDomain, serviceEnvironmentKey)) {
            saved = stored->stringDictionary().value_or(saved);
        }
    } catch (const Error&) {
    }
    for (const auto name : carriedOverVariables) {
        const auto defined = legacyEnvironment->find(std::string(name));
        if (defined == legacyEnvironment->end()) {
            continue;
        }
        const auto recorded = saved.find(defined->first);
        if (recorded == saved.end() || recorded->second != defined->second) {
            return false;
        }
    }
    return true;
}

std::string utcTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

ServiceConfiguration::ServiceConfiguration(const std::filesystem::path& bundle)
    : ServiceConfiguration(bundle, &userPreferences(), currentUserHome()) {}

ServiceConfiguration::ServiceConfiguration(const std::filesystem::path& bundle,
                                           Preferences* preferences,
                                           const std::filesystem::path& userHome)
    : bundle_(directoryPath(bundle)) {
    const auto definition =
        PropertyList::readFile(bundle_ / "Contents/Library/LaunchAgents" / std::string(plistName));
    if (definition.dictionary() == nullptr) {
        throw invalidConfiguration();
    }
    const auto* definedLabel = definition.find("Label");
    if (definedLabel == nullptr || definedLabel->string() == nullptr ||
        *definedLabel->string() != label) {
        throw invalidConfiguration();
    }
    const auto* variables = definition.find("EnvironmentVariables");
    auto defined = variables != nullptr ? variables->stringDictionary() : std::nullopt;
    if (!defined) {
        throw invalidConfiguration();
    }
    const auto portText = defined->find("EMRO_DURABLE_PORT");
    const auto parsedPort =
        portText != defined->end() ? parseDecimal(portText->second) : std::nullopt;
    if (!parsedPort || *parsedPort <= 0 || *parsedPort >= 65536) {
        throw invalidConfiguration();
    }
    port_ = *parsedPort;

    const auto definedHome = defined->find("HOME");
    replacesLegacyService_ = port_ == legacyPort && !defined->contains("EMRO_DURABLE_STATE") &&
                             definedHome == defined->end();
    home_ = directoryPath(definedHome != defined->end() ? std::filesystem::path(definedHome->second)
                                                        : userHome);

    if (replacesLegacyService_) {
        environment_ = carriedOverEnvironment(preferences, legacyPlist());
    }
    for (auto& [name, value] : *defined) {
        environment_.insert_or_assign(name, value);
    }

    const auto state = environment_.find("EMRO_DURABLE_STATE");
    stateDirectory_ = state != environment_.end()
                          ? directoryPath(state->second)
                          : home_ / "Library/Application Support/Emro Durable App";
}

std::string ServiceConfiguration::origin() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

std::filesystem::path ServiceConfiguration::logsDirectory() const {
    return home_ / "Library/Logs/Orvex";
}

std::filesystem::path ServiceConfiguration::launcherLog() const {
    return logsDirectory() / "launcher.log";
}

std::filesystem::path ServiceConfiguration::serviceLog() const {
    return logsDirectory() / "service.log";
}

std::filesystem::path ServiceConfiguration::legacyPlist() const {
    return home_ / "Library/LaunchAgents/local.emro-durable-app.plist";
}

bool ServiceConfiguration::portIsAvailable() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const int reuse = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) {
        ::close(fd);
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

std::filesystem::path ServiceConfiguration::executablePath() {
    // readlink reports truncation only by filling the whole buffer, so grow until it fits.
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length <= 0) {
            throw orvexError(6, "The Orvex executable path could not be located.");
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::filesystem::path ServiceConfiguration::enclosingBundle(
    const std::filesystem::path& executable) {
    std::error_code error;
    auto candidate = canonicalPath(executable).parent_path();
    while (candidate != candidate.root_path() && !candidate.empty()) {
        if (candidate.extension() == ".app" &&
            std::filesystem::exists(candidate / "Contents/Info.plist", error)) {
            return candidate;
        }
        candidate = candidate.parent_path();
    }
    throw orvexError(2, "The Orvex application bundle could not be located.");
}

void ServiceConfiguration::log(std::string_view message) const {
    std::string line = utcTimestamp();
    line += ' ';
    line += message;
    line += '\n';
    writeIgnoringResult(STDERR_FILENO, line);

    try {
        createPrivateDirectory(logsDirectory());
    } catch (const Error&) {
        return;
    }
    const int fd = openLogForAppending(launcherLog());
    if (fd < 0) {
        return;
    }
    writeIgnoringResult(fd, line);
    ::close(fd);
}

}  // namespace orvex
