#include "framework/core.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "framework/byte_channel.hpp"
#include "framework/page_guard.hpp"
#include "framework/runtime.hpp"
#include "platform/process.hpp"
#include "platform/resident_memory.hpp"

namespace fw {

class CoreApp::CoreWindow final : public Window, public WindowHost {
 public:
  CoreWindow(CoreApp& app, std::string label, std::vector<std::string> own_scripts)
      : app_(app), label_(std::move(label)), own_scripts_(std::move(own_scripts)) {}

  void attach(std::unique_ptr<NativeWindow> native) { native_ = std::move(native); }

  const std::string& label() const override { return label_; }
  void show() override { checked("show").show(); }
  void hide() override { checked("hide").hide(); }
  void set_focus() override { checked("set_focus").set_focus(); }
  void raise() override { checked("raise").raise(); }
  void unminimize() override { checked("unminimize").unminimize(); }
  void minimize() override { checked("minimize").minimize(); }
  bool is_visible() const override { return checked("is_visible").is_visible(); }
  bool is_minimized() const override { return checked("is_minimized").is_minimized(); }
  WindowState state() const override { return checked("state").state(); }
  void set_resizable(bool on) override { checked("set_resizable").set_resizable(on); }
  void set_always_on_top(bool on) override { checked("set_always_on_top").set_always_on_top(on); }
  void set_min_inner_size(int width, int height) override {
    checked("set_min_inner_size").set_min_inner_size(width, height);
  }
  void set_inner_size(int width, int height) override { checked("set_inner_size").set_inner_size(width, height); }
  void set_position(int x, int y) override { checked("set_position").set_position(x, y); }
  std::string url() const override { return checked("url").url(); }
  void set_init_script(std::string script) override {
    own_scripts_ = {std::move(script)};
    checked("set_init_script").set_scripts(app_.scripts_for(own_scripts_));
  }
  void on_event(std::function<void(WindowEvent&)> handler) override {
    app_.expect_main_thread("Window::on_event");
    handlers_.push_back(std::move(handler));
  }
  void eval(const std::string& script) override { checked("eval").eval(script); }
  void reload_page() override { checked("reload_page").reload(); }
  void set_notice(std::string text) override { checked("set_notice").set_notice(text); }

  bool on_native_event(WindowEventKind kind) override {
    if (kind == WindowEventKind::PageLoaded) release_memory_soon();
    if (kind == WindowEventKind::PageEnded) {
      // A window that is still open shows a live page: loaded again, in a new web process, it reads
      // the stores as they are now through the window's start scripts. A page whose process keeps
      // ending is left after a few times, until the app asks for it again.
      if (ends_.note_end(PageEndGuard::Clock::now())) {
        native_->reload();
      } else {
        kind = WindowEventKind::PageGivenUp;
      }
    }
    WindowEvent ev{kind};
    // Copy: a handler may register another one.
    auto handlers = handlers_;
    for (auto& h : handlers) h(ev);
    return ev.close_prevented;
  }
  void on_page_call(PageCall call) override { app_.route(*this, std::move(call)); }
  void on_native_destroyed() override {
    on_native_event(WindowEventKind::Destroyed);
    app_.forget(label_);
  }

 private:
  // The native window, once the caller is known to be on the main thread.
  NativeWindow& checked(const char* what) const {
    app_.expect_main_thread(what);
    return *native_;
  }

  CoreApp& app_;
  std::string label_;
  std::vector<std::string> own_scripts_;
  std::vector<std::function<void(WindowEvent&)>> handlers_;
  std::unique_ptr<NativeWindow> native_;
  PageEndGuard ends_;
};


CoreApp::CoreApp(RunContext context, CommandHandler handler, StateMap states, std::unique_ptr<Backend> backend)
    : context_(std::move(context)), handler_(std::move(handler)), backend_(std::move(backend)),
      call_key_(new_secret_key()) {
  states_ = std::move(states);
}

CoreApp::~CoreApp() {
  // The windows first: their native parts may still report to the core while they go.
  windows_.clear();
  trays_.clear();
}

void CoreApp::expect_main_thread(const char* what) const {
#if TQ_THREAD_CHECKS
  if (std::this_thread::get_id() != main_thread_) {
    std::fprintf(stderr, "fw: %s was called off the main thread; it may run on the main thread only\n", what);
    std::fflush(stderr);
    std::abort();
  }
#else
  (void)what;
#endif
}

bool CoreApp::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void CoreApp::run_on_main(std::function<void()> fn) { backend_->post(std::move(fn)); }

Window* CoreApp::window(std::string_view label) {
  expect_main_thread("App::window");
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<Window*> CoreApp::windows() {
  expect_main_thread("App::windows");
  std::vector<Window*> out;
  for (auto& [_, w] : windows_) out.push_back(w.get());
  return out;
}

std::vector<std::string> CoreApp::scripts_for(const std::vector<std::string>& own) const {
  // The framework's page global, the page scripts, then the window's own.
  std::vector<std::string> all{page_global_script(context_.names, call_key_)};
  all.insert(all.end(), context_.page_scripts.begin(), context_.page_scripts.end());
  all.insert(all.end(), own.begin(), own.end());
  return all;
}

Result<Window*> CoreApp::create_window(const WindowOptions& options) {
  expect_main_thread("App::create_window");
  if (options.label.empty()) return Error{"a window needs a label", ErrorCode::invalid_input};
  if (windows_.count(options.label)) {
    return Error{"a window with the label `" + options.label + "` already exists", ErrorCode::invalid_input};
  }
  auto w = std::make_unique<CoreWindow>(*this, options.label, options.init_scripts);
  Result<std::unique_ptr<NativeWindow>> native = backend_->create_window(options, scripts_for(options.init_scripts), *w);
  if (!native) return native.failure();
  w->attach(std::move(native.value()));
  Window* raw = w.get();
  windows_.emplace(options.label, std::move(w));
  return raw;
}

void CoreApp::emit(std::string_view event, const nlohmann::json& payload) {
  expect_main_thread("App::emit");
  std::string script = emit_script(context_.names, event, payload);
  for (auto& [_, w] : windows_) {
    if (is_local_page_url(context_.names, w->url())) w->eval(script);
  }
}

void CoreApp::exit(int code) {
  exit_code_.store(code);
  backend_->quit();
}

std::vector<Monitor> CoreApp::monitors() const {
  expect_main_thread("App::monitors");
  return backend_->monitors();
}

std::optional<Point> CoreApp::cursor_position() const {
  expect_main_thread("App::cursor_position");
  return backend_->cursor_position();
}

Status CoreApp::add_tray(TrayOptions options) {
  expect_main_thread("App::add_tray");
  Result<std::unique_ptr<TrayHandle>> tray = backend_->add_tray(*this, std::move(options));
  if (!tray) return tray.failure();
  trays_.push_back(std::move(tray.value()));
  return Status::success();
}

bool CoreApp::tray_shown() const {
  expect_main_thread("App::tray_shown");
  for (const auto& tray : trays_) {
    if (tray->shown()) return true;
  }
  return false;
}

PageResponse CoreApp::serve(std::string_view path) { return serve_page(*context_.assets, path); }

void CoreApp::route(const CoreWindow& from, PageCall call) {
  Invocation inv;
  inv.window_label = from.label();
  inv.responder = std::move(call.responder);
  // Only our page global knows the key: a call without it came from another frame of the window (an
  // iframe of another site, a data: frame) or from a document of another origin, and is remote.
  bool local = call.key == call_key_ && is_local_page_url(context_.names, call.caller_url);
  // A call with byte arrays is judged by who sent it alone: a remote one is refused, as a call of its
  // command, before its bytes are read or decoded.
  if (!local && (call.read_bytes || call.bytes_refused || brings_bytes(call.text))) {
    inv.responder->reject(refused_byte_call(call.text));
    return;
  }
  Result<DecodedCall> decoded = base::Error{};
  if (call.bytes_refused) {
    decoded = decode_invocation(call.text);
    inv.bytes_refused = true;
  } else if (call.read_bytes) {
    Result<std::vector<HeldBytes>> held = call.read_bytes();
    if (!held) {
      inv.responder->reject(held.error());
      return;
    }
    decoded = decode_held_call(call.text, std::move(held.value()), context_.names.bytes_in_place);
  } else {
    decoded = decode_text_call(call.text);
  }
  if (!decoded) {
    inv.responder->reject(decoded.error());
    return;
  }
  inv.cmd = std::move(decoded->cmd);
  inv.args = std::move(decoded->args);
  inv.held = std::move(decoded->held);
  route_invocation(*this, context_, handler_, inv, local);
}

void CoreApp::forget(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // The native window reported this from one of its own signals: free it once that has returned.
  std::shared_ptr<CoreWindow> gone(it->second.release());
  windows_.erase(it);
  backend_->post([gone]() mutable { gone.reset(); });
}

Status CoreApp::start(const std::vector<Plugin>& plugins, const SetupFn& setup) {
  if (!context_.assets) return Error{"no page files", ErrorCode::not_found};
  context_.assets->setup();
  backend_->start(*this, context_.names, context_.info.name, context_.automation);
  if (context_.default_icon) backend_->set_default_icon(*context_.default_icon);
  for (const auto& plugin : plugins) {
    if (!plugin.init) continue;
    Status s = plugin.init(*this);
    if (!s) return Error{"plugin " + plugin.name + ": " + s.error(), s.error_code()};
  }
  if (setup) {
    Status s = setup(*this);
    if (!s) {
      std::fprintf(stderr, "Failed to setup app: %s\n", s.error().c_str());
      platform::end_process_now(101);
    }
  }
  return Status::success();
}

Error run_app(std::unique_ptr<Backend> backend, RunContext context, CommandHandler handler, StateMap states,
              const std::vector<Plugin>& plugins, const SetupFn& setup, const std::vector<ExitFn>& on_exit) {
  platform::give_back_large_blocks();
  if (Status opened = backend->open(); !opened) return opened.failure();
  // Lives until the process ends: the exit below runs no destructors.
  auto* app = new CoreApp(std::move(context), std::move(handler), std::move(states), std::move(backend));
  if (Status started = app->start(plugins, setup); !started) return started.failure();
  app->backend().run();
  for (const ExitFn& fn : on_exit) fn(*app);
  // End without closing any window or running static destructors while the web engine's threads live.
  platform::end_process_now(app->exit_code());
}

}  // namespace fw
