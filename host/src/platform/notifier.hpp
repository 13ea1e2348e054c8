// Desktop notifications through the session's notification server.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace platform {

// Connects to the notification service under `app_name`, once at start. Without a notification server
// this still succeeds; notifications are then dropped.
void start_notifications(const std::string& app_name);

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows one notification with `title` and `body`, both plain text. Failures (no server) are dropped.
  // Never waits for the server.
  virtual void notify(const std::string& title, const std::string& body) = 0;
  // Waits until the notifications handed over so far have gone to the server, `limit` at most.
  virtual void wait_sent(std::chrono::milliseconds limit) { (void)limit; }
};

// The freedesktop notification server over libnotify, as the application `app_name`. The body is
// escaped when the server reads markup in it, so that it shows as written. Each notification names the
// app's desktop entry `desktop_entry` (its file name without ".desktop") and carries the icon of that
// name from the icon theme, so that servers show and group it as the app's. The notifications are
// sent in order from a thread of the notifier's own, each once.
std::shared_ptr<Notifier> libnotify_notifier(std::string app_name, std::string desktop_entry);

// `body` as a server that reads markup in bodies shows it literally: & < > ' " as entities.
std::string escape_notification_body(const std::string& body);

}  // namespace platform
