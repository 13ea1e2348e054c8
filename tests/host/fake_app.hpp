// An in-memory fw::App for tests: windows that record the requests they get, recorded events and exits.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "env_guard.hpp"
#include "framework/app.hpp"

namespace tq::testing {

class FakeWindow final : public fw::Window {
 public:
  explicit FakeWindow(fw::WindowOptions options) : options_(std::move(options)) {
    visible_ = options_.visible;
    init_scripts_ = options_.init_scripts;
  }
  const std::string& label() const override { return options_.label; }
  void show() override { record("show"); visible_ = true; }
  void hide() override { record("hide"); visible_ = false; }
  void set_focus() override { record("set_focus"); }
  void unminimize() override { record("unminimize"); minimized_ = false; }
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
    s.always_on_top = options_.always_on_top;
    s.theme = "light";
    return s;
  }
  std::string url() const override { return url_.empty() ? "tq://app/" + options_.page : url_; }
  void set_init_script(std::string script) override { init_scripts_ = {std::move(script)}; }
  void on_event(std::function<void(fw::WindowEvent&)> handler) override { handlers_.push_back(std::move(handler)); }
  void eval(const std::string& script) override { evals_.push_back(script); }
  void set_resizable(bool on) override {
    record(on ? "resizable" : "not resizable");
    resizable_ = on;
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

  // Delivers an event to the handlers; returns whether a close request was prevented.
  bool fire(fw::WindowEventKind kind) {
    fw::WindowEvent ev{kind};
    for (auto& h : handlers_) h(ev);
    return ev.close_prevented;
  }
  void set_minimized(bool m) { minimized_ = m; }
  void set_visible(bool v) { visible_ = v; }
  void set_url(std::string u) { url_ = std::move(u); }

  const fw::WindowOptions& options() const { return options_; }
  const std::vector<std::string>& init_scripts() const { return init_scripts_; }
  const std::vector<std::string>& calls() const { return calls_; }
  const std::vector<std::string>& evals() const { return evals_; }

 private:
  void record(const char* what) { calls_.emplace_back(what); }
  fw::WindowOptions options_;
  std::vector<std::string> init_scripts_, calls_, evals_;
  std::vector<std::function<void(fw::WindowEvent&)>> handlers_;
  std::string url_;
  bool visible_ = true, minimized_ = false;
  std::optional<fw::Rect> inner_;
  std::optional<bool> resizable_;
  double scale_ = 1.0;
};

class FakeApp final : public fw::App {
 public:
  FakeApp() : info_{"岚舟格桌面版", "1.0.0", "com.tavmo.desktop"} {}

  const fw::AppInfo& info() const override { return info_; }
  fw::Window* window(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }
  std::vector<fw::Window*> windows() override {
    std::vector<fw::Window*> out;
    for (auto& [_, w] : windows_) out.push_back(w.get());
    return out;
  }
  base::Result<fw::Window*> create_window(const fw::WindowOptions& options) override {
    if (!fail_create_.empty()) return base::Error{fail_create_};
    if (windows_.count(options.label)) return base::Error{"a window with the label `" + options.label + "` already exists"};
    auto w = std::make_unique<FakeWindow>(options);
    fw::Window* raw = w.get();
    windows_.emplace(options.label, std::move(w));
    created_.push_back(options.label);
    return raw;
  }
  void emit(std::string_view event, const nlohmann::json& payload) override {
    emitted_.emplace_back(std::string(event), payload);
  }
  std::vector<fw::Monitor> monitors() const override { return monitors_; }
  void set_monitors(std::vector<fw::Monitor> m) { monitors_ = std::move(m); }
  void exit(int code) override { exits_.push_back(code); }
  const std::optional<fw::Image>& default_icon() const override { return icon_; }
  base::Status add_tray(fw::TrayOptions options) override {
    if (!fail_tray_.empty()) return base::Error{fail_tray_};
    trays_.push_back(std::move(options));
    return base::Status::success();
  }

  FakeWindow* fake(std::string_view label) { return static_cast<FakeWindow*>(window(label)); }
  void remove_window(const std::string& label) { windows_.erase(label); }
  void fail_window_creation(std::string error) { fail_create_ = std::move(error); }
  void set_default_icon(std::optional<fw::Image> icon) { icon_ = std::move(icon); }
  void fail_tray_creation(std::string error) { fail_tray_ = std::move(error); }

  const std::vector<std::pair<std::string, nlohmann::json>>& emitted() const { return emitted_; }
  const std::vector<int>& exits() const { return exits_; }
  const std::vector<std::string>& created() const { return created_; }
  const std::vector<fw::TrayOptions>& trays() const { return trays_; }

 private:
  fw::AppInfo info_;
  std::map<std::string, std::unique_ptr<FakeWindow>> windows_;
  std::vector<std::pair<std::string, nlohmann::json>> emitted_;
  std::vector<int> exits_;
  std::vector<std::string> created_;
  std::string fail_create_, fail_tray_;
  std::optional<fw::Image> icon_;
  std::vector<fw::TrayOptions> trays_;
  std::vector<fw::Monitor> monitors_;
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
