#include "main/startup/plugins.hpp"

#include "platform/notifications.hpp"

namespace tq {

fw::Plugin notification_plugin(const std::string& app_name) {
  return {"notification", [app_name](fw::App&) {
            platform::start_notifications(app_name);
            return base::Status::success();
          }};
}

fw::Plugin dialog_plugin() {
  return {"dialog", [](fw::App&) { return base::Status::success(); }};
}

const std::string& dialog_page_script() {
  static const std::string script = R"JS((function () {
  var host = window.__TQ_HOST__;
  if (!host || host.dialog) return;
  function call(cmd) { return function (options) { return host.invoke('plugin:dialog|' + cmd, { options: options || {} }); }; }
  host.dialog = { open: call('open'), save: call('save'), message: call('message') };
})();)JS";
  return script;
}

const std::string& notification_page_script() {
  static const std::string script = R"JS((function () {
  var host = window.__TQ_HOST__;
  if (!host || host.notification) return;
  host.notification = {
    isPermissionGranted: function () { return host.invoke('plugin:notification|is_permission_granted', {}); },
    requestPermission: function () { return host.invoke('plugin:notification|request_permission', {}); },
    sendNotification: function (options) { return host.invoke('plugin:notification|notify', { options: options || {} }); }
  };
})();)JS";
  return script;
}

}  // namespace tq
