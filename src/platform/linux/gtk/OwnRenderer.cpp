#include "platform/linux/gtk/OwnRenderer.h"

namespace orvex {

namespace {

constexpr const char* rendererVariable = "GSK_RENDERER";
// Whether the renderer in the environment is Orvex's choice rather than the user's.
bool rendererChosenHere = false;

}  // namespace

void chooseOwnRenderer() {
    if (g_getenv(rendererVariable) == nullptr) {
        g_setenv(rendererVariable, "cairo", TRUE);
        rendererChosenHere = true;
    }
}

GObjectPtr<GAppLaunchContext> userLaunchContext() {
    auto context = GObjectPtr<GAppLaunchContext>::adopt(g_app_launch_context_new());
    if (rendererChosenHere) {
        g_app_launch_context_unsetenv(context.get(), rendererVariable);
    }
    return context;
}

gchar** userEnvironment() {
    gchar** environment = g_get_environ();
    return rendererChosenHere ? g_environ_unsetenv(environment, rendererVariable) : environment;
}

}  // namespace orvex
