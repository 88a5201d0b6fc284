#pragma once

#include <filesystem>
#include <functional>

namespace orvex {

class Desktop;
class Dialogs;
class EventLoop;
class HttpClient;
class InterfaceBuilder;
class LoginItemsService;
class NotificationCenter;
class PortInspector;
class Preferences;
class ProcessRunner;

// The platform services an OrvexApplication talks to. Each must outlive the application.
struct ApplicationPorts {
    EventLoop& loop;
    // The per-user registration of the bundled agent.
    LoginItemsService& service;
    // The shared HTTP session: ephemeral, no cache, 3-second time-outs.
    HttpClient& session;
    ProcessRunner& processRunner;
    // The launchctl tool of the bundle (Contents/Helpers/launchctl).
    std::filesystem::path launchctlTool;
    NotificationCenter& notificationCenter;
    Dialogs& dialogs;
    Desktop& desktop;
    // The user defaults: the notification preferences and the full-screen flag.
    Preferences& preferences;
    InterfaceBuilder& interfaceBuilder;
    // Whether the service port can be bound right now; empty: the configuration's own probe.
    std::function<bool()> portIsAvailable = {};
    // Who holds the service port when it is not available; null: the holder is never named.
    PortInspector* portInspector = nullptr;
};

}  // namespace orvex
