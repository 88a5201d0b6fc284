#include "platform/linux/gtk/OwnRenderer.h"

#include <map>
#include <optional>
#include <string>

namespace orvex {

namespace {

constexpr const char* rendererVariable = "GSK_RENDERER";

// The variables Orvex set for itself, with the value each had before (none: unset).
std::map<std::string, std::optional<std::string>>& setHere() {
    static std::map<std::string, std::optional<std::string>> variables;
    return variables;
}

}  // namespace

void setForOrvexOnly(const char* name, const std::string& value) {
    if (!setHere().contains(name)) {
        const char* before = g_getenv(name);
        setHere().emplace(name,
                          before != nullptr ? std::optional<std::string>(before) : std::nullopt);
    }
    g_setenv(name, value.c_str(), TRUE);
}

void chooseOwnRenderer() {
    if (g_getenv(rendererVariable) == nullptr) {
        setForOrvexOnly(rendererVariable, "cairo");
    }
}

GObjectPtr<GAppLaunchContext> userLaunchContext() {
    auto context = GObjectPtr<GAppLaunchContext>::adopt(g_app_launch_context_new());
    for (const auto& [name, before] : setHere()) {
        if (before) {
            g_app_launch_context_setenv(context.get(), name.c_str(), before->c_str());
        } else {
            g_app_launch_context_unsetenv(context.get(), name.c_str());
        }
    }
    return context;
}

gchar** userEnvironment() {
    gchar** environment = g_get_environ();
    for (const auto& [name, before] : setHere()) {
        environment = before ? g_environ_setenv(environment, name.c_str(), before->c_str(), TRUE)
                             : g_environ_unsetenv(environment, name.c_str());
    }
    return environment;
}

}  // namespace orvex
