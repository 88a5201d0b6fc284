#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "core/platform/Dialogs.h"

namespace orvex {

// Alerts and the file chooser, modal to the main window when there is one.
class GtkDialogs final : public Dialogs {
  public:
    using ParentWindow = std::function<GtkWindow*()>;

    explicit GtkDialogs(ParentWindow parent) : parent_(std::move(parent)) {}

    void showAlert(AlertRequest request, std::function<void(int)> answered) override;
    void runOpenPanel(
        OpenPanelRequest request,
        std::function<void(std::optional<std::vector<std::filesystem::path>>)> chosen) override;

    // A message dialog for `request`, not yet shown; its responses are the button indices.
    static GtkWidget* makeAlert(const AlertRequest& request, GtkWindow* parent);

  private:
    ParentWindow parent_;
};

}  // namespace orvex
