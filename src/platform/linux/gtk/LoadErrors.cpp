/*
 * Maps a GError to the core's Error, folding two WebKit codes into one cancelled case.
 */
#include "platform/linux/gtk/LoadErrors.h"

#include "core/platform/HttpClient.h"

namespace orvex {

Error loadError(const GError& error) {
    const bool superseded =
        error.domain == WEBKIT_NETWORK_ERROR && error.code == WEBKIT_NETWORK_ERROR_CANCELLED;
    const bool stoppedByPolicy =
        error.domain == WEBKIT_POLICY_ERROR &&
        error.code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE;
    if (superseded || stoppedByPolicy) {
        // Only the message is kept here; WebKitView::loadFailed() recognises the case by the code
        // UrlError::cancelled.
        return urlError(UrlError::cancelled, error.message);
    }
    return Error(g_quark_to_string(error.domain), error.code, error.message);
}

}  // namespace orvex
