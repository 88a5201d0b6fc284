#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvex {

// What listens on a local TCP port, as far as this user may see it.
struct PortHolder {
    struct Process {
        std::int32_t pid = 0;
        // The short name the system keeps for the process (at most 15 bytes on Linux).
        std::string name;
        // The executable with symbolic links resolved; empty when it cannot be read.
        std::filesystem::path executable;
        // The command line as started, the program as given first.
        std::vector<std::string> arguments;

        friend bool operator==(const Process&, const Process&) = default;
    };

    // Empty when a socket listens on the port but its process belongs to another user or
    // cannot be seen.
    std::optional<Process> process;

    friend bool operator==(const PortHolder&, const PortHolder&) = default;
};

}  // namespace orvex
