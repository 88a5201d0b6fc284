#pragma once

#include <gtk/gtk.h>

#include <string>

#include "core/platform/Spinner.h"
#include "platform/linux/glib/GObjectPtr.h"

namespace orvex {

// The loading spinner, centred over the web view; it never takes the pointer.
class GtkSpinnerView final : public Spinner {
  public:
    explicit GtkSpinnerView(const std::string& accessibilityLabel);
    GtkSpinnerView(const GtkSpinnerView&) = delete;
    GtkSpinnerView& operator=(const GtkSpinnerView&) = delete;

    GtkWidget* widget() const { return spinner_.get(); }

    void show() override;
    void hide() override;

  private:
    GObjectPtr<GtkWidget> spinner_;
};

}  // namespace orvex
