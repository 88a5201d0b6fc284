#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// What every fuzz target shares: its entry point, and a property check that stops the run
// with a message (the fuzzer then saves the input that broke it).

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace orvex::fuzz {

inline void check(bool holds, std::string_view property) {
    if (!holds) {
        std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(property.size()),
                     property.data());
        std::abort();
    }
}

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input up to its first line feed, and the rest: targets that need a small header (a
// status, a mode) read it from the first line, so the seeds stay readable.
struct FirstLine {
    std::string_view line;
    std::string_view rest;

    explicit FirstLine(std::string_view input) {
        const std::size_t end = input.find('\n');
        line = input.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
    }
};

}  // namespace orvex::fuzz
