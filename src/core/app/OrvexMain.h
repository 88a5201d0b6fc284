#pragma once

#include <string>
#include <vector>

#include "core/platform/ApplicationHost.h"
#include "core/runtime/Error.h"

namespace orvex {

// The entry point of the Orvex program.
class OrvexMain {
  public:
    // Either the "--unregister-service" maintenance mode or a windowed run. Returns the
    // process's exit status: 0, or 1 after a fatal start failure.
    static int main(const std::vector<std::string>& arguments, ApplicationHost& host);

  private:
    static int fatalStartFailure(const Error& error, ApplicationHost& host);
};

}  // namespace orvex
