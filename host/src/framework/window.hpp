// Windows by label: the options a window is built with, the window handle, and its events.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/geometry.hpp"
#include "framework/image.hpp"

namespace fw {

struct WindowOptions {
  std::string label;
  std::string page;              // a path below the web root, "renderer/index.html"
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width, min_height;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;          // the window's own background
  bool webview_transparent = false;  // the web view's background
  bool fullscreen = false;
  bool center = false;
  bool visible = true;
  bool skip_taskbar = false;
  bool always_on_top = false;
  bool shadow = true;                // the window manager's or compositor's drop shadow
  // The label of a window whose web view this one is made related to: both pages then run in one
  // web process. Settings, scripts and the command channel stay each window's own.
  std::optional<std::string> related_to;
  std::optional<int> x, y;
  std::optional<Image> icon;           // none: the application's default window icon
  bool autoplay = false;  // media may play with sound before the user has touched the page
  std::vector<std::string> browser_args;  // passed through; this toolkit has no counterpart for them
  std::vector<std::string> init_scripts;  // main frame only, after the framework's page scripts
};

// Collects window options in the builder style; `WindowBuilder(label, page).title(..)...`.
class WindowBuilder {
 public:
  WindowBuilder(std::string label, std::string page) {
    opts_.label = std::move(label);
    opts_.page = std::move(page);
  }
  WindowBuilder& title(std::string t) { return set(opts_.title, std::move(t)); }
  WindowBuilder& inner_size(int w, int h) { opts_.width = w; opts_.height = h; return *this; }
  WindowBuilder& min_inner_size(int w, int h) { opts_.min_width = w; opts_.min_height = h; return *this; }
  WindowBuilder& resizable(bool v) { return set(opts_.resizable, v); }
  WindowBuilder& decorations(bool v) { return set(opts_.decorations, v); }
  WindowBuilder& transparent(bool v) { return set(opts_.transparent, v); }
  WindowBuilder& webview_transparent(bool v) { return set(opts_.webview_transparent, v); }
  WindowBuilder& fullscreen(bool v) { return set(opts_.fullscreen, v); }
  WindowBuilder& center(bool v) { return set(opts_.center, v); }
  WindowBuilder& visible(bool v) { return set(opts_.visible, v); }
  WindowBuilder& skip_taskbar(bool v) { return set(opts_.skip_taskbar, v); }
  WindowBuilder& always_on_top(bool v) { return set(opts_.always_on_top, v); }
  WindowBuilder& shadow(bool v) { return set(opts_.shadow, v); }
  WindowBuilder& related_to(std::string label) { opts_.related_to = std::move(label); return *this; }
  WindowBuilder& position(int x, int y) { opts_.x = x; opts_.y = y; return *this; }
  WindowBuilder& autoplay(bool v) { return set(opts_.autoplay, v); }
  // Replaces the additional browser arguments.
  WindowBuilder& browser_args(std::vector<std::string> args) { return set(opts_.browser_args, std::move(args)); }
  WindowBuilder& init_script(std::string script) {
    opts_.init_scripts.push_back(std::move(script));
    return *this;
  }
  const WindowOptions& options() const { return opts_; }

 private:
  template <class T, class V>
  WindowBuilder& set(T& field, V&& v) {
    field = std::forward<V>(v);
    return *this;
  }
  WindowOptions opts_;
};

enum class WindowEventKind {
  CloseRequested,
  Destroyed,
  Focused,
  Unfocused,
  // A move or a resize of a window on the screen; where the window manager first puts a window
  // that is being shown is neither.
  Moved,
  Resized,
  Minimized,
  Restored,
  PageLoaded,  // the current document has finished loading
  // The web process that ran the page ended (it crashed or was killed). PageEnded: the framework
  // loads the page again in a new one. PageGivenUp: it has ended too often within a minute
  // (PageEndGuard) and the window keeps its last picture until reload_page() is called.
  PageEnded,
  PageGivenUp,
};

struct WindowEvent {
  WindowEventKind kind;
  // For CloseRequested: set through prevent_close() to keep the window.
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

// What a window is like now.
struct WindowState {
  std::string title;
  Rect inner;  // the client area on the screen
  Rect outer;  // with the window manager's frame
  double scale_factor = 1.0;
  bool focused = false;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;
  bool resizable = true;
  bool always_on_top = false;
  bool closable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool enabled = true;
  std::optional<std::string> theme;  // "light" or "dark"; nothing when unknown
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void set_focus() = 0;
  // Brings the window above the others of its layer; the keyboard focus stays where it is.
  virtual void raise() = 0;
  virtual void unminimize() = 0;
  virtual void minimize() = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_minimized() const = 0;
  virtual WindowState state() const = 0;
  // Geometry requests, in physical pixels; their failures are not reported. The position is the
  // top left of the window with its frame, which for a window without decorations is the client
  // area's.
  virtual void set_resizable(bool on) = 0;
  // Whether the window stays above the windows that are not; while a dialog of the app is shown it
  // stays below that all the same.
  virtual void set_always_on_top(bool on) = 0;
  // The smallest client area the user can resize the window to; 0 for a side without a minimum.
  virtual void set_min_inner_size(int width, int height) = 0;
  virtual void set_inner_size(int width, int height) = 0;
  virtual void set_position(int x, int y) = 0;
  // The address of the document the window shows now.
  virtual std::string url() const = 0;
  // Replaces the window's own initialization scripts with `script`; takes effect at the next load.
  virtual void set_init_script(std::string script) = 0;
  // Handlers are called on the main thread for every event of this window, in registration order.
  virtual void on_event(std::function<void(WindowEvent&)> handler) = 0;
  // Runs a script in the window's current document; the result is ignored.
  virtual void eval(const std::string& script) = 0;
  // Loads the window's page again, in a new web process where its own has ended.
  virtual void reload_page() = 0;
  // Shows `text` over the page, drawn by the toolkit itself, so that it shows also while the page
  // cannot draw (its process has ended); an empty text takes it away. Lines are separated by "\n".
  virtual void set_notice(std::string text) = 0;
};

}  // namespace fw
