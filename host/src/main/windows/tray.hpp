// The tray icon: the way back to the main window, the widget switch and the end of the application.
#pragma once

#include "framework/app.hpp"

namespace tq {

inline constexpr const char* kNoDefaultIconText = "缺少默认窗口图标";

// Creates the icon and its menu once, after the main window exists. Returns the first error met.
base::Status build_tray(fw::App& app);

void on_tray_menu(fw::App& app, const fw::MenuEvent& event);
void on_tray_click(fw::App& app, const fw::TrayIconEvent& event);

}  // namespace tq
