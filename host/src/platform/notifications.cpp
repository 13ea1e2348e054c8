/*
 * Registers the program with libnotify under the given name, ignoring notify_init's result.
 */
#include "platform/notifications.hpp"

#include <libnotify/notify.h>

namespace platform {

void start_notifications(const std::string& app_name) { notify_init(app_name.c_str()); }

}  // namespace platform
