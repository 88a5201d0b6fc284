#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/systemd/UserManager.h"

namespace orvex {

// What one run of the tool prints and returns.
struct ToolOutput {
    int status = 0;
    std::string standardOutput;
    std::string standardError;
};

// The launchctl sub-commands Orvex uses, answered by the systemd user manager in the domain
// gui/<uid> of the calling user:
//
//   print gui/<uid>/<label>       the job as launchd prints it; 113 when it is not loaded
//   bootout gui/<uid>/<label>     stops and unloads the job; 3 when it is not loaded
//   bootstrap gui/<uid> <plist>   loads the definition for this session and starts it;
//                                 5 when the label is already loaded
//
// A job is the unit "<label>.service". A definition loaded with bootstrap becomes a runtime
// unit in $XDG_RUNTIME_DIR/systemd/user, removed again by bootout.
class LaunchctlTool {
  public:
    explicit LaunchctlTool(uid_t uid);

    // The arguments without the program name.
    ToolOutput run(const std::vector<std::string>& arguments);

  private:
    ToolOutput print(std::string_view label);
    ToolOutput bootout(std::string_view label);
    ToolOutput bootstrap(const std::string& definition);

    std::string domain() const;

    uid_t uid_;
    UserManager manager_;
};

}  // namespace orvex
