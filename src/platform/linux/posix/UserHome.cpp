/*
 * Takes the home directory from HOME and turns to getpwuid_r only when that is unset or empty.
 */
#include "platform/linux/posix/UserHome.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace orvex {

std::filesystem::path currentUserHome() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    std::vector<char> buffer(4096);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int status = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the entry did not fit. The buffer doubles from 4096 up to 1 MiB (1 << 20);
        // ERANGE at that size gives an empty path.
        if (status == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status == 0 && found != nullptr && found->pw_dir != nullptr) {
            // pw_dir points into buffer, so the returned path must copy it.
            return found->pw_dir;
        }
        return {};
    }
}

}  // namespace orvex
