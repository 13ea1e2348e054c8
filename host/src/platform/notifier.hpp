// Desktop notifications through the session's notification server.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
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
// name from the icon theme, so that servers show and group it as the app's; with `icon_file` it also
// carries that picture as its `image-path`, for servers that look no names up in an icon theme. The
// notifications are sent in order from a thread of the notifier's own, each once.
std::shared_ptr<Notifier> libnotify_notifier(std::string app_name, std::string desktop_entry,
                                             std::optional<std::filesystem::path> icon_file);

// The app's icon as a picture file beside the program: `<icon_name>.png` in the folder of
// `executable`, where the build folder has a copy and an installed program has its own; nothing when
// no such regular file can be read there.
std::optional<std::filesystem::path> icon_file_beside(const std::filesystem::path& executable,
                                                      const std::string& icon_name);

// `body` as a server that reads markup in bodies shows it literally: & < > ' " as entities.
std::string escape_notification_body(const std::string& body);

}  // namespace platform
