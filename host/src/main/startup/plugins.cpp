/*
 * Builds two start-up plugins and hands out their page scripts. Only the notification plugin does
 * work when its callback runs; the dialog one just reports success.
 */
#include "main/startup/plugins.hpp"

#include "platform/notifier.hpp"

namespace tq {
namespace scripts {
extern const std::string_view kDialog;        // scripts/dialog.js
extern const std::string_view kNotification;  // scripts/notification.js
}  // namespace scripts


fw::Plugin notification_plugin(const std::string& app_name) {
  // Captured by value, as the callback can outlive the caller's string.
  return {"notification", [app_name](fw::App&) {
            platform::start_notifications(app_name);
            return base::Status::success();
          }};
}

fw::Plugin dialog_plugin() {
  return {"dialog", [](fw::App&) { return base::Status::success(); }};
}

const std::string& dialog_page_script() {
  // Built once, on the first call, so later calls return the same string.
  static const std::string script(scripts::kDialog);
  return script;
}

const std::string& notification_page_script() {
  static const std::string script(scripts::kNotification);
  return script;
}

}  // namespace tq
