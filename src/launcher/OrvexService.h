#pragma once

namespace orvex {

// The launcher program: launchd (here the systemd user manager) starts it as the agent's
// program; it prepares the service's process state and replaces itself with the bundled
// runtime running the service. It reads no arguments.
class OrvexService {
  public:
    // Returns only on failure, after reporting it on standard error: the exit status.
    static int main();
};

}  // namespace orvex
