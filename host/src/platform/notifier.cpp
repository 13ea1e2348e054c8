#include "platform/notifier.hpp"

#include <libnotify/notify.h>

#include <cstring>

namespace platform {
namespace {

bool server_reads_markup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* c = caps; c; c = c->next) {
    if (c->data && std::strcmp(static_cast<const char*>(c->data), "body-markup") == 0) markup = true;
  }
  g_list_free_full(caps, g_free);
  return markup;
}

class LibnotifyNotifier final : public Notifier {
 public:
  explicit LibnotifyNotifier(std::string app_name) : app_name_(std::move(app_name)) {}

  void notify(const std::string& title, const std::string& body) override {
    if (!notify_is_initted() && !notify_init(app_name_.c_str())) return;
    // Asked at every notification: the server may have been replaced since the last one.
    std::string shown = server_reads_markup() ? escape_notification_body(body) : body;
    NotifyNotification* n = notify_notification_new(title.c_str(), shown.c_str(), nullptr);
    if (!n) return;
    GError* error = nullptr;
    notify_notification_show(n, &error);
    g_clear_error(&error);
    g_object_unref(n);
  }

 private:
  std::string app_name_;
};

}  // namespace

void start_notifications(const std::string& app_name) { notify_init(app_name.c_str()); }

std::string escape_notification_body(const std::string& body) {
  gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
  std::string out = escaped ? escaped : "";
  g_free(escaped);
  return out;
}

std::shared_ptr<Notifier> libnotify_notifier(std::string app_name) {
  return std::make_shared<LibnotifyNotifier>(std::move(app_name));
}

}  // namespace platform
