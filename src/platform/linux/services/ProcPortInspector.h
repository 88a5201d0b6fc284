#pragma once

#include <sys/types.h>

#include <filesystem>

#include "core/platform/PortInspector.h"

namespace orvex {

// Finds a port's holder in the process file system: the listening sockets of the port (their
// inode and owner), then the process with a descriptor on one of them ("socket:[inode]" under
// <pid>/fd), and its control group from <pid>/cgroup. A socket of another user is never traced
// to its process, even where this user could (as root), and is reported as held by an unseen
// one.
//
// The sockets come from the kernel's socket diagnostics (netlink), which answer for the
// listening sockets of one port alone; net/tcp and net/tcp6 are the fallback where those
// cannot be asked. Reading the two tables walks the whole of the kernel's socket hash, about
// 2 ms on a small machine against 35 us for the diagnostics: too dear before every poll.
class ProcPortInspector final : public PortInspector {
  public:
    // This system's /proc, for the current user; the listeners from the kernel's socket
    // diagnostics where they can be asked.
    ProcPortInspector();
    // Another process file system, read for `user`; the listeners from its tables alone.
    ProcPortInspector(std::filesystem::path proc, uid_t user);

    std::optional<PortHolder> holderOf(std::int64_t port) override;
    std::vector<PortListener> listenersOf(std::int64_t port) override;
    // From each process's line of the unified hierarchy ("0::"), or of systemd's own where
    // the unified one is not systemd's.
    std::vector<std::string> controlGroupsHolding(std::uint64_t socket) override;

  private:
    std::filesystem::path proc_;
    uid_t user_;
    bool askKernel_ = false;
};

}  // namespace orvex
