#pragma once

#include <malloc.h>

#include <cstdlib>

namespace orvex {

// Every repaint of the web view allocates and frees buffers of a few MiB for the page's
// pixels, in the application and in the web process. glibc serves such sizes with mmap and
// returns them at once, so every frame faults in fresh pages: most of the CPU time an idle
// page's periodic repaint costs. Served from the heap, with up to 32 MiB kept free at its
// top, the frames reuse the same memory for about 10 MiB more resident in the process tree.
// Allocator settings the user made through the environment are left as they are.
inline void keepFrameBuffersInHeap() {
    if (std::getenv("GLIBC_TUNABLES") != nullptr ||
        std::getenv("MALLOC_MMAP_THRESHOLD_") != nullptr ||
        std::getenv("MALLOC_TRIM_THRESHOLD_") != nullptr) {
        return;
    }
    constexpr int mebibyte = 1024 * 1024;
    ::mallopt(M_MMAP_THRESHOLD, 16 * mebibyte);
    ::mallopt(M_TRIM_THRESHOLD, 32 * mebibyte);
}

// Gives the heap's free memory back to the system: what keepFrameBuffersInHeap keeps for the
// next frame, and the free pages inside the heap. For when no frame is coming (the window is
// hidden); the next frame takes it again.
inline void returnFreeMemory() {
    ::malloc_trim(0);
}

}  // namespace orvex
