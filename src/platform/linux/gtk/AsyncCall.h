#pragma once

#include <gio/gio.h>

#include <memory>

namespace orvex {

// Holds the web view's cancellable with a C++ callback for one asynchronous call.
template <typename F>
struct AsyncCall {
    F done;
    static void finished(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<AsyncCall> call(static_cast<AsyncCall*>(data));
        call->done(source, result);
    }
};

}  // namespace orvex
