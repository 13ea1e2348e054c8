// Process start: the runtime check, the application object, the context on its own thread, and run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "framework/app.hpp"
#include "platform/single_instance.hpp"
#include "platform/thread.hpp"
#include "main/startup/app_context.hpp"
#include "main/windows/main_window.hpp"
#include "main/startup/runtime_check.hpp"
#include "main/os/os_services.hpp"

namespace tq {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// What later starts of the program for the same data folder ask of the copy that runs: its main
// window, shown. Managed state of the application.
class ShowRequests {
 public:
  // From any thread: the main window is shown on the main thread once the application is set up.
  void request();
  // The application is set up: a request made before is carried out now.
  void attach(fw::App& app);
  // Keeps the listener that serves the later starts for as long as the application lives.
  void keep(std::unique_ptr<platform::InstanceListener> listener) { listener_ = std::move(listener); }

 private:
  std::mutex mu_;
  fw::App* app_ = nullptr;
  bool pending_ = false;
  std::unique_ptr<platform::InstanceListener> listener_;
};

// What start-up calls on the way; the defaults are the real ones, tests put fakes in their place.
struct Startup {
  // False when start-up cannot go on; a message box has then said why.
  std::function<bool()> ensure_webview2_runtime = [] { return tq::ensure_webview2_runtime(); };
  std::function<bool()> data_dir_available;
  // Hands over to the copy that runs for the data folder, or makes this process that copy; calls
  // `on_show` for every later start. Default: the socket in the application's data folder.
  std::function<base::Result<platform::InstanceClaim>(std::function<void()> on_show)> claim_instance;
  std::function<void(const std::string& text)> message_box = [](const std::string& text) {
    show_message_box(*system_services(), text);
  };
  // Runs the work on a thread of its own and waits; throws what the work throws.
  std::function<base::Status(std::size_t, std::function<void()>)> run_thread = platform::run_on_thread_with_stack;
  std::function<AppContext(PageFiles)> build_context = build_app_context;
  std::function<PageFiles()> page_files = PageFiles::embedded;
  // Runs the application; returns only with an error.
  std::function<base::Error(fw::Builder&, fw::RunContext)> run = [](fw::Builder& b, fw::RunContext c) {
    return b.run(std::move(c));
  };
  std::function<base::Status(fw::App&, QuitFlag)> setup = nullptr;  // default: setup_app
  bool automation = false;
};

// How long the end of the process waits for the notifications handed over before it.
inline constexpr std::chrono::milliseconds kExitNotificationWait{2000};

// Once the event loop has ended, before the process does: the widget's place of the latest move,
// which a worker would have stored shortly, is stored now, and the notifications handed over reach
// the notification server (kExitNotificationWait at most).
void finish_before_exit(fw::App& app);

// Returns the process's exit code when start-up ends before or instead of running.
int app_main(Startup startup);

// At start-up: an existing data folder that others may use is made 0700, and leftover temporary
// files of the stores and of the custom alert sound are removed.
void tidy_data_dir(const fw::App& app);

base::Status setup_app(fw::App& app, QuitFlag quitting);

}  // namespace tq
