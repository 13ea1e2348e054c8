// What a toolkit gives the framework's core: native windows with a web view, and the loop they run
// in. The core (core.hpp) owns the rules that are the same on every toolkit; a backend only makes
// and drives the native parts, and reports back what happens to them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "framework/assets.hpp"
#include "framework/geometry.hpp"
#include "framework/ipc.hpp"
#include "framework/names.hpp"
#include "framework/page_server.hpp"
#include "framework/tray.hpp"
#include "framework/window.hpp"

namespace fw {

class App;
struct Monitor;

// What an answer to a text message starts with when it comes as the reply's error message (once the
// web engine has let go of the message's script context); the answer's text follows.
inline constexpr std::string_view kLateAnswerMark = "tq-answer:";

// A call a page sent: as a text message (ipc.hpp: decode_text_call) or through the byte channel, with
// its byte arrays beside the text (byte_channel.hpp).
struct PageCall {
  std::string text;  // the message text
  // Gives the byte arrays that came beside the text where they lie (byte-channel calls; empty for text
  // messages). The core calls it once, on the main thread, and only for a call it has found to come
  // from our own page; an error refuses the call.
  std::function<base::Result<std::vector<HeldBytes>>()> read_bytes;
  // The byte arrays that came beside the text are larger together than the app takes: they are not
  // read, and the call reaches the handler as Invocation::bytes_refused.
  bool bytes_refused = false;
  // The address of the window's document, and the call key the call came with (empty: none).
  std::string caller_url;
  std::string key;
  // Receives the one answer; the backend delivers it to the calling page.
  std::shared_ptr<Responder> responder;
};

// How a native window reports to the core. Called on the main thread.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Returns whether a close request was prevented.
  virtual bool on_native_event(WindowEventKind kind) = 0;
  virtual void on_page_call(PageCall call) = 0;
  // The native window is gone; the core drops its handle (through Backend::post).
  virtual void on_native_destroyed() = 0;
};

// One native window with its web view.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void set_focus() = 0;
  virtual void raise() = 0;  // see Window
  virtual void unminimize() = 0;
  virtual void minimize() = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_minimized() const = 0;
  virtual WindowState state() const = 0;
  // Geometry requests in physical pixels (see Window).
  virtual void set_resizable(bool on) = 0;
  virtual void set_always_on_top(bool on) = 0;
  virtual void set_min_inner_size(int width, int height) = 0;
  virtual void set_inner_size(int width, int height) = 0;
  virtual void set_position(int x, int y) = 0;
  virtual std::string url() const = 0;
  virtual void eval(const std::string& script) = 0;
  // Replaces every script added to the window's documents at their start; takes effect at the next load.
  virtual void set_scripts(const std::vector<std::string>& scripts) = 0;
  // Loads the page again; where its web process has ended, the engine starts a new one. The backend
  // reports the end of a page's process as WindowEventKind::PageEnded and loads nothing by itself:
  // the core decides whether the page is loaded again.
  virtual void reload() = 0;
  // See Window::set_notice.
  virtual void set_notice(const std::string& text) = 0;
};

class TrayHandle {
 public:
  virtual ~TrayHandle() = default;
  // Whether a tray host shows the icon now.
  virtual bool shown() const = 0;
};

// What the backend asks of the core outside any one window.
class BackendHost {
 public:
  virtual ~BackendHost() = default;
  virtual PageResponse serve(std::string_view path) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Opens the display; nothing else of the backend is used when this fails.
  virtual base::Status open() = 0;
  // Serves the page scheme from `host` from now on. `app_name` is what a test driver is told.
  virtual void start(BackendHost& host, const AppNames& names, const std::string& app_name, bool automation) = 0;
  virtual void set_default_icon(const Image& icon) = 0;
  // `scripts` are the documents' start scripts, in order.
  virtual base::Result<std::unique_ptr<NativeWindow>> create_window(const WindowOptions& options,
                                                                    const std::vector<std::string>& scripts,
                                                                    WindowHost& host) = 0;
  virtual std::vector<Monitor> monitors() const = 0;
  virtual std::optional<Point> cursor_position() const = 0;
  virtual base::Result<std::unique_ptr<TrayHandle>> add_tray(App& app, TrayOptions options) = 0;
  // Runs `fn` on the main thread's loop soon: after the signal being handled has returned. Safe from
  // any thread.
  virtual void post(std::function<void()> fn) = 0;
  // Runs the event loop until quit() is called.
  virtual void run() = 0;
  // Ends the event loop soon. Safe from any thread.
  virtual void quit() = 0;
};

// The toolkit this build runs on.
std::unique_ptr<Backend> make_default_backend();

}  // namespace fw
