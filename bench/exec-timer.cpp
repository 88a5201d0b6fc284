// Reads the monotonic clock, puts it in ORVEX_BENCH_EXEC_NS and becomes PROGRAM, so that a
// stand-in runtime (orvex-bench-runtime-stamp) can tell how long it took to reach its first
// instruction, directly or through the launcher.
//
//   orvex-bench-exec PROGRAM [ARG...]
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARG...]\n", argv[0]);
        return 2;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::string value =
        std::to_string(static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
    ::setenv("ORVEX_BENCH_EXEC_NS", value.c_str(), 1);
    ::execv(argv[1], argv + 1);
    std::fprintf(stderr, "orvex-bench-exec: %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
