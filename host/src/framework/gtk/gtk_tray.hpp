// The tray icon over GtkStatusIcon (the XEmbed system tray), for the GTK application.
#pragma once

#include <memory>

#include "framework/app.hpp"
#include "framework/backend.hpp"
#include "framework/tray.hpp"

namespace fw {

// The handle keeps the icon and its menu alive; destroying it removes the icon.
Result<std::unique_ptr<TrayHandle>> create_gtk_tray(App& app, TrayOptions options);

}  // namespace fw
