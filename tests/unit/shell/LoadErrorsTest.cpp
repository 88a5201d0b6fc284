#include <gtest/gtest.h>

#include "core/platform/HttpClient.h"
#include "platform/linux/gtk/LoadErrors.h"

namespace orvex {
namespace {

Error mapped(GQuark domain, int code) {
    GError* error = g_error_new_literal(domain, code, "load failed");
    Error result = loadError(*error);
    g_error_free(error);
    return result;
}

TEST(LoadErrors, LoadsEndedOnPurposeAreTheCancelledCase) {
    const int cancelled = static_cast<int>(UrlError::cancelled);
    EXPECT_EQ(mapped(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED).code(), cancelled);
    // An off-origin main-frame response is cancelled by the policy and opened in the browser;
    // the load failure that follows must not turn into an error dialog.
    EXPECT_EQ(
        mapped(WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)
            .code(),
        cancelled);
}

TEST(LoadErrors, OtherFailuresKeepTheirOwnDomainAndCode) {
    const Error refused = mapped(G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED);
    EXPECT_EQ(refused.domain(), g_quark_to_string(G_IO_ERROR));
    EXPECT_EQ(refused.code(), G_IO_ERROR_CONNECTION_REFUSED);
    EXPECT_EQ(mapped(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED).code(),
              WEBKIT_NETWORK_ERROR_FAILED);
}

}  // namespace
}  // namespace orvex
