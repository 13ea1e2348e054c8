// The tray icon over GtkStatusIcon (the XEmbed system tray), for the GTK application.
#pragma once

#include <memory>

#include "framework/app.hpp"
#include "framework/tray.hpp"

namespace fw {

// Keeps the icon and its menu alive; destroying it removes the icon.
class TrayHandle {
 public:
  virtual ~TrayHandle() = default;
};

Result<std::unique_ptr<TrayHandle>> create_gtk_tray(App& app, TrayOptions options);

}  // namespace fw
