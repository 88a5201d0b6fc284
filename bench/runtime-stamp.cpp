// A stand-in for the bundled runtime that records when its first instruction ran. Started
// either through orvex-service or directly by orvex-bench-exec, it writes the time since
// ORVEX_BENCH_EXEC_NS (CLOCK_MONOTONIC, set by orvex-bench-exec just before its exec) in
// nanoseconds to the file named by ORVEX_BENCH_STAMP, then exits. Linked statically, so
// nothing runs before it but the kernel's exec and the C library's start-up.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

long long startedAt = 0;

long long monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

// Runs before main and before every other constructor of the program.
__attribute__((constructor(101))) void recordStart() {
    startedAt = monotonicNanoseconds();
}

}  // namespace

int main() {
    const char* execAt = std::getenv("ORVEX_BENCH_EXEC_NS");
    const char* stampPath = std::getenv("ORVEX_BENCH_STAMP");
    if (execAt == nullptr || stampPath == nullptr) {
        return 2;
    }
    const long long elapsed = startedAt - std::strtoll(execAt, nullptr, 10);
    const int fd = ::open(stampPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return 1;
    }
    char line[32];
    const int length = std::snprintf(line, sizeof line, "%lld\n", elapsed);
    const bool written = length > 0 && ::write(fd, line, static_cast<size_t>(length)) == length;
    ::close(fd);
    return written ? 0 : 1;
}
