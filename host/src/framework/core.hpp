// The application core: what is the same on every toolkit. Windows by label, events to the embedded
// pages only, page calls through the access check to the commands, the documents' start scripts and
// the run and exit sequence. The native work goes to a Backend (backend.hpp).
//
// Threads: the core lives on the main thread. Windows, events and the tray are used from there only
// (a task on a worker thread gets a TaskContext, task.hpp); exit() and run_on_main() are safe from
// any thread.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.hpp"
#include "framework/backend.hpp"

namespace fw {

class CoreApp : public App, private BackendHost {
 public:
  CoreApp(RunContext context, CommandHandler handler, StateMap states, std::unique_ptr<Backend> backend);
  ~CoreApp() override;

  const AppInfo& info() const override { return context_.info; }
  const AppNames& names() const override { return context_.names; }
  Window* window(std::string_view label) override;
  std::vector<Window*> windows() override;
  // A label is not empty and names one window at a time.
  Result<Window*> create_window(const WindowOptions& options) override;
  // Only to windows that show an embedded page now.
  void emit(std::string_view event, const nlohmann::json& payload) override;
  void exit(int code) override;
  const std::optional<Image>& default_icon() const override { return context_.default_icon; }
  std::vector<Monitor> monitors() const override;
  std::optional<Point> cursor_position() const override;
  Status add_tray(TrayOptions options) override;
  bool tray_shown() const override;
  bool on_main_thread() const override;
  void run_on_main(std::function<void()> fn) override;

  // The operations that touch the toolkit run on the main thread (the one that made the core) only:
  // a call from another thread stops the process with a message naming `what`.
  void expect_main_thread(const char* what) const;

  // Starts the backend's page scheme and runs the plugins' and the app's set-up.
  Status start(const std::vector<Plugin>& plugins, const SetupFn& setup);
  int exit_code() const { return exit_code_.load(); }
  Backend& backend() { return *backend_; }
  // What the framework's page global sends with every call.
  const std::string& call_key() const { return call_key_; }

 protected:
  RunContext context_;

 private:
  class CoreWindow;
  PageResponse serve(std::string_view path) override;
  void route(const CoreWindow& from, PageCall call);
  void forget(const std::string& label);
  std::vector<std::string> scripts_for(const std::vector<std::string>& own) const;

  CommandHandler handler_;
  std::unique_ptr<Backend> backend_;
  std::string call_key_;
  std::map<std::string, std::unique_ptr<CoreWindow>, std::less<>> windows_;
  std::vector<std::unique_ptr<TrayHandle>> trays_;
  std::atomic<int> exit_code_{0};
  std::thread::id main_thread_ = std::this_thread::get_id();
};

// Runs the application over `backend`: opens it, starts the core and runs the loop, then `on_exit`.
// Ends the process with the exit code; returns only an error that kept it from starting.
Error run_app(std::unique_ptr<Backend> backend, RunContext context, CommandHandler handler, StateMap states,
              const std::vector<Plugin>& plugins, const SetupFn& setup, const std::vector<ExitFn>& on_exit = {});

}  // namespace fw
