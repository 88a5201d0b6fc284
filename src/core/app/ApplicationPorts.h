#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orvex {

class Desktop;
class Dialogs;
class EventLoop;
class HttpClient;
class InterfaceBuilder;
class LogWriter;
class LoginItemsService;
class NotificationCenter;
class PortInspector;
class Preferences;
class ProcessRunner;
class StatusItem;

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
    // Where the launcher log's lines go.
    LogWriter& logWriter;
    // The user the application runs as: its launchd domain is "gui/<userId>".
    std::uint32_t userId;
    // Whether the service port can be bound right now; empty: always.
    std::function<bool()> portIsAvailable = {};
    // Who holds the service port when it is not available; null: the holder is never named.
    PortInspector* portInspector = nullptr;
    // The executable of a running process; empty: never known.
    std::function<std::optional<std::string>(std::int32_t)> processPath = {};
    // The icon in the desktop's tray; null: none.
    StatusItem* statusItem = nullptr;
};

}  // namespace orvex
