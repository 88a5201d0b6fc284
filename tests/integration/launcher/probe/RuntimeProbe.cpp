// Stands in for the bundled runtime in the launcher's tests: records the process image it
// was started with into the file named by ORVEX_PROBE_RECORD, then writes one line to each
// of standard output and standard error.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
    const char* recordPath = std::getenv("ORVEX_PROBE_RECORD");
    if (recordPath == nullptr) {
        return 70;
    }
    std::ofstream record(recordPath, std::ios::trunc);
    for (int i = 0; i < argc; ++i) {
        record << "argv " << argv[i] << '\n';
    }
    for (char** entry = environ; *entry != nullptr; ++entry) {
        record << "env " << *entry << '\n';
    }
    char cwd[PATH_MAX] = {};
    if (::getcwd(cwd, sizeof cwd) != nullptr) {
        record << "cwd " << cwd << '\n';
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    char maskText[16];
    std::snprintf(maskText, sizeof maskText, "%04o", static_cast<unsigned>(mask));
    record << "umask " << maskText << '\n';

    // The probe's own descriptors (the record and the directory listing) are skipped.
    DIR* descriptors = ::opendir("/proc/self/fd");
    if (descriptors != nullptr) {
        while (const dirent* entry = ::readdir(descriptors)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            const int fd = std::atoi(entry->d_name);
            if (fd == ::dirfd(descriptors)) {
                continue;
            }
            char target[PATH_MAX] = {};
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            if (::readlink(link.c_str(), target, sizeof target - 1) < 0) {
                continue;
            }
            if (std::strcmp(target, recordPath) == 0) {
                continue;
            }
            record << "fd " << fd << ' ' << target << '\n';
        }
        ::closedir(descriptors);
    }
    record.close();

    std::fputs("probe stdout\n", stdout);
    std::fflush(stdout);
    std::fputs("probe stderr\n", stderr);
    return 0;
}
