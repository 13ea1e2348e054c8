#include "platform/notifier.hpp"

#include <libnotify/notify.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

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

// The notifications waiting for the worker, which sends them one after another. A server that takes
// long to answer, or never does (each D-Bus call then waits for its timeout), holds only the worker.
struct Outbox {
  std::mutex mu;
  std::condition_variable ready;
  std::condition_variable sent;  // the worker has nothing left in hand
  std::deque<std::pair<std::string, std::string>> waiting;  // title, body
  bool sending = false;
  bool worker_started = false;
};

// What the notifications carry besides their texts.
struct Marks {
  std::string desktop_entry;  // also the icon's name
  std::string image_uri;      // the icon's file as a file: URI; empty for none
};

std::string file_uri(const std::filesystem::path& file) {
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

// Sends one notification; on the worker only.
void send_notification(const std::string& title, const std::string& body, const Marks& marks) {
  // Asked at every notification: the server may have been replaced since the last one.
  std::string shown = server_reads_markup() ? escape_notification_body(body) : body;
  NotifyNotification* n = notify_notification_new(title.c_str(), shown.c_str(), marks.desktop_entry.c_str());
  if (!n) return;
  notify_notification_set_hint_string(n, "desktop-entry", marks.desktop_entry.c_str());
  if (!marks.image_uri.empty()) notify_notification_set_hint_string(n, "image-path", marks.image_uri.c_str());
  GError* error = nullptr;
  notify_notification_show(n, &error);
  g_clear_error(&error);
  g_object_unref(n);
}

void run_worker(const std::shared_ptr<Outbox>& box, const std::string& app_name, const Marks& marks) {
  // The connection's signals (a notification closed, an action) are delivered to a context of the
  // worker's own, which it empties after each notification, never to the toolkit's main loop.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  for (;;) {
    std::pair<std::string, std::string> next;
    {
      std::unique_lock lock(box->mu);
      box->ready.wait(lock, [&] { return !box->waiting.empty(); });
      next = std::move(box->waiting.front());
      box->waiting.pop_front();
      box->sending = true;
    }
    if (notify_is_initted() || notify_init(app_name.c_str())) send_notification(next.first, next.second, marks);
    while (g_main_context_iteration(context, FALSE)) {
    }
    {
      std::lock_guard lock(box->mu);
      box->sending = false;
    }
    box->sent.notify_all();
  }
}

class LibnotifyNotifier final : public Notifier {
 public:
  LibnotifyNotifier(std::string app_name, Marks marks) : app_name_(std::move(app_name)), marks_(std::move(marks)) {}

  // Hands the notification to the worker (started with the first one) and returns at once.
  void notify(const std::string& title, const std::string& body) override {
    std::lock_guard lock(box_->mu);
    if (!box_->worker_started) {
      try {
        std::thread(run_worker, box_, app_name_, marks_).detach();
        box_->worker_started = true;
      } catch (const std::system_error&) {
        return;  // no thread to be had: this one is dropped, the next one tries again
      }
    }
    box_->waiting.emplace_back(title, body);
    box_->ready.notify_one();
  }

  void wait_sent(std::chrono::milliseconds limit) override {
    std::unique_lock lock(box_->mu);
    box_->sent.wait_for(lock, limit, [&] { return box_->waiting.empty() && !box_->sending; });
  }

 private:
  std::string app_name_;
  Marks marks_;
  std::shared_ptr<Outbox> box_ = std::make_shared<Outbox>();
};

}  // namespace

void start_notifications(const std::string& app_name) { notify_init(app_name.c_str()); }

std::string escape_notification_body(const std::string& body) {
  gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
  std::string out = escaped ? escaped : "";
  g_free(escaped);
  return out;
}

std::shared_ptr<Notifier> libnotify_notifier(std::string app_name, std::string desktop_entry,
                                             std::optional<std::filesystem::path> icon_file) {
  Marks marks{std::move(desktop_entry), icon_file ? file_uri(*icon_file) : ""};
  return std::make_shared<LibnotifyNotifier>(std::move(app_name), std::move(marks));
}

std::optional<std::filesystem::path> icon_file_beside(const std::filesystem::path& executable,
                                                      const std::string& icon_name) {
  std::filesystem::path file = executable.parent_path() / (icon_name + ".png");
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec) || ::access(file.c_str(), R_OK) != 0) return std::nullopt;
  return file;
}

}  // namespace platform
