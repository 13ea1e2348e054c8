// The running application over GTK 3 and WebKitGTK: windows with web views, the page scheme, the
// command channel, events, the exit request and the automation hooks.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <unistd.h>

#include "framework/app.hpp"
#include "framework/base64.hpp"
#include "framework/gtk_media.hpp"
#include "framework/gtk_tray.hpp"
#include "framework/page_server.hpp"

namespace fw {
namespace {

// The signal name connected in the GtkWindowImpl constructor spells this channel out again as
// "::tq", so the two must change together or messages from the page reach no handler.
constexpr const char* kChannelName = "tq";
constexpr std::string_view kAutoplayArg = "--autoplay-policy=no-user-gesture-required";

class GtkApp;

// Makes a pixbuf from tightly packed RGBA, four bytes a pixel with no padding between rows: a
// 32×32 image has rows of 128 bytes and needs 4096 in all. g_bytes_new copies the pixels and the
// pixbuf holds its own reference to that copy, so the image may go away afterwards. The caller
// owns the result.
GdkPixbuf* pixbuf_from_image(const Image& image) {
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height,
                                            image.width * 4);
  g_bytes_unref(bytes);
  return pb;
}

// The script runs in the top frame, before the document's own scripts, and not in nested frames.
// The caller owns the returned reference; the content manager takes one of its own when the script
// is added.
WebKitUserScript* page_user_script(const std::string& source) {
  // Only documents of the embedded pages get our scripts; a window that navigates elsewhere gets none.
  static const char* const allow[] = {"tq://app/*", nullptr};
  return webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
}

// One window with its web view. GTK owns the toplevel and may destroy it at any time, so window_
// is a borrowed pointer that destroyed() clears, and the methods that use it test it first. The
// view and its content manager are held by references of this object and outlive the toplevel,
// until the destructor. App keeps the object itself in its map, by label.
class GtkWindowImpl final : public Window {
 public:
  GtkWindowImpl(GtkApp& app, const WindowOptions& options);
  ~GtkWindowImpl() override;

  const std::string& label() const override { return label_; }
  void show() override {
    if (window_) gtk_widget_show(window_);
  }
  void hide() override {
    if (window_) gtk_widget_hide(window_);
  }
  void set_focus() override {
    // Focus never restores a minimized window; that takes an unminimize request. The time of the
    // event being handled (a tray click) lets the window manager grant the focus.
    if (window_ && !minimized_ && gtk_widget_get_visible(window_)) {
      gtk_window_present_with_time(GTK_WINDOW(window_), gtk_get_current_event_time());
    }
  }
  void unminimize() override {
    if (!window_) return;
    gtk_window_deiconify(GTK_WINDOW(window_));
    // The window manager restores it a moment later; the requests that follow already treat it as restored.
    minimized_ = false;
  }
  bool is_visible() const override { return window_ && gtk_widget_get_visible(window_); }
  bool is_minimized() const override { return minimized_; }
  WindowState state() const override;
  // The current address, which changes as the page navigates; empty before anything is loaded.
  // GtkApp judges from it whether a page is local when it emits events and routes calls.
  std::string url() const override {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri ? uri : "";
  }
  void set_init_script(std::string script) override;
  void on_event(std::function<void(WindowEvent&)> handler) override { handlers_.push_back(std::move(handler)); }
  // Starts the script and returns at once: no callback is given, so neither its result nor an
  // error in it comes back.
  void eval(const std::string& script) override {
    if (view_) webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  WebKitWebView* view() const { return view_; }
  GtkWidget* widget() const { return window_; }
  const std::vector<std::string>& browser_args() const { return browser_args_; }
  std::shared_ptr<std::atomic<bool>> alive() const { return alive_; }

  // Tells the handlers of an event in the order they registered and returns whether the close was
  // prevented. That answer matters for CloseRequested; callers ignore it for the other kinds.
  bool dispatch(WindowEventKind kind) {
    WindowEvent ev{kind};
    // Copy: a handler may register another one.
    auto handlers = handlers_;
    // One event object passes through the whole list, so a later handler sees what an earlier one
    // set in it. A handler registered during this loop first hears the next event.
    for (auto& h : handlers) h(ev);
    return ev.close_prevented;
  }
  // A close request from the window manager or the page: goes ahead unless a handler keeps the window.
  bool request_close() {
    bool prevented = dispatch(WindowEventKind::CloseRequested);
    return prevented;
  }
  void destroyed();

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer);

  GtkApp& app_;
  std::string label_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* ucm_ = nullptr;
  // The init scripts of this window, each with a reference kept so that set_init_script can take
  // exactly these out again. The scripts shared by the application's pages are not in here.
  std::vector<WebKitUserScript*> own_scripts_;
  std::vector<std::function<void(WindowEvent&)>> handlers_;
  std::vector<std::string> browser_args_;
  // Follows the window manager's reports, except that unminimize() clears it ahead of them.
  bool minimized_ = false;
  // The size from the last configure event. It starts at 0×0, so the first event counts as a
  // resize.
  int last_width_ = 0, last_height_ = 0;
  // Shared with the answers still on their way to the page, which can outlast this object; they
  // look here before they use the script context.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

// Owns the windows and trays and connects WebKit's callbacks to them. Page files and framed calls
// come in through on_scheme, plain calls through GtkWindowImpl::on_message, and both kinds of call
// end in invoke(). The object is handed to WebKit as a raw pointer, so it has to live as long as
// the web context; Builder::run never deletes it.
class GtkApp final : public App {
 public:
  GtkApp(RunContext context, CommandHandler handler, StateMap states, bool automation)
      : context_(std::move(context)), handler_(std::move(handler)), automation_(automation) {
    states_ = std::move(states);
    web_context_ = webkit_web_context_get_default();
    // Has to be in place before the first window is created, since a window starts loading its
    // page in its constructor.
    webkit_web_context_register_uri_scheme(web_context_, std::string(kPageScheme).c_str(), &GtkApp::on_scheme, this,
                                           nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(web_context_);
    // Pages of this scheme then count as a secure origin, which the engine demands for some web
    // features and which avoids mixed-content limits.
    webkit_security_manager_register_uri_scheme_as_secure(sm, std::string(kPageScheme).c_str());
    // Automation has to be allowed on the context here, and each view must also be created as
    // controlled by automation, which the window constructor does from the same flag.
    if (automation_) {
      webkit_web_context_set_automation_allowed(web_context_, TRUE);
      g_signal_connect(web_context_, "automation-started", G_CALLBACK(&GtkApp::on_automation_started), this);
    }
    if (context_.default_icon) {
      GdkPixbuf* pb = pixbuf_from_image(*context_.default_icon);
      gtk_window_set_default_icon(pb);
      g_object_unref(pb);
    }
  }

  const AppInfo& info() const override { return context_.info; }
  Window* window(std::string_view label) override {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  std::vector<Window*> windows() override {
    std::vector<Window*> out;
    for (auto& [_, w] : windows_) out.push_back(w.get());
    return out;
  }
  // Both label checks come before the constructor, because building the window already starts its
  // page and may show it. If the view is missing, the unique_ptr frees the half-built window,
  // whose destructor copes with the parts that are null.
  Result<Window*> create_window(const WindowOptions& options) override {
    if (options.label.empty()) return Error{"a window needs a label"};
    if (windows_.count(options.label)) return Error{"a window with the label `" + options.label + "` already exists"};
    auto w = std::make_unique<GtkWindowImpl>(*this, options);
    if (!w->view()) return Error{"the web view could not be created"};
    Window* raw = w.get();
    windows_.emplace(options.label, std::move(w));
    return raw;
  }
  void emit(std::string_view event, const nlohmann::json& payload) override {
    std::string script = emit_script(event, payload);
    for (auto& [_, w] : windows_) {
      // A window that has navigated away from the local pages does not receive the application's
      // events.
      if (is_local_page_url(w->url())) w->eval(script);
    }
  }
  void exit(int code) override {
    // The code is stored before the quit is queued, so that run() finds it once the loop has
    // ended. If exit is called more than once before then, the last code counts.
    exit_code_.store(code);
    // Quitting from an idle callback also works when exit is called during setup, before gtk_main
    // runs: the callback waits and then ends the loop as soon as it starts. It also keeps
    // gtk_main_quit on the main thread when another thread asks for the exit.
    g_idle_add(
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
  const std::optional<Image>& default_icon() const override { return context_.default_icon; }
  // Lists the monitors with the primary one first and the others in GDK's order. Without a primary
  // monitor nothing is moved to the front; without a display the list is empty.
  std::vector<Monitor> monitors() const override {
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      int scale = gdk_monitor_get_scale_factor(m);
      GdkRectangle area{}, work{};
      gdk_monitor_get_geometry(m, &area);
      gdk_monitor_get_workarea(m, &work);
      const char* model = gdk_monitor_get_model(m);
      // GDK gives logical units, the result is in physical pixels: at scale 2 a monitor of
      // 1920×1080 at x = 1920 becomes 3840×2160 at x = 3840. The model name may be null and is
      // then left empty.
      Monitor mon{model ? model : "", {area.x * scale, area.y * scale, area.width * scale, area.height * scale},
                  {work.x * scale, work.y * scale, work.width * scale, work.height * scale},
                  static_cast<double>(scale)};
      if (m == primary) {
        out.insert(out.begin(), std::move(mon));
      } else {
        out.push_back(std::move(mon));
      }
    }
    return out;
  }
  std::optional<Point> cursor_position() const override {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return Point{x, y};
  }
  // The handle is kept here because its destruction would remove the icon.
  Status add_tray(TrayOptions options) override {
    Result<std::unique_ptr<TrayHandle>> tray = create_gtk_tray(*this, std::move(options));
    if (!tray) return Error{tray.error()};
    trays_.push_back(std::move(tray.value()));
    return Status::success();
  }

  int exit_code() const { return exit_code_.load(); }
  const RunContext& context() const { return context_; }
  WebKitWebContext* web_context() const { return web_context_; }
  bool automation() const { return automation_; }

  // The address is read at the time of each call, not when the window was made, so a page the
  // window has navigated to since is judged by its own address.
  void invoke(GtkWindowImpl& from, Invocation& inv) {
    route_invocation(*this, context_, handler_, inv, is_local_page_url(from.url()));
  }
  // Takes the window out of the map at once, so its label is free again, but leaves the deletion
  // for later. The caller is a member function of that window and `label` is the window's own
  // string, so deleting it here would pull both away while they are in use.
  void forget(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    // The GTK objects are gone; free the handle once the signal that reported it has returned.
    GtkWindowImpl* w = it->second.release();
    windows_.erase(it);
    post_to_main([w] { delete w; });
  }

 private:
  // WebKit calls this for each request of the page scheme. A POST to the call path is a framed
  // command; anything else is answered as a page file, with a null path treated as an empty one.
  static void on_scheme(WebKitURISchemeRequest* request, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (path && method && path == kCallPath && std::string_view(method) == "POST") {
      app->on_call_request(request);
      return;
    }
    PageResponse resp = serve_page(*app->context_.assets, path ? path : "");
    // Copies the body, since the response is read after this function has returned and `resp` is
    // gone. The stream and the response hold their own references, so ours are dropped at the end.
    GBytes* bytes = g_bytes_new(resp.body.data(), resp.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(resp.body.size()));
    webkit_uri_scheme_response_set_content_type(response, resp.content_type.c_str());
    if (resp.status != 200) webkit_uri_scheme_response_set_status(response, resp.status, "Internal Server Error");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // A framed call (one with byte arrays) from one of the windows' pages, answered in the response.
  void on_call_request(WebKitURISchemeRequest* request) {
    // A framed call does not name its window; it is found by comparing the view that sent the
    // request with those of the known windows. A window already forgotten is not found, and the
    // request then ends with an error instead of staying open.
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    GtkWindowImpl* from = nullptr;
    for (auto& [_, w] : windows_) {
      if (w->view() == view) from = w.get();
    }
    if (!from) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no window for this call");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    Bytes body;
    // A request without a body gives no stream. The empty body then goes to decode_call_frame like
    // any other.
    if (GInputStream* in = webkit_uri_scheme_request_get_http_body(request)) {
      std::uint8_t chunk[65536];
      gssize n;
      // A read may return less than the buffer holds, so the pieces are appended until it returns
      // 0 at the end or -1 on an error.
      while ((n = g_input_stream_read(in, chunk, sizeof chunk, nullptr, nullptr)) > 0) {
        body.insert(body.end(), chunk, chunk + n);
      }
      g_object_unref(in);
    }
    // Keeps the request alive until the answer, which may come long after this function returns.
    // The callback below drops this reference once it has finished the request, so it has to run
    // exactly once.
    g_object_ref(request);
    Invocation inv;
    inv.window_label = from->label();
    // Set before the frame is decoded, because a frame that cannot be decoded is rejected through
    // it.
    inv.responder = Responder::over_reply([request](Reply reply) {
      post_to_main([request, reply = std::move(reply)] {
        // The encoded frame moves into the GBytes without another copy, and its free function
        // deletes the vector when the stream lets go of the last reference. The vector must not be
        // changed or deleted here.
        auto* frame = new Bytes(encode_frame(reply.text, reply.bytes));
        GBytes* bytes = g_bytes_new_with_free_func(frame->data(), frame->size(),
                                                   [](gpointer p) { delete static_cast<Bytes*>(p); }, frame);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
        webkit_uri_scheme_response_set_content_type(response, "application/octet-stream");
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
        g_object_unref(request);
      });
    });
    if (!decode_call_frame(body, inv.cmd, inv.args)) {
      inv.responder->reject("invalid command message");
      return;
    }
    invoke(*from, inv);
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, app->context_.info.name.c_str());
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The session asks for a view through this signal. It is given one that already exists; no
    // window is opened for the driver.
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkApp::on_automation_create_view), self);
  }

  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self) {
    // The driver's browsing context is the main window (or, before it exists, the first window).
    auto* app = static_cast<GtkApp*>(self);
    if (auto* w = dynamic_cast<GtkWindowImpl*>(app->window("main"))) return w->view();
    // The map is sorted by label, so this is the first window by name and not the first one
    // created.
    for (auto& [_, w] : app->windows_) return w->view();
    return nullptr;
  }

  RunContext context_;
  CommandHandler handler_;
  bool automation_;
  WebKitWebContext* web_context_ = nullptr;
  // Owns the windows. The transparent comparison lets window() look a label up by string_view
  // without building a string.
  std::map<std::string, std::unique_ptr<GtkWindowImpl>, std::less<>> windows_;
  std::vector<std::unique_ptr<TrayHandle>> trays_;
  // Atomic, because exit may be called away from the main thread that reads it at the end.
  std::atomic<int> exit_code_{0};
};

// Builds the parts in the order they depend on: scripts and message channel in the content
// manager, then the view, the toplevel around it, the signals, and last the load. If no view comes
// out, it stops early with window_ still null, which create_window reports as an error.
GtkWindowImpl::GtkWindowImpl(GtkApp& app, const WindowOptions& o) : app_(app), label_(o.label) {
  browser_args_ = o.browser_args;
  bool autoplay = false;
  for (const auto& arg : browser_args_) {
    if (arg == kAutoplayArg) autoplay = true;  // other arguments have no WebKitGTK counterpart
  }

  ucm_ = webkit_user_content_manager_new();
  for (const auto& script : app.context().page_scripts) {
    WebKitUserScript* s = page_user_script(script);
    webkit_user_content_manager_add_script(ucm_, s);
    webkit_user_script_unref(s);
  }
  for (const auto& script : o.init_scripts) {
    WebKitUserScript* s = page_user_script(script);
    webkit_user_content_manager_add_script(ucm_, s);
    // The reference is kept here instead of released as above; set_init_script or the destructor
    // drops it.
    own_scripts_.push_back(s);
  }
  // Nothing has been loaded yet, so no message can arrive between this registration and the
  // connection of its signal.
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm_, kChannelName, nullptr);
  g_signal_connect(ucm_, "script-message-with-reply-received::tq", G_CALLBACK(&GtkWindowImpl::on_message), this);

  WebKitSettings* settings = webkit_settings_new();
  // The variable only has to exist; even an empty value turns the developer tools on.
  webkit_settings_set_enable_developer_extras(settings, g_getenv("TQ_DEVTOOLS") != nullptr);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (autoplay) webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  configure_page_media(settings);
  // Without the autoplay argument media may start by itself only while it is silent; with it,
  // sound is allowed too.
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", autoplay ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND,
                                                nullptr);

  // Several of these properties can be set only while the object is constructed, so they are
  // passed here and not through setters later.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(), "user-content-manager",
                                       ucm_, "settings", settings, "website-policies", policies,
                                       "is-controlled-by-automation", app.automation() ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(policies);
  if (!view_) return;
  // A new widget has a floating reference that the container would otherwise take over. Claiming
  // it keeps the view valid after GTK has destroyed the toplevel, until the destructor releases
  // it.
  g_object_ref_sink(view_);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window_);
  gtk_window_set_title(win, o.title.c_str());
  gtk_window_set_default_size(win, o.width, o.height);
  // The minimum applies only when both sides are given; a width or a height alone sets none.
  if (o.min_width && o.min_height) {
    GdkGeometry geom{};
    geom.min_width = *o.min_width;
    geom.min_height = *o.min_height;
    gtk_window_set_geometry_hints(win, nullptr, &geom, GDK_HINT_MIN_SIZE);
    gtk_widget_set_size_request(GTK_WIDGET(view_), *o.min_width, *o.min_height);
  }
  gtk_window_set_resizable(win, o.resizable);
  gtk_window_set_decorated(win, o.decorations);
  gtk_window_set_skip_taskbar_hint(win, o.skip_taskbar);
  gtk_window_set_keep_above(win, o.always_on_top);
  // The visual has to be chosen before the window is realized, so this comes ahead of any show. A
  // screen without an alpha visual leaves the window with its normal one.
  if (o.transparent) {
    GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_));
    if (visual) gtk_widget_set_visual(window_, visual);
    gtk_widget_set_app_paintable(window_, TRUE);
  }
  // This is separate from the window's own transparency: what lies behind the window shows through
  // only with both, since an opaque view would cover a clear window.
  if (o.webview_transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  if (o.icon) {
    GdkPixbuf* pb = pixbuf_from_image(*o.icon);
    gtk_window_set_icon(win, pb);
    g_object_unref(pb);
  }
  // Tests whether a position was given, not its value, so 0, 0 is a position too. A given position
  // wins over centering.
  if (o.x && o.y) {
    gtk_window_move(win, *o.x, *o.y);
  } else if (o.center) {
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  }
  if (o.fullscreen) gtk_window_fullscreen(win);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkWindowImpl::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkWindowImpl::on_destroy), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkWindowImpl::on_window_state), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&GtkWindowImpl::on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(&GtkWindowImpl::on_focus_out), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkWindowImpl::on_configure), this);
  g_signal_connect(view_, "close", G_CALLBACK(&GtkWindowImpl::on_view_close), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkWindowImpl::on_load_changed), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&GtkWindowImpl::on_context_menu), this);
  answer_permission_requests(view_);

  std::string uri = std::string(kPageOrigin) + "/" + o.page;
  webkit_web_view_load_uri(view_, uri.c_str());
  // Showing a toplevel does not show its children, so the view is shown here even for a window
  // that starts hidden. Its page loads meanwhile, and a later show() needs to show just the
  // toplevel.
  gtk_widget_show(GTK_WIDGET(view_));
  if (o.visible) gtk_widget_show(window_);
}

// Runs either after GTK has destroyed the toplevel, with window_ already null, or while it still
// exists, as when create_window gives up on it. Clearing the alive flag first makes answers still
// queued for the page drop themselves.
GtkWindowImpl::~GtkWindowImpl() {
  alive_->store(false);
  for (auto* s : own_scripts_) webkit_user_script_unref(s);
  if (window_) {
    // Disconnected before the destroy call, which would otherwise emit "destroy" and lead back
    // through destroyed() into an object that is being deleted.
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_unref(view_);
  }
  if (ucm_) {
    g_signal_handlers_disconnect_by_data(ucm_, this);
    g_object_unref(ucm_);
  }
}

// Collects what GTK and GDK know at this moment. Rectangles are converted to physical pixels: at
// scale 2 a window of 800×600 at 100, 50 is reported as 1600×1200 at 200, 100. Once the toplevel
// is gone the result is a default WindowState.
WindowState GtkWindowImpl::state() const {
  WindowState st;
  if (!window_) return st;
  GtkWindow* win = GTK_WINDOW(window_);
  const char* title = gtk_window_get_title(win);
  st.title = title ? title : "";
  int scale = gtk_widget_get_scale_factor(window_);
  st.scale_factor = scale;
  int w = 0, h = 0, x = 0, y = 0;
  gtk_window_get_size(win, &w, &h);
  GdkWindow* gdk = gtk_widget_get_window(window_);
  // A window not realized yet has no GdkWindow. Its position then stays 0, 0, the outer rectangle
  // equals the inner one and the flags read below keep their defaults.
  if (gdk) gdk_window_get_origin(gdk, &x, &y);
  st.inner = Rect{x * scale, y * scale, w * scale, h * scale};
  st.outer = st.inner;
  if (gdk) {
    // The frame extents include the window manager's decorations, while the inner rectangle covers
    // the content.
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    st.outer = Rect{frame.x * scale, frame.y * scale, frame.width * scale, frame.height * scale};
    GdkWindowState ws = gdk_window_get_state(gdk);
    st.maximized = (ws & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    st.fullscreen = (ws & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    st.always_on_top = (ws & GDK_WINDOW_STATE_ABOVE) != 0;
  }
  st.focused = gtk_window_is_active(win);
  st.decorated = gtk_window_get_decorated(win);
  st.resizable = gtk_window_get_resizable(win);
  // GTK 3 has no separate flag for this, so it follows the resizable one.
  st.maximizable = st.resizable;
  st.closable = gtk_window_get_deletable(win);
  st.enabled = gtk_widget_get_sensitive(window_);
  gboolean dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(gtk_widget_get_settings(window_), "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme,
               nullptr);
  // Either sign is enough: the application's preference for a dark theme, or a theme name with the
  // dark suffix, as in "Adwaita-dark".
  bool dark_theme = dark || (theme && g_str_has_suffix(theme, "-dark"));
  g_free(theme);
  st.theme = dark_theme ? "dark" : "light";
  return st;
}

// Replaces the window's init scripts, those from its options included, and leaves the
// application's page scripts alone. A document already loaded is not touched: the new script runs
// from the next load on, because scripts are injected at document start.
void GtkWindowImpl::set_init_script(std::string script) {
  for (auto* s : own_scripts_) {
    webkit_user_content_manager_remove_script(ucm_, s);
    webkit_user_script_unref(s);
  }
  own_scripts_.clear();
  WebKitUserScript* s = page_user_script(script);
  webkit_user_content_manager_add_script(ucm_, s);
  own_scripts_.push_back(s);
}

// GTK has taken the toplevel away. The pointer is cleared before the handlers run, so calls they
// make on this window do nothing instead of touching a dead widget. The label still finds the
// window during the event; forget() comes last because it gives the object up for deletion.
void GtkWindowImpl::destroyed() {
  alive_->store(false);
  window_ = nullptr;
  dispatch(WindowEventKind::Destroyed);
  app_.forget(label_);
}

gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  // TRUE keeps the window.
  return static_cast<GtkWindowImpl*>(self)->request_close() ? TRUE : FALSE;
}

void GtkWindowImpl::on_destroy(GtkWidget*, gpointer self) { static_cast<GtkWindowImpl*>(self)->destroyed(); }

gboolean GtkWindowImpl::on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  // Other state changes, such as maximizing, come through the same signal and are passed over. The
  // mask decides, not a comparison with minimized_, so Restored is still sent after unminimize()
  // has already cleared the flag.
  if (ev->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
    w->minimized_ = (ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    w->dispatch(w->minimized_ ? WindowEventKind::Minimized : WindowEventKind::Restored);
  }
  return FALSE;
}

gboolean GtkWindowImpl::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkWindowImpl*>(self)->dispatch(WindowEventKind::Focused);
  return FALSE;
}

gboolean GtkWindowImpl::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkWindowImpl*>(self)->dispatch(WindowEventKind::Unfocused);
  return FALSE;
}

gboolean GtkWindowImpl::on_configure(GtkWidget*, GdkEvent* ev, gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  const auto& c = ev->configure;
  // A configure event covers both moves and resizes, and one event is sent for it. 800×600 after
  // the initial 0×0 is Resized; the same size again is Moved; a change of both size and place is
  // Resized alone.
  bool resized = c.width != w->last_width_ || c.height != w->last_height_;
  w->last_width_ = c.width;
  w->last_height_ = c.height;
  w->dispatch(resized ? WindowEventKind::Resized : WindowEventKind::Moved);
  return FALSE;
}

void GtkWindowImpl::on_view_close(WebKitWebView*, gpointer self) {
  // window.close() or an automation "close window": the same request as the title bar's close button.
  auto* w = static_cast<GtkWindowImpl*>(self);
  // gtk_widget_destroy sends no "delete-event", so the handlers are not asked twice. The pointer
  // is tested after the request because a handler may have destroyed the window itself.
  if (!w->request_close() && w->window_) gtk_widget_destroy(w->window_);
}

void GtkWindowImpl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // Sent once per load, so again after each navigation or reload. WebKit also reports a failed
  // load as finished.
  if (event == WEBKIT_LOAD_FINISHED) static_cast<GtkWindowImpl*>(self)->dispatch(WindowEventKind::PageLoaded);
}

gboolean GtkWindowImpl::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit,
                                        gpointer) {
  // Browser navigation items make no sense in an application window; keep the menu for text editing.
  bool editing = webkit_hit_test_result_context_is_editable(hit) || webkit_hit_test_result_context_is_selection(hit);
  // TRUE suppresses the menu, FALSE lets WebKit show its own.
  return editing ? FALSE : TRUE;
}

// The text moves to the heap and is handed over without a copy; the free function deletes it once
// the engine is done with the bytes. The caller owns the returned value.
JSCValue* js_string(JSCContext* js, std::string text) {
  // From bytes: several times quicker than from a C string for long texts.
  auto* owned = new std::string(std::move(text));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  JSCValue* v = jsc_value_new_string_from_bytes(js, bytes);
  g_bytes_unref(bytes);
  return v;
}

// A page answer as a JavaScript value: the envelope text, or {t: text, b: [base64, ...]} when it
// carries byte arrays.
JSCValue* reply_value(JSCContext* js, Reply& reply) {
  if (reply.bytes.empty()) return js_string(js, std::move(reply.text));
  JSCValue* texts = jsc_value_new_array(js, G_TYPE_NONE);
  // The array keeps the order of reply.bytes, so an index in the text refers to the same entry on
  // both sides. The bytes 1, 2, 3 arrive as "AQID". Each value is released here once the array
  // holds it.
  for (std::size_t i = 0; i < reply.bytes.size(); ++i) {
    JSCValue* text = js_string(js, base64_encode(reply.bytes[i]));
    jsc_value_object_set_property_at_index(texts, static_cast<guint>(i), text);
    g_object_unref(text);
  }
  JSCValue* text = js_string(js, std::move(reply.text));
  JSCValue* out = jsc_value_new_object(js, nullptr, nullptr);
  jsc_value_object_set_property(out, "t", text);
  jsc_value_object_set_property(out, "b", texts);
  g_object_unref(text);
  g_object_unref(texts);
  return out;
}

// Receives a plain call from the page and answers through `reply`, possibly much later. Returning
// TRUE tells WebKit that the message is taken care of, for a rejected one as well.
gboolean GtkWindowImpl::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer self) {
  auto* w = static_cast<GtkWindowImpl*>(self);
  // The answer is sent after this handler returns, so the reply and the script context are both
  // held until then. The sink captures them as plain pointers and releases them in its posted
  // step, even when the window has gone, so it has to run exactly once.
  webkit_script_message_reply_ref(reply);
  JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  auto alive = w->alive_;
  auto sink = [reply, js, alive](Reply answer) {
    post_to_main([reply, js, alive, answer = std::move(answer)]() mutable {
      // An answer for a window that has gone away is dropped.
      if (alive->load()) {
        JSCValue* v = reply_value(js, answer);
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  };
  Invocation inv;
  inv.window_label = w->label_;
  // In place before decoding, so that a message that is no string or does not decode is still
  // rejected and the page's promise does not stay open.
  inv.responder = Responder::over_reply(std::move(sink));
  bool decoded = false;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    decoded = decode_invocation(text ? text : "", inv.cmd, inv.args);
    g_free(text);
  }
  if (!decoded) {
    inv.responder->reject("invalid command message");
    return TRUE;
  }
  w->app_.invoke(*w, inv);
  return TRUE;
}

}  // namespace

// Sets up the display, the page files, the application, the plugins and the setup step in that
// order, then runs the main loop. It returns only on an early error; otherwise the process ends in
// here. The handler and states are moved out of the builder, so it can run once.
Error Builder::run(RunContext context) {
  // GtkStatusIcon and window placement need X11; on a Wayland session this goes through XWayland.
  gdk_set_allowed_backends("x11");
  // Unlike gtk_init, this reports a missing display instead of ending the process, so the caller
  // gets an error.
  if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display"};
  if (!context.assets) return Error{"no page files"};
  context.assets->setup();
  // Never deleted: WebKit and GTK callbacks hold this pointer until the process ends.
  auto* app = new GtkApp(std::move(context), std::move(handler_), std::move(states_), automation_);
  // Plugins start before the setup step, so that setup can rely on them. The first failure stops
  // the start and goes back to the caller with the plugin's name.
  for (auto& plugin : plugins_) {
    if (!plugin.init) continue;
    Status s = plugin.init(*app);
    if (!s) return Error{"plugin " + plugin.name + ": " + s.error()};
  }
  if (setup_) {
    Status s = setup_(*app);
    if (!s) {
      std::fprintf(stderr, "Failed to setup app: %s\n", s.error().c_str());
      // _exit does not flush stdio, so without this the message could be lost.
      std::fflush(stderr);
      _exit(101);
    }
  }
  // Blocks until the callback queued by GtkApp::exit quits the loop. Destroying a window does not
  // end it here, so an application without windows keeps running, for instance behind its tray
  // icon.
  gtk_main();
  // End without closing any window or running static destructors while the web engine's threads live.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(app->exit_code());
}

}  // namespace fw
