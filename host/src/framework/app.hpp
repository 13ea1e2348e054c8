// The application object: builder, the running application's handle, plugins and the run step.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/access.hpp"
#include "framework/assets.hpp"
#include "framework/backend.hpp"
#include "framework/image.hpp"
#include "framework/ipc.hpp"
#include "base/result.hpp"
#include "framework/runtime.hpp"
#include "framework/state.hpp"
#include "framework/tray.hpp"
#include "framework/window.hpp"

namespace fw {

// The shared vocabulary of fallible operations.
using base::Error;
using base::ErrorCode;
using base::Result;
using base::Status;

struct Monitor {
  std::string name;
  Rect area;
  Rect work_area;
  double scale_factor = 1.0;
};

struct AppInfo {
  std::string name;
  std::string version;
  std::string identifier;
};

// The handle the host's code works with: the core (core.hpp) over a toolkit's backend.
class App {
 public:
  virtual ~App() = default;
  virtual const AppInfo& info() const = 0;
  virtual const AppNames& names() const = 0;
  // The window with this label, or null.
  virtual Window* window(std::string_view label) = 0;
  virtual std::vector<Window*> windows() = 0;
  virtual Result<Window*> create_window(const WindowOptions& options) = 0;
  // Sends an event to every window showing an embedded page.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
  // Sends an event to the window with this label when it shows an embedded page.
  virtual void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload);
  // The screens, the primary one first; the pointer's position. Nothing when not known.
  virtual std::vector<Monitor> monitors() const { return {}; }
  virtual std::optional<Point> cursor_position() const { return std::nullopt; }
  // Queues the end of the event loop; the process then ends with `code`. Safe from any thread.
  virtual void exit(int code) = 0;
  virtual const std::optional<Image>& default_icon() const = 0;
  // Shows a tray icon with its menu until the application exits.
  virtual Status add_tray(TrayOptions options) = 0;
  // Whether a tray host shows one of the application's tray icons now: the user has a way back to a
  // hidden window.
  virtual bool tray_shown() const { return false; }
  virtual Runtime& runtime() { return shared_runtime(); }
  // Queues `fn` to run on the main thread. Safe from any thread.
  virtual void run_on_main(std::function<void()> fn) { post_to_main(std::move(fn)); }
  // Whether the caller runs on the main thread, where windows and events may be used.
  virtual bool on_main_thread() const { return true; }

  template <class T>
  std::shared_ptr<T> state() const {
    return states_.get<T>();
  }
  StateMap& states() { return states_; }

 protected:
  StateMap states_;
};

struct Plugin {
  std::string name;
  std::function<Status(App&)> init;  // run once before the set-up step
};

// A built-in command of the framework ("plugin:group|command"), answered by the framework itself.
using BuiltinCommand = std::function<void(App&, Invocation&)>;

// What the application runs with: fixed at build time, read-only afterwards.
struct RunContext {
  AppInfo info;
  std::shared_ptr<const AssetSource> assets;
  std::optional<Image> default_icon;
  std::shared_ptr<const AccessControl> access;
  std::map<std::string, BuiltinCommand, std::less<>> builtins;
  // Added to every embedded page after the framework's page global, before the window's own scripts.
  std::vector<std::string> page_scripts;
  AppNames names;
  bool automation = false;  // a test driver may control the windows
};

using SetupFn = std::function<Status(App&)>;
// Runs on the main thread once the event loop has ended, before the process ends.
using ExitFn = std::function<void(App&)>;
// Returns whether the call was handled (and then answers it itself).
using CommandHandler = std::function<bool(App&, Invocation&)>;

class Builder {
 public:
  Builder() = default;
  Builder& plugin(Plugin plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
  }
  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    states_.put<T>(std::move(state));
    return *this;
  }
  Builder& setup(SetupFn fn) {
    setup_ = std::move(fn);
    return *this;
  }
  Builder& invoke_handler(CommandHandler fn) {
    handler_ = std::move(fn);
    return *this;
  }
  // Called after the loop has ended, in the order given: for what must reach the disk or the
  // desktop before the process ends.
  Builder& on_exit(ExitFn fn) {
    on_exit_.push_back(std::move(fn));
    return *this;
  }
  // Lets WebKitWebDriver drive the windows (test support).
  Builder& automation(bool on) {
    automation_ = on;
    return *this;
  }
  // Runs the application. Does not return while it lives; returns only with an error.
  Error run(RunContext context);

 private:
  std::vector<Plugin> plugins_;
  StateMap states_;
  SetupFn setup_;
  CommandHandler handler_;
  std::vector<ExitFn> on_exit_;
  bool automation_ = false;
};

// Runs one page call through the origin gate, the grant, the built-ins and the host's handler.
void route_invocation(App& app, const RunContext& context, const CommandHandler& handler, Invocation& inv,
                      bool local);

// The script that delivers an event to the listeners of a page.
std::string emit_script(const AppNames& names, std::string_view event, const nlohmann::json& payload);

// The framework's page script: defines window.<page global> with the command call and the events,
// whose calls carry `call_key`. The core adds it to every embedded page before the page scripts.
std::string page_global_script(const AppNames& names, std::string_view call_key);

}  // namespace fw
