/*
 * Builds the supervisor from its ports and gives it its JSON reads. The platform services are
 * divided between the jobs, which get the launchctl and registration side, and the errors, which
 * get the dialogs and the desktop; Retry reaches back into the supervisor by spawning a new run of
 * startService().
 */
#include "core/service_lifecycle/ServiceSupervisor.h"

#include <utility>

#include "core/runtime/Spawn.h"
#include "core/shared/ReadJSON.h"

namespace orvex {

// errors_ is handed a reference to jobs_, so jobs_ has to stay declared before it in the class:
// members are built in declaration order, whatever the order here.
ServiceSupervisor::ServiceSupervisor(Ports ports, const ServiceConfiguration& configuration_,
                                     const LauncherLog& launcherLog_, ServiceListener& listener_,
                                     ServiceWindow& window_)
    : configuration(configuration_),
      launcherLog(launcherLog_),
      listener(listener_),
      window(window_),
      loop(ports.loop),
      session(ports.session),
      preferences(ports.preferences),
      jobs_(
          ServiceJobs::Ports{
              .loop = ports.loop,
              .service = ports.service,
              .processRunner = ports.processRunner,
              .launchctlTool = std::move(ports.launchctlTool),
              .portIsAvailable = std::move(ports.portIsAvailable),
              .portInspector = ports.portInspector,
              .userId = ports.userId,
              .processPath = std::move(ports.processPath),
          },
          configuration_, launcherLog_),
      errors_(ports.dialogs, ports.desktop, jobs_, configuration_, launcherLog_, window_,
              [this] { spawn(loop, startService()); }) {}

Task<nlohmann::json> ServiceSupervisor::readJSON(std::string path) {
    return readServiceJSON(session, configuration.origin(), std::move(path));
}

}  // namespace orvex
