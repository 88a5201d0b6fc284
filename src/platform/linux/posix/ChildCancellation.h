#pragma once

#include <atomic>

#include "platform/linux/posix/FileDescriptor.h"

namespace orvex {

// Lets one thread end the child processes that a worker thread waits for in runChild. While
// the worker runs inside a Scope of a cancellation, runChild on it watches that cancellation:
// once raised, the child's process group is killed, the child reaped, and runChild throws the
// POSIX ECANCELED Error; every later runChild on the worker throws the same at once, starting
// nothing. A worker ended this way leaves neither a running child nor a zombie behind.
class ChildCancellation {
  public:
    // Throws the POSIX Error when no descriptor can be had.
    ChildCancellation();
    ChildCancellation(const ChildCancellation&) = delete;
    ChildCancellation& operator=(const ChildCancellation&) = delete;

    // From any thread; raising twice is raising once.
    void raise() noexcept;
    bool isRaised() const noexcept { return raised_.load(); }
    // Readable once raised, for poll.
    int descriptor() const noexcept { return signal_.get(); }

    // Makes `cancellation` the calling thread's while it lives.
    class Scope {
      public:
        explicit Scope(ChildCancellation& cancellation);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        ChildCancellation* previous_;
    };

    // The calling thread's cancellation; null outside every Scope.
    static ChildCancellation* current() noexcept;

  private:
    FileDescriptor signal_;
    std::atomic<bool> raised_{false};
};

}  // namespace orvex
