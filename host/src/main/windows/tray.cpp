#include "main/windows/tray.hpp"

#include "app_config.gen.hpp"
#include "main/windows/main_window.hpp"
#include "main/windows/widget_window.hpp"

namespace tq {

base::Status build_tray(fw::App& app) {
  const std::optional<fw::Image>& icon = app.default_icon();
  if (!icon) return base::Error{kNoDefaultIconText};
  fw::TrayOptions options;
  options.menu = {{"open_main", "打开主窗口"}, {"toggle_widget", "桌面悬浮待办"}, {"quit", "退出"}};
  options.icon = *icon;
  options.tooltip = config::kProductName;
  options.menu_on_left_click = false;
  options.on_menu = on_tray_menu;
  options.on_event = on_tray_click;
  options.on_shown = on_tray_shown;
  return app.add_tray(std::move(options));
}

void on_tray_menu(fw::App& app, const fw::MenuEvent& event) {
  if (event.id == "open_main") {
    show_main_window(app);
  } else if (event.id == "toggle_widget") {
    widget_toggle(app);  // a widget that cannot be built is passed over; the application goes on
  } else if (event.id == "quit") {
    app.exit(0);  // no window is closed first, so the main window's close handler is not asked
  }
}

void on_tray_click(fw::App& app, const fw::TrayIconEvent& event) {
  if (event.kind == fw::TrayEventKind::Click && event.button == fw::MouseButton::Left &&
      event.state == fw::ButtonState::Up) {
    show_main_window(app);
  }
}

}  // namespace tq
