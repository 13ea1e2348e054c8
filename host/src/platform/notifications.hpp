// The desktop's notification service.
#pragma once

#include <string>

namespace platform {

// Connects to the notification service under `app_name`. Without a notification server this still
// succeeds; notifications are then dropped.
void start_notifications(const std::string& app_name);

}  // namespace platform
