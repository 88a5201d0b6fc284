#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app/ApplicationHost.h"

namespace orvex {

class EventLoop;
class HttpClient;
class Preferences;
class ProcessRunner;

// The Orvex program on GTK: one GtkApplication per user session ("com.quorlan.orvex"). The
// first instance builds the OrvexApplication over the Linux adapters and runs it; a later
// launch hands its addresses (orvex: URLs) or a plain reopen to that instance and ends.
class GtkApplicationHost final : public ApplicationHost {
  public:
    // The services that live as long as the program.
    struct Services {
        EventLoop& loop;
        HttpClient& session;
        ProcessRunner& processRunner;
        Preferences& preferences;
    };

    // `arguments` are the process's own; the first is the program's name.
    GtkApplicationHost(Services services, std::vector<std::string> arguments);
    ~GtkApplicationHost() override;
    GtkApplicationHost(const GtkApplicationHost&) = delete;
    GtkApplicationHost& operator=(const GtkApplicationHost&) = delete;

    LoginItemsService& loginItems() override;
    EventLoop& loop() override { return services_.loop; }
    void waitUntil(const std::function<bool()>& done) override;
    std::filesystem::path bundle() override;
    ServiceConfiguration loadConfiguration() override;
    BundledServiceState loadedJobState() override;
    DiagnosticsReport gatherDiagnostics() override;
    void showAlertAndWait(const AlertRequest& alert) override;
    int runApplication(const ServiceConfiguration& configuration,
                       const std::vector<std::string>& addresses) override;
    void writeStandardOutput(std::string_view text) override;
    void writeStandardError(std::string_view text) override;

    static constexpr const char* applicationId = "com.quorlan.orvex";

  private:
    struct Running;

    // The index of the button chosen, or -1 for an alert dismissed otherwise or not shown.
    int askAndWait(const AlertRequest& alert);
    // Whether the web view's sandbox can start; when it cannot, says why in the launcher log
    // and in a dialog until the user quits (false) or a Retry finds it mended (true).
    bool webSandboxCanStart(const ServiceConfiguration& configuration);

    Services services_;
    std::vector<std::string> arguments_;
    std::unique_ptr<LoginItemsService> loginItems_;
};

}  // namespace orvex
