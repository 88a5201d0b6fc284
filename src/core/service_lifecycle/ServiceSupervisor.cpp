#include "core/service_lifecycle/ServiceSupervisor.h"

#include <utility>

namespace orvex {

ServiceSupervisor::ServiceSupervisor(Ports ports, const ServiceConfiguration& configuration_,
                                     const LauncherLog& launcherLog_, ServiceListener& listener_,
                                     Window& window_)
    : configuration(configuration_),
      launcherLog(launcherLog_),
      listener(listener_),
      window(window_),
      loop(ports.loop),
      service(ports.service),
      session(ports.session),
      processRunner(ports.processRunner),
      launchctlTool(std::move(ports.launchctlTool)),
      dialogs(ports.dialogs),
      desktop(ports.desktop),
      preferences(ports.preferences),
      portIsAvailable(ports.portIsAvailable ? std::move(ports.portIsAvailable)
                                            : std::function<bool()>([] { return true; })),
      portInspector(ports.portInspector),
      userId(ports.userId),
      processPath(ports.processPath ? std::move(ports.processPath)
                                    : ServiceConfiguration::ProcessPathLookup([](std::int32_t) {
                                          return std::optional<std::string>();
                                      })) {}

}  // namespace orvex
