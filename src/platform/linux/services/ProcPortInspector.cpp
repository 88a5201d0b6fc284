#include "platform/linux/services/ProcPortInspector.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {
namespace {

// The state number of a listening socket in the kernel's TCP tables.
constexpr std::string_view listenState = "0A";

struct ListeningSocket {
    std::uint64_t inode = 0;
    uid_t owner = 0;
};

template <typename Number>
std::optional<Number> parsed(std::string_view text, int base) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The listening sockets on `port` in one table ("sl local_address rem_address st tx:rx tr:when
// retrnsmt uid timeout inode ..."), addresses as hexadecimal "ADDRESS:PORT".
void collectListening(const std::filesystem::path& table, std::int64_t port,
                      std::vector<ListeningSocket>& sockets) {
    std::istringstream lines(fileText(table));
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        const std::vector<std::string> field{std::istream_iterator<std::string>(fields),
                                             std::istream_iterator<std::string>()};
        if (field.size() < 10 || field[3] != listenState) {
            continue;
        }
        const auto colon = field[1].rfind(':');
        if (colon == std::string::npos ||
            parsed<std::int64_t>(std::string_view(field[1]).substr(colon + 1), 16) != port) {
            continue;
        }
        const auto owner = parsed<uid_t>(field[7], 10);
        const auto inode = parsed<std::uint64_t>(field[9], 10);
        if (owner && inode && *inode != 0) {
            sockets.push_back({*inode, *owner});
        }
    }
}

std::string linkTarget(const std::filesystem::path& link) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(link, error);
    return error ? std::string() : target.string();
}

// The processes in ascending pid order, so that of several sharing a socket the parent,
// usually started first, is found.
std::vector<std::int32_t> processes(const std::filesystem::path& proc) {
    std::vector<std::int32_t> pids;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(proc, error), end; !error && entry != end;
         entry.increment(error)) {
        if (const auto pid = parsed<std::int32_t>(entry->path().filename().string(), 10)) {
            pids.push_back(*pid);
        }
    }
    std::ranges::sort(pids);
    return pids;
}

// Whether the process has a descriptor on one of the sockets; false for what cannot be read.
bool holdsAny(const std::filesystem::path& processDirectory,
              const std::vector<std::string>& socketLinks) {
    std::error_code error;
    for (std::filesystem::directory_iterator entry(processDirectory / "fd", error), end;
         !error && entry != end; entry.increment(error)) {
        if (std::ranges::find(socketLinks, linkTarget(entry->path())) != socketLinks.end()) {
            return true;
        }
    }
    return false;
}

PortHolder::Process describe(const std::filesystem::path& processDirectory, std::int32_t pid) {
    PortHolder::Process process;
    process.pid = pid;
    process.name = fileText(processDirectory / "comm");
    while (!process.name.empty() && process.name.back() == '\n') {
        process.name.pop_back();
    }
    process.executable = linkTarget(processDirectory / "exe");
    const std::string commandLine = fileText(processDirectory / "cmdline");
    std::string_view rest = commandLine;
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        process.arguments.emplace_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return process;
}

}  // namespace

ProcPortInspector::ProcPortInspector() : ProcPortInspector("/proc", ::getuid()) {}

ProcPortInspector::ProcPortInspector(std::filesystem::path proc, uid_t user)
    : proc_(std::move(proc)), user_(user) {}

std::optional<PortHolder> ProcPortInspector::holderOf(std::int64_t port) {
    std::vector<ListeningSocket> sockets;
    collectListening(proc_ / "net/tcp", port, sockets);
    collectListening(proc_ / "net/tcp6", port, sockets);
    if (sockets.empty()) {
        return std::nullopt;
    }
    std::vector<std::string> ownSockets;
    for (const auto& socket : sockets) {
        if (socket.owner == user_) {
            ownSockets.push_back("socket:[" + std::to_string(socket.inode) + "]");
        }
    }
    if (ownSockets.empty()) {
        return PortHolder{};
    }
    for (const auto pid : processes(proc_)) {
        const auto directory = proc_ / std::to_string(pid);
        if (holdsAny(directory, ownSockets)) {
            return PortHolder{describe(directory, pid)};
        }
    }
    return PortHolder{};
}

}  // namespace orvex
