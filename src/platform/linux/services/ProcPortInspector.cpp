#include "platform/linux/services/ProcPortInspector.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/posix/FileDescriptor.h"

namespace orvex {
namespace {

// The state number of a listening socket in the kernel's TCP tables.
constexpr std::string_view listenState = "0A";

template <typename Number>
std::optional<Number> parsed(std::string_view text, int base) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// The whole file, or what of it could be read.
std::string fileText(const std::filesystem::path& path) {
    std::string text;
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return text;
    }
    char buffer[16384];
    while (true) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
}

// The fields of one line, split on blanks, without copying.
std::vector<std::string_view> fieldsOf(std::string_view line) {
    std::vector<std::string_view> fields;
    while (true) {
        const auto start = line.find_first_not_of(' ');
        if (start == std::string_view::npos) {
            return fields;
        }
        line.remove_prefix(start);
        const auto end = std::min(line.find(' '), line.size());
        fields.push_back(line.substr(0, end));
        line.remove_prefix(end);
    }
}

// The listening sockets on `port` in one table ("sl local_address rem_address st tx:rx tr:when
// retrnsmt uid timeout inode ..."), addresses as hexadecimal "ADDRESS:PORT". Where the kernel
// cannot be asked this runs before every request to the service: no stream or copy per line.
void collectListening(const std::filesystem::path& table, std::int64_t port,
                      std::vector<PortListener>& sockets) {
    const std::string text = fileText(table);
    std::string_view rest = text;
    bool header = true;
    while (!rest.empty()) {
        const auto end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (std::exchange(header, false)) {
            continue;
        }
        const auto field = fieldsOf(line);
        if (field.size() < 10 || field[3] != listenState) {
            continue;
        }
        const auto colon = field[1].rfind(':');
        if (colon == std::string_view::npos ||
            parsed<std::int64_t>(field[1].substr(colon + 1), 16) != port) {
            continue;
        }
        const auto owner = parsed<std::uint32_t>(field[7], 10);
        const auto inode = parsed<std::uint64_t>(field[9], 10);
        if (owner && inode && *inode != 0) {
            sockets.push_back({*inode, *owner});
        }
    }
}

// The kernel's number for a listening TCP socket's state.
constexpr int tcpListen = 10;

// The listening TCP sockets of `family` on `port`, asked of the kernel's socket diagnostics,
// which look through the listening sockets of that port alone. False when they cannot be
// asked (no netlink here, the diagnostics not built into the kernel); `sockets` is then as
// it was.
bool askKernel(int family, std::int64_t port, std::vector<PortListener>& sockets) {
    const FileDescriptor channel(
        ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (channel.get() < 0) {
        return false;
    }
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = static_cast<std::uint8_t>(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = 1U << tcpListen;
    message.request.id.idiag_sport = htons(static_cast<std::uint16_t>(port));
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(channel.get(), &message, sizeof message, 0,
                 reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
        return false;
    }
    std::vector<PortListener> found;
    // Netlink messages start on 4-byte boundaries. Copied out rather than cast in place: the
    // kernel's macros for this convert signs and cast in the old style.
    const auto aligned = [](std::size_t length) { return (length + 3) & ~std::size_t{3}; };
    const std::size_t headerLength = aligned(sizeof(nlmsghdr));
    char buffer[16384];
    while (true) {
        const ssize_t count = ::recv(channel.get(), buffer, sizeof buffer, 0);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        const auto received = static_cast<std::size_t>(count);
        for (std::size_t offset = 0; offset + sizeof(nlmsghdr) <= received;) {
            nlmsghdr header{};
            std::memcpy(&header, buffer + offset, sizeof header);
            if (header.nlmsg_len < sizeof header || offset + header.nlmsg_len > received) {
                return false;
            }
            if (header.nlmsg_type == NLMSG_DONE) {
                sockets.insert(sockets.end(), found.begin(), found.end());
                return true;
            }
            if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                header.nlmsg_len < headerLength + sizeof(inet_diag_msg)) {
                // An error (NLMSG_ERROR) or an answer this reader does not know.
                return false;
            }
            inet_diag_msg socket{};
            std::memcpy(&socket, buffer + offset + headerLength, sizeof socket);
            // Older kernels do not filter by port; every kernel is checked here.
            if (socket.idiag_state == tcpListen && ntohs(socket.id.idiag_sport) == port &&
                socket.idiag_inode != 0) {
                found.push_back({socket.idiag_inode, socket.idiag_uid});
            }
            offset += aligned(header.nlmsg_len);
        }
    }
}

std::string socketLink(std::uint64_t inode) {
    return "socket:[" + std::to_string(inode) + "]";
}

// The process's control group: its line of the unified hierarchy ("0::/path"), else its line
// of systemd's named hierarchy ("1:name=systemd:/path") on a system that keeps one; empty when
// neither can be read.
std::string controlGroupOf(const std::filesystem::path& processDirectory) {
    const std::string text = fileText(processDirectory / "cgroup");
    std::string unified;
    std::string named;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        const auto first = line.find(':');
        const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) {
            continue;
        }
        const auto controllers = line.substr(first + 1, second - first - 1);
        const auto path = line.substr(second + 1);
        if (line.substr(0, first) == "0" && controllers.empty()) {
            unified = path;
        } else if (controllers == "name=systemd") {
            named = path;
        }
    }
    // On a hybrid system systemd keeps its units in its named hierarchy and mirrors them in
    // the unified one; a process of a unit has the same path in both.
    return !unified.empty() && unified != "/" ? unified : named;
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

ProcPortInspector::ProcPortInspector() : ProcPortInspector("/proc", ::getuid()) {
    askKernel_ = true;
}

ProcPortInspector::ProcPortInspector(std::filesystem::path proc, uid_t user)
    : proc_(std::move(proc)), user_(user) {}

std::optional<PortHolder> ProcPortInspector::holderOf(std::int64_t port) {
    const auto sockets = listenersOf(port);
    if (sockets.empty()) {
        return std::nullopt;
    }
    std::vector<std::string> ownSockets;
    for (const auto& socket : sockets) {
        if (socket.owner == user_) {
            ownSockets.push_back(socketLink(socket.socket));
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

std::vector<PortListener> ProcPortInspector::listenersOf(std::int64_t port) {
    std::vector<PortListener> sockets;
    if (askKernel_ && askKernel(AF_INET, port, sockets)) {
        if (askKernel(AF_INET6, port, sockets)) {
            return sockets;
        }
        sockets.clear();
    }
    collectListening(proc_ / "net/tcp", port, sockets);
    collectListening(proc_ / "net/tcp6", port, sockets);
    return sockets;
}

std::vector<std::string> ProcPortInspector::controlGroupsHolding(std::uint64_t socket) {
    const std::vector<std::string> links{socketLink(socket)};
    std::vector<std::string> groups;
    for (const auto pid : processes(proc_)) {
        const auto directory = proc_ / std::to_string(pid);
        if (holdsAny(directory, links)) {
            if (auto group = controlGroupOf(directory); !group.empty()) {
                groups.push_back(std::move(group));
            }
        }
    }
    return groups;
}

}  // namespace orvex
