/*
 * Picks the platform services for a caller: a set registered in the app's state wins, else one
 * process-wide set built on first use.
 */
#include "main/os/os_services.hpp"

#include "app_config.gen.hpp"

namespace tq {

const std::shared_ptr<platform::Services>& system_services() {
  // C++ runs this initialiser once, even under concurrent first calls, so callers see the set only
  // with `dialogs` filled in.
  static const std::shared_ptr<platform::Services> s = [] {
    auto made = platform::system_services(config::kIdentifier, config::kProductName);
    made->dialogs = platform::gtk_file_dialogs(fw::post_to_main);
    return made;
  }();
  return s;
}

namespace {

platform::Services& registered_or_system(const std::shared_ptr<platform::Services>& registered) {
  return registered ? *registered : *system_services();
}

}  // namespace

platform::Services& services(const fw::App& app) { return registered_or_system(app.state<platform::Services>()); }
platform::Services& services(const fw::TaskContext& task) {
  return registered_or_system(task.state<platform::Services>());
}

}  // namespace tq
