/*
 * Makes one set of system services on first use, and picks the set that an application works with.
 */
#include "main/startup/os_services.hpp"

#include "app_config.gen.hpp"

namespace tq {

const std::shared_ptr<platform::Services>& system_services() {
  static const std::shared_ptr<platform::Services> s = [] {
    auto made = platform::system_services(config::kIdentifier, config::kProductName);
    made->dialogs = platform::gtk_file_dialogs(fw::post_to_main);
    return made;
  }();
  return s;
}

platform::Services& services(const fw::App& app) {
  std::shared_ptr<platform::Services> s = app.state<platform::Services>();
  // The reference stays good after the local pointer goes only while the app's state keeps the
  // set.
  return s ? *s : *system_services();
}

}  // namespace tq
