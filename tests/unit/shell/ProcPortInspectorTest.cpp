/*
 * Builds a small process file system in a temporary folder and asks ProcPortInspector who listens
 * on which port. The answer takes two steps: a row of net/tcp or net/tcp6 gives the inode of a
 * listening socket, and a "socket:[inode]" link in a process's fd folder gives the process. The
 * tests check both steps together, the socket listing alone, and the way from an inode to the
 * control groups of its holder. Each test fills its own FakeProc before it asks, so no state
 * passes between them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/services/ProcPortInspector.h"
#include "support/TemporaryDirectory.h"

using namespace orvex;
using namespace orvex::testing;

namespace {

constexpr uid_t user = 1000;

// A process file system in miniature: the two socket tables and a few processes with their
// descriptors, names, executables and command lines.
class FakeProc {
  public:
    // Both tables exist from the start with only their heading, so a test that adds sockets to one
    // of them still offers two readable tables.
    FakeProc() {
        std::filesystem::create_directories(root() / "net");
        const std::string header =
            "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
            "timeout inode\n";
        std::ofstream(root() / "net/tcp") << header;
        std::ofstream(root() / "net/tcp6") << header;
    }

    const std::filesystem::path& root() const { return directory.path(); }

    // Addresses and states are in the kernel's own notation: hexadecimal address and port, then
    // the state, where 0A is listening and 01 is an established connection. The inode is what ties
    // the row to a process's descriptor.
    void socket(const char* table, const std::string& local, const std::string& remote,
                const char* state, uid_t owner, int inode) {
        // Opened for appending, since a plain ofstream would empty the table and lose the heading
        // and the earlier rows.
        std::ofstream(root() / "net" / table, std::ios::app)
            << "   0: " << local << " " << remote << " " << state
            << " 00000000:00000000 00:00000000 00000000  " << owner << "        0 " << inode
            << " 1 0000000000000000 100 0 0 10 0\n";
    }

    // Creates the process's folder, so it must come before controlGroups for the same pid, and it
    // can run just once for a pid because create_symlink fails on an existing name.
    void process(int pid, const std::string& name, const std::string& executable,
                 const std::vector<std::string>& arguments,
                 const std::vector<std::string>& descriptors) {
        const auto dir = root() / std::to_string(pid);
        std::filesystem::create_directories(dir / "fd");
        std::ofstream(dir / "comm") << name << "\n";
        std::ofstream commandLine(dir / "cmdline");
        // Every argument ends in a null byte, as in the kernel's cmdline, so an argument may
        // itself contain spaces.
        for (const auto& argument : arguments) {
            commandLine << argument << '\0';
        }
        std::filesystem::create_symlink(executable, dir / "exe");
        int fd = 0;
        // The links need no existing target: "socket:[111]" is only text to be read back, as it is
        // under /proc. Descriptors are numbered from 0 in the order given.
        for (const auto& target : descriptors) {
            std::filesystem::create_symlink(target, dir / "fd" / std::to_string(fd++));
        }
    }

    // <pid>/cgroup with `lines`.
    void controlGroups(int pid, const std::string& lines) {
        // Replaces the whole file, so a second call for a pid drops the lines of the first.
        std::ofstream(root() / std::to_string(pid) / "cgroup", std::ios::trunc) << lines;
    }

  private:
    TemporaryDirectory directory;
};

// Returns an optional so that a row can hold it beside std::nullopt in the same table.
std::optional<PortHolder> seen(int pid, std::string name, std::string executable,
                               std::vector<std::string> arguments) {
    return PortHolder{PortHolder::Process{.pid = pid,
                                          .name = std::move(name),
                                          .executable = std::move(executable),
                                          .arguments = std::move(arguments)}};
}

TEST(ProcPortInspector, TracesTheListeningSocketOnThePortToItsProcess) {
    FakeProc proc;
    const std::string nowhere = "00000000:0000";
    const std::string nowhere6 = std::string(32, '0') + ":0000";
    // 8080 on 127.0.0.1, shared by a parent and the child it forked.
    proc.socket("tcp", "0100007F:1F90", nowhere, "0A", user, 111);
    // 8081 on [::1] only.
    proc.socket("tcp6", "00000000000000000000000001000000:1F91", nowhere6, "0A", user, 222);
    // 8082 only connected, never listened on; 8085 only a peer's port.
    proc.socket("tcp", "0100007F:1F92", "0100007F:D431", "01", user, 333);
    // C350 is local port 50000 and 1F95 is 8085 on the remote side, so a search that looked at
    // both address columns would wrongly find 8085.
    proc.socket("tcp", "0100007F:C350", "0100007F:1F95", "01", user, 334);
    // 8083 another user's socket, whose process this user can see all the same (as root).
    proc.socket("tcp", "00000000:1F93", nowhere, "0A", 2000, 444);
    // 8084 listened on, but no process this user can see holds it.
    proc.socket("tcp6", std::string(32, '0') + ":1F94", nowhere6, "0A", user, 555);

    // Processes 1200 and 300 both hold inode 111. The expected holder of 8080 is 300, the parent,
    // although the child is created first here.
    proc.process(1200, "node", "/usr/bin/node", {"node", "worker.mjs"},
                 {"/dev/null", "socket:[111]"});
    proc.process(300, "node", "/usr/bin/node",
                 {"/opt/Other/Orvex.app/Contents/Resources/node/bin/node", "--conditions=source",
                  "/opt/Other/Orvex.app/Contents/Resources/service/server.mjs"},
                 {"/dev/null", "pipe:[9]", "socket:[111]"});
    proc.process(77, "python3", "/usr/bin/python3.11", {"python3", "-m", "http.server"},
                 {"socket:[2220]", "socket:[222]"});
    proc.process(400, "nginx", "/usr/sbin/nginx", {"nginx"}, {"socket:[444]"});
    // 5550 begins with 555, the inode listening on 8084, so comparing only the leading digits
    // would name sshd for that port. 333 is the connected socket on 8082, which must not count as
    // a listener.
    proc.process(500, "sshd", "/usr/sbin/sshd", {"sshd"}, {"socket:[5550]", "socket:[333]"});

    ProcPortInspector inspector(proc.root(), user);
    // Two different answers lack a process: std::nullopt means nobody listens on the port, while
    // an empty PortHolder means the port is taken but its process is not named. 8083 belongs to
    // the second kind, although nginx visibly holds inode 444, because the socket's owner is 2000
    // and not the inspector's user.
    const struct {
        std::int64_t port;
        std::optional<PortHolder> holder;
    } cases[] = {
        {8080, seen(300, "node", "/usr/bin/node",
                    {"/opt/Other/Orvex.app/Contents/Resources/node/bin/node", "--conditions=source",
                     "/opt/Other/Orvex.app/Contents/Resources/service/server.mjs"})},
        {8081, seen(77, "python3", "/usr/bin/python3.11", {"python3", "-m", "http.server"})},
        {8082, std::nullopt},
        {8083, PortHolder{}},
        {8084, PortHolder{}},
        {8085, std::nullopt},
        {8086, std::nullopt},
    };
    for (const auto& [port, holder] : cases) {
        SCOPED_TRACE(port);
        EXPECT_EQ(inspector.holderOf(port), holder);
    }
}

TEST(ProcPortInspector, UnreadableTablesMeanNothingListens) {
    // There is no net folder in here, so neither table can be opened; the answer is the same as
    // for a free port, not an exception.
    TemporaryDirectory empty;
    EXPECT_EQ(ProcPortInspector(empty.path(), user).holderOf(8080), std::nullopt);
}

TEST(ProcPortInspector, ListsEveryListeningSocketOfThePortWithItsOwner) {
    FakeProc proc;
    const std::string nowhere = "00000000:0000";
    const std::string nowhere6 = std::string(32, '0') + ":0000";
    // 12AB is 4779. The row after this one is a connection on the same local port and the next
    // listens on 12AC, 4780, so neither may appear in the list for 4779.
    proc.socket("tcp", "0100007F:12AB", nowhere, "0A", user, 555);
    proc.socket("tcp", "0100007F:12AB", "0100007F:9C40", "01", user, 556);
    proc.socket("tcp", "0100007F:12AC", nowhere, "0A", 0, 557);
    proc.socket("tcp6", std::string(32, '0') + ":12AB", nowhere6, "0A", 2000, 777);
    ProcPortInspector inspector(proc.root(), user);
    // The IPv4 listener comes before the IPv6 one, and the comparison depends on that order.
    // Unlike holderOf, the listing also gives the owner of another user's socket.
    EXPECT_EQ(inspector.listenersOf(4779),
              (std::vector<PortListener>{{.socket = 555, .owner = user},
                                         {.socket = 777, .owner = 2000}}));
    EXPECT_EQ(inspector.listenersOf(4781), std::vector<PortListener>{});
}

TEST(ProcPortInspector, ReadsTheHoldersControlGroupFromTheHierarchySystemdKeepsUnitsIn) {
    const std::string unit = "/user.slice/user-1000.slice/user@1000.service/app.slice/x.service";
    // A cgroup line is "id:controllers:path". The unified hierarchy has id 0 and no controllers,
    // and systemd's own older one is called name=systemd. Where both give the same unit it is
    // listed once, and a bare "/" adds nothing.
    const struct {
        const char* system;
        std::string lines;
        std::vector<std::string> groups;
    } cases[] = {
        {"unified", "0::" + unit + "\n", {unit}},
        {"hybrid", "12:name=systemd:" + unit + "\n0::" + unit + "\n", {unit}},
        {"hybrid, unified left at its root", "12:name=systemd:" + unit + "\n0::/\n", {unit}},
        {"legacy", "5:memory:/m\n1:name=systemd:" + unit + "\n", {unit}},
        {"a controller's hierarchy only", "4:memory:" + unit + "\n", {}},
        {"nothing readable", "", {}},
    };
    for (const auto& [system, lines, groups] : cases) {
        SCOPED_TRACE(system);
        FakeProc proc;
        proc.process(42, "node", "/usr/bin/node", {"node"}, {"/dev/null", "socket:[555]"});
        // A second process with another socket and another group: its "/elsewhere.scope" must not
        // turn up among the groups for inode 555.
        proc.process(43, "sh", "/bin/sh", {"sh"}, {"socket:[999]"});
        proc.controlGroups(42, lines);
        proc.controlGroups(43, "0::/elsewhere.scope\n");
        ProcPortInspector inspector(proc.root(), user);
        EXPECT_EQ(inspector.controlGroupsHolding(555), groups);
        EXPECT_EQ(inspector.controlGroupsHolding(556), std::vector<std::string>{})
            << "no process holds it";
    }
}

}  // namespace
