/*
 * Picks how this process draws and keeps its environment changes away from the programs it
 * launches. setForOrvexOnly() records a variable's earlier value in setHere() before overwriting
 * it; userLaunchContext() and userEnvironment() replay that record to undo the changes for a
 * child. chooseOwnRenderer() also stores the answer webViewMayUseGpu() gives, which is false until
 * then.
 */
#include "platform/linux/gtk/OwnRenderer.h"

#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <system_error>

#include "core/app/RendererChoice.h"

namespace orvex {

namespace {

constexpr const char* rendererVariable = "GSK_RENDERER";

bool webViewAcceleration = false;

// The variables Orvex set for itself, with the value each had before (none: unset).
std::map<std::string, std::optional<std::string>>& setHere() {
    static std::map<std::string, std::optional<std::string>> variables;
    return variables;
}

}  // namespace

void setForOrvexOnly(const char* name, const std::string& value) {
    // Only the first call records. If a variable held "a" and is set to "b" and then "c", the
    // record still says "a", not Orvex's own "b".
    if (!setHere().contains(name)) {
        const char* before = g_getenv(name);
        // The value is copied before g_setenv runs, which may invalidate the pointer from
        // g_getenv.
        setHere().emplace(name,
                          before != nullptr ? std::optional<std::string>(before) : std::nullopt);
    }
    g_setenv(name, value.c_str(), TRUE);
}

void chooseOwnRenderer() {
    const char* user = g_getenv(rendererVariable);
    // An empty variable counts as no choice by the user.
    const RendererChoice choice = RendererChoice::forMachine({
        .userRenderer = user != nullptr && *user != '\0' ? std::optional<std::string>(user)
                                                          : std::nullopt,
        .gpuRenderNode = hasUsableRenderNode(),
    });
    if (choice.gtkRenderer) {
        setForOrvexOnly(rendererVariable, *choice.gtkRenderer);
    }
    webViewAcceleration = choice.webViewAcceleration;
}

bool webViewMayUseGpu() {
    return webViewAcceleration;
}

bool hasUsableRenderNode(const std::filesystem::path& directory) {
    std::error_code error;
    // With the error code, a directory that cannot be opened gives an end iterator instead of an
    // exception, so the answer is false.
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        if (entry.path().filename().string().starts_with("renderD") &&
            ::access(entry.path().c_str(), R_OK | W_OK) == 0) {
            return true;
        }
    }
    return false;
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
        // Both calls take over the list and may return a different one, so the result must replace
        // the old pointer.
        environment = before ? g_environ_setenv(environment, name.c_str(), before->c_str(), TRUE)
                             : g_environ_unsetenv(environment, name.c_str());
    }
    return environment;
}

}  // namespace orvex
