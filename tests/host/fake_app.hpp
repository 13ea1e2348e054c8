// The real application core over an in-memory backend for tests: windows that record the requests
// they get, recorded events and exits.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "env_guard.hpp"
#include "framework/app.hpp"
#include "framework/core.hpp"

namespace tq::testing {

class FakeBackend;

// A native window of the fake backend: records the requests it gets and reports events to the core
// the way a toolkit's window would.
class FakeWindow final : public fw::NativeWindow {
 public:
  FakeWindow(FakeBackend& backend, fw::WindowOptions options, std::vector<std::string> scripts, fw::WindowHost& host);
  ~FakeWindow() override;

  void show() override { record("show"); visible_ = true; }
  void hide() override { record("hide"); visible_ = false; }
  void set_focus() override { record("set_focus"); }
  void raise() override { record("raise"); }
  void unminimize() override { record("unminimize"); minimized_ = false; }
  void minimize() override { record("minimize"); minimized_ = true; }
  bool is_visible() const override { return visible_; }
  bool is_minimized() const override { return minimized_; }
  fw::WindowState state() const override {
    fw::WindowState s;
    s.title = options_.title;
    s.inner = s.outer = inner_.value_or(
        fw::Rect{options_.x.value_or(0), options_.y.value_or(0), options_.width, options_.height});
    s.scale_factor = scale_;
    s.decorated = options_.decorations;
    s.resizable = s.maximizable = resizable_.value_or(options_.resizable);
    s.always_on_top = always_on_top_.value_or(options_.always_on_top);
    s.theme = "light";
    return s;
  }
  std::string url() const override { return url_.empty() ? "tq://app/" + options_.page : url_; }
  void set_scripts(const std::vector<std::string>& scripts) override { scripts_ = scripts; }
  void eval(const std::string& script) override { evals_.push_back(script); }
  void reload() override { record("reload"); }
  void set_notice(const std::string& text) override { notice_ = text; }
  // The notice drawn over the page now (empty: none).
  const std::string& notice() const { return notice_; }
  void set_resizable(bool on) override {
    record(on ? "resizable" : "not resizable");
    resizable_ = on;
  }
  void set_always_on_top(bool on) override {
    record(on ? "on top" : "not on top");
    always_on_top_ = on;
  }
  void set_min_inner_size(int width, int height) override {
    calls_.push_back("min size " + std::to_string(width) + "x" + std::to_string(height));
  }
  void set_inner_size(int width, int height) override {
    calls_.push_back("size " + std::to_string(width) + "x" + std::to_string(height));
    fw::Rect r = state().inner;
    inner_ = fw::Rect{r.x, r.y, width, height};
  }
  void set_position(int x, int y) override {
    calls_.push_back("position " + std::to_string(x) + "," + std::to_string(y));
    fw::Rect r = state().inner;
    inner_ = fw::Rect{x, y, r.width, r.height};
  }
  // Where the window stands now, in physical pixels, and the scale of its display.
  void set_inner(fw::Rect r) { inner_ = r; }
  void set_scale(double s) { scale_ = s; }

  // Reports an event to the core; returns whether a close request was prevented.
  bool fire(fw::WindowEventKind kind) { return host_.on_native_event(kind); }
  // A call from the window's document at `caller_url` (the window's address when empty) with `key`.
  void post_call(std::string text, std::shared_ptr<fw::Responder> responder, std::string caller_url, std::string key) {
    fw::PageCall call;
    call.text = std::move(text);
    call.key = std::move(key);
    call.caller_url = caller_url.empty() ? url() : std::move(caller_url);
    call.responder = std::move(responder);
    host_.on_page_call(std::move(call));
  }
  // A byte-channel call with `text` and `bytes` as the backend hands it over; `readable` false stands for
  // arrays the backend refuses to map (not sealed memory files of their stated sizes). Gives how many
  // times the core asked for the arrays.
  int post_bytes(std::string text, std::vector<fw::Bytes> bytes, bool readable,
                 std::shared_ptr<fw::Responder> responder, std::string caller_url, std::string key) {
    auto reads = std::make_shared<int>(0);
    fw::PageCall call;
    call.text = std::move(text);
    auto kept = std::make_shared<const std::vector<fw::Bytes>>(std::move(bytes));
    call.read_bytes = [reads, readable, kept]() -> base::Result<std::vector<fw::HeldBytes>> {
      ++*reads;
      if (!readable) return base::Error{"not a sealed memory file", base::ErrorCode::invalid_input};
      std::vector<fw::HeldBytes> held;
      for (const fw::Bytes& b : *kept) held.push_back({b, kept});
      return held;
    };
    call.key = std::move(key);
    call.caller_url = caller_url.empty() ? url() : std::move(caller_url);
    call.responder = std::move(responder);
    host_.on_page_call(std::move(call));
    return *reads;
  }
  // The window goes away as when the user's window manager destroyed it; this object goes with it.
  void destroy() { host_.on_native_destroyed(); }
  void set_minimized(bool m) { minimized_ = m; }
  void set_visible(bool v) { visible_ = v; }
  void set_url(std::string u) { url_ = std::move(u); }

  const fw::WindowOptions& options() const { return options_; }
  // The documents' start scripts as the core gave them: the framework's page global, the page
  // scripts, then the window's own.
  const std::vector<std::string>& scripts() const { return scripts_; }
  // The same without the framework's page global.
  std::vector<std::string> init_scripts() const {
    return scripts_.empty() ? scripts_ : std::vector<std::string>(scripts_.begin() + 1, scripts_.end());
  }
  const std::vector<std::string>& calls() const { return calls_; }
  const std::vector<std::string>& evals() const { return evals_; }

 private:
  void record(const char* what) { calls_.emplace_back(what); }
  FakeBackend& backend_;
  fw::WindowOptions options_;
  std::vector<std::string> scripts_, calls_, evals_;
  fw::WindowHost& host_;
  std::string url_, notice_;
  bool visible_ = true, minimized_ = false;
  std::optional<fw::Rect> inner_;
  std::optional<bool> resizable_;
  std::optional<bool> always_on_top_;
  double scale_ = 1.0;
};

// A tray icon of the fake backend, shown by a tray host while the backend says so.
class FakeTray final : public fw::TrayHandle {
 public:
  explicit FakeTray(const bool& shown) : shown_(shown) {}
  bool shown() const override { return shown_; }

 private:
  const bool& shown_;
};

// A backend without a display: windows that record, no screens, no pointer, a loop that only counts
// its ends.
class FakeBackend final : public fw::Backend {
 public:
  base::Status open() override { return base::Status::success(); }
  void start(fw::BackendHost&, const fw::AppNames&, const std::string&, bool) override {}
  void set_default_icon(const fw::Image&) override {}
  base::Result<std::unique_ptr<fw::NativeWindow>> create_window(const fw::WindowOptions& options,
                                                                const std::vector<std::string>& scripts,
                                                                fw::WindowHost& host) override {
    if (!fail_create_.empty()) return base::Error{fail_create_};
    created_.push_back(options.label);
    return std::unique_ptr<fw::NativeWindow>(std::make_unique<FakeWindow>(*this, options, scripts, host));
  }
  std::vector<fw::Monitor> monitors() const override { return monitors_; }
  std::optional<fw::Point> cursor_position() const override { return std::nullopt; }
  base::Result<std::unique_ptr<fw::TrayHandle>> add_tray(fw::App&, fw::TrayOptions options) override {
    if (!fail_tray_.empty()) return base::Error{fail_tray_};
    trays_.push_back(std::move(options));
    return std::unique_ptr<fw::TrayHandle>(std::make_unique<FakeTray>(tray_shown_));
  }
  // Queued until the test runs the loop's turn (run_posted); safe from any thread.
  void post(std::function<void()> fn) override {
    std::lock_guard lock(posted_mu_);
    posted_.push_back(std::move(fn));
  }
  // Runs what was posted so far, as the main loop would.
  void run_posted() {
    std::vector<std::function<void()>> now;
    {
      std::lock_guard lock(posted_mu_);
      now.swap(posted_);
    }
    for (auto& fn : now) fn();
  }
  void run() override {}
  void quit() override { ++quits_; }

  FakeWindow* window(std::string_view label) const {
    for (FakeWindow* w : windows_) {
      if (w->options().label == label) return w;
    }
    return nullptr;
  }
  void add(FakeWindow* w) { windows_.push_back(w); }
  void remove(FakeWindow* w) { std::erase(windows_, w); }

  std::string fail_create_, fail_tray_;
  std::vector<fw::Monitor> monitors_;
  std::vector<std::string> created_;
  std::vector<fw::TrayOptions> trays_;
  bool tray_shown_ = true;  // whether a tray host shows the icons
  int quits_ = 0;

 private:
  std::vector<FakeWindow*> windows_;
  // After the windows: what is still posted (a window's handle among it) goes first.
  std::mutex posted_mu_;
  std::vector<std::function<void()>> posted_;
};

inline FakeWindow::FakeWindow(FakeBackend& backend, fw::WindowOptions options, std::vector<std::string> scripts,
                              fw::WindowHost& host)
    : backend_(backend), options_(std::move(options)), scripts_(std::move(scripts)), host_(host) {
  visible_ = options_.visible;
  backend_.add(this);
}

inline FakeWindow::~FakeWindow() { backend_.remove(this); }

fw::RunContext fake_run_context();

// The real application core over the fake backend, with a log of what the code under test asked for.
class FakeApp final : public fw::CoreApp {
 public:
  explicit FakeApp(fw::RunContext context = fake_run_context(), fw::CommandHandler handler = {})
      : fw::CoreApp(std::move(context), std::move(handler), {}, std::make_unique<FakeBackend>()) {}

  // Every emit is logged, then delivered by the core.
  void emit(std::string_view event, const nlohmann::json& payload) override {
    emitted_.emplace_back(std::string(event), payload);
    fw::CoreApp::emit(event, payload);
  }
  void exit(int code) override {
    exits_.push_back(code);
    fw::CoreApp::exit(code);
  }

  // Tasks go to `runtime` (which must outlive the app) instead of the shared one.
  void use_runtime(fw::Runtime& runtime) { runtime_ = &runtime; }
  fw::Runtime& runtime() override { return runtime_ ? *runtime_ : fw::CoreApp::runtime(); }

  FakeWindow* fake(std::string_view label) { return backend_->window(label); }
  // The window is destroyed (as by the window manager): its handle reports it and goes.
  void remove_window(const std::string& label) {
    if (FakeWindow* w = fake(label)) w->destroy();
  }
  void fail_window_creation(std::string error) { backend_->fail_create_ = std::move(error); }
  void set_default_icon(std::optional<fw::Image> icon) { context_.default_icon = std::move(icon); }
  void fail_tray_creation(std::string error) { backend_->fail_tray_ = std::move(error); }
  void set_monitors(std::vector<fw::Monitor> monitors) { backend_->monitors_ = std::move(monitors); }
  // Whether a tray host shows the tray icons (it does unless told otherwise).
  void set_tray_shown(bool shown) { backend_->tray_shown_ = shown; }

  const std::vector<std::pair<std::string, nlohmann::json>>& emitted() const { return emitted_; }
  const std::vector<int>& exits() const { return exits_; }
  const std::vector<std::string>& created() const { return backend_->created_; }
  const std::vector<fw::TrayOptions>& trays() const { return backend_->trays_; }
  int loop_ends() const { return backend_->quits_; }
  void run_posted() { backend_->run_posted(); }

 private:
  FakeBackend* backend_ = &static_cast<FakeBackend&>(backend());
  fw::Runtime* runtime_ = nullptr;
  std::vector<std::pair<std::string, nlohmann::json>> emitted_;
  std::vector<int> exits_;
};

// A fresh temp folder used as $XDG_DATA_HOME (and $XDG_CONFIG_HOME, $TMPDIR) for one test; the old
// values come back when it goes out of scope.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data_dir() const { return root_ / "data" / "com.tavmo.desktop"; }
  // Writes a file below the app's data folder, creating the folder.
  void write_store(const std::string& name, const std::string& bytes) const;

 private:
  EnvGuard env_{"XDG_DATA_HOME", "XDG_CONFIG_HOME", "TMPDIR"};
  std::filesystem::path root_;
};

}  // namespace tq::testing
