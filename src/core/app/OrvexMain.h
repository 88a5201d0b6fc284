#pragma once

#include <string>
#include <vector>

#include "core/app/ApplicationHost.h"
#include "core/runtime/Error.h"

namespace orvex {

// The entry point of the Orvex program.
class OrvexMain {
  public:
    // Does what the command line asks (see CommandLine): prints the usage text, the version
    // or the diagnostics report, runs the "--unregister-service" or "--update-service"
    // maintenance mode, or runs the windowed application. Returns the process's exit status:
    // 0; 1 after a fatal start failure, a failed maintenance mode or when the version cannot
    // be read; CommandLine::usageErrorStatus for a usage error, which is reported before any
    // window opens.
    static int main(const std::vector<std::string>& arguments, ApplicationHost& host);

  private:
    static int unregisterService(ApplicationHost& host);
    static int updateService(ApplicationHost& host);
    static int printVersion(ApplicationHost& host);
    static int fatalStartFailure(const Error& error, ApplicationHost& host);
};

}  // namespace orvex
