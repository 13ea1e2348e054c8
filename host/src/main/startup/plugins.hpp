// The notification and dialog plugins: their start-up and the page scripts that describe them.
#pragma once

#include <string>

#include "framework/app.hpp"

namespace tq {

fw::Plugin notification_plugin(const std::string& app_name);
fw::Plugin dialog_plugin();

// Added to every page after the framework's page global; each adds its member only when the global exists.
const std::string& dialog_page_script();
const std::string& notification_page_script();

}  // namespace tq
