// The backend over GTK 3 and WebKitGTK: a toplevel window with one web view per window, the page
// scheme, the message channel and the byte channel, the automation hooks and the main loop.
#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <span>
#include <vector>

#include "framework/app.hpp"
#include "framework/backend.hpp"
#include "framework/base64.hpp"
#include "framework/byte_channel.hpp"
#include "framework/core.hpp"
#include "framework/gtk/gobject_ref.hpp"
#include "framework/gtk/gtk_media.hpp"
#include "framework/gtk/gtk_notice.hpp"
#include "framework/gtk/gtk_tray.hpp"
#include "framework/gtk/gtk_window_chrome.hpp"
#include "framework/runtime.hpp"
#include "platform/private_files.hpp"
#include "platform/resident_memory.hpp"
#include "platform/sealed_memory.hpp"
#include "platform/services.hpp"

namespace fw {
namespace {

using gtk::Ref;

Ref<GdkPixbuf> pixbuf_from_image(const Image& image) {
  Ref<GBytes> bytes = gtk::bytes_of(image.rgba.data(), image.rgba.size());
  return Ref<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                         image.height, image.width * 4));
}

// A scheme response with `body`.
void finish_request(WebKitURISchemeRequest* request, Ref<GBytes> body, const std::string& content_type, int status) {
  auto stream = Ref<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(body.get()));
  auto response = Ref<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body.get()))));
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  if (status != 200) webkit_uri_scheme_response_set_status(response.get(), status, "Internal Server Error");
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The pages' language for the engine (navigator.language, the fields of date and time inputs) and for
// the toolkit: the calendar of a date field and the file dialogs take their month and weekday names and
// their texts from the process locale, so its time and message parts become the language's UTF-8 locale
// where the system has one. Those names reach the toolkit through the character type's codeset, so a
// session whose character type is not UTF-8 (C, POSIX, no LANG at all) has it made UTF-8 as well:
// an ASCII one turns every Chinese name into nothing.
void use_language(WebKitWebContext* context, const std::string& tag) {
  if (tag.empty()) return;
  const char* const languages[] = {tag.c_str(), nullptr};
  webkit_web_context_set_preferred_languages(context, languages);
  std::string locale = tag;
  std::replace(locale.begin(), locale.end(), '-', '_');
  const bool utf8_ctype = g_get_charset(nullptr);
  for (const char* codeset : {".UTF-8", ".utf8"}) {
    std::string name = locale + codeset;
    if (std::setlocale(LC_TIME, name.c_str())) {
      std::setlocale(LC_MESSAGES, name.c_str());
      if (!utf8_ctype) std::setlocale(LC_CTYPE, name.c_str());
      return;
    }
  }
  if (!utf8_ctype) std::setlocale(LC_CTYPE, "C.UTF-8");
}

// Where neither the session (GTK_IM_MODULE) nor the desktop's settings name an input method, GTK
// picks one by the locale, and for Chinese, Japanese, Korean and Thai that is XIM. XIM works on the X
// window of the widget that has the keyboard focus, so a web view whose page focuses a field becomes a
// native X window of its own, and into such a window the engine's shared-memory renderer draws nothing
// that reaches the screen: the window stays blank until it is resized. Without an XIM server on the
// display XIM brings nothing but what GTK's own input method does (compose sequences, Unicode entry),
// so then the views take that one. A running server (XIM_SERVERS on the root window) keeps XIM.
bool xim_server_running() {
  GdkAtom type = GDK_NONE;
  gint format = 0, length = 0;
  guchar* data = nullptr;
  const gboolean found = gdk_property_get(gdk_get_default_root_window(), gdk_atom_intern_static_string("XIM_SERVERS"),
                                          GDK_SELECTION_TYPE_ATOM, 0, 1024, FALSE, &type, &format, &length, &data);
  g_free(data);
  return found && length > 0;
}

void without_idle_xim() {
  if (g_getenv("GTK_IM_MODULE")) return;
  GtkSettings* settings = gtk_settings_get_default();
  gchar* chosen = nullptr;
  g_object_get(settings, "gtk-im-module", &chosen, nullptr);
  const bool named = chosen && *chosen;
  g_free(chosen);
  if (named || xim_server_running()) return;
  g_object_set(settings, "gtk-im-module", "gtk-im-context-simple", nullptr);
}

// Holds `value` for callers on any thread and lets it go on the main thread, wherever its last holder
// ends: the web engine's objects (a script message's reply, a scheme request) are the main thread's.
template <class T>
std::shared_ptr<T> held_for_main(T value) {
  return std::shared_ptr<T>(new T(std::move(value)), [](T* held) { run_on_main_now([held] { delete held; }); });
}

class GtkBackend;

class GtkNativeWindow final : public NativeWindow {
 public:
  GtkNativeWindow(GtkBackend& backend, const WindowOptions& options, const std::vector<std::string>& scripts,
                  WindowHost& host);
  ~GtkNativeWindow() override;

  bool created() const { return static_cast<bool>(view_); }
  const std::string& label() const { return label_; }
  WebKitWebView* view() const { return view_.get(); }
  GtkWidget* toplevel() const { return window_; }
  WindowHost& host() const { return host_; }
  std::shared_ptr<std::atomic<bool>> alive() const { return alive_; }

  void show() override {
    if (!window_) return;
    if (!gtk_widget_get_visible(window_)) placing_ = true;
    gtk_widget_show(window_);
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
  void raise() override {
    // A restack request only: the window manager raises the frame and leaves the focus alone.
    if (window_ && !minimized_ && gtk_widget_get_visible(window_)) {
      if (GdkWindow* gdk = gtk_widget_get_window(window_)) gdk_window_raise(gdk);
    }
  }
  void unminimize() override {
    if (!window_) return;
    gtk_window_deiconify(GTK_WINDOW(window_));
    // The window manager restores it a moment later; the requests that follow already treat it as restored.
    minimized_ = false;
  }
  void minimize() override {
    if (window_) gtk_window_iconify(GTK_WINDOW(window_));
  }
  bool is_visible() const override { return window_ && gtk_widget_get_visible(window_); }
  bool is_minimized() const override { return minimized_; }
  WindowState state() const override;
  void set_resizable(bool on) override {
    if (window_) set_window_resizable(GTK_WINDOW(window_), on, min_width_, min_height_);
  }
  void set_min_inner_size(int width, int height) override;
  void set_inner_size(int width, int height) override {
    if (window_) set_window_inner_size(GTK_WINDOW(window_), width, height);
  }
  void set_position(int x, int y) override {
    if (window_) set_window_position(GTK_WINDOW(window_), x, y);
  }
  std::string url() const override {
    const char* uri = view_ ? webkit_web_view_get_uri(view_.get()) : nullptr;
    return uri ? uri : "";
  }
  void set_always_on_top(bool on) override;
  void eval(const std::string& script) override;
  void set_scripts(const std::vector<std::string>& scripts) override;
  void reload() override {
    if (view_) webkit_web_view_reload(view_.get());
  }
  void set_notice(const std::string& text) override {
    if (window_) set_window_notice(GTK_WINDOW(window_), text);
  }
  // An always-on-top window steps down to the normal layer while `yield` holds, so that a dialog the
  // user must answer is not under it, and goes back on top afterwards.
  void yield_top(bool yield) {
    if (window_ && always_on_top_) gtk_window_set_keep_above(GTK_WINDOW(window_), !yield);
  }

 private:
  // The minimum in logical units, for the window manager and for the web view.
  void apply_min_size(int width, int height);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);

  GtkBackend& backend_;
  WindowHost& host_;
  std::string label_;
  GtkWidget* window_ = nullptr;  // a toplevel: GTK holds it until it is destroyed
  Ref<WebKitWebView> view_;
  Ref<WebKitUserContentManager> scripts_;
  bool minimized_ = false;
  bool always_on_top_ = false;
  int min_width_ = -1, min_height_ = -1;
  int last_width_ = 0, last_height_ = 0, last_x_ = 0, last_y_ = 0;
  bool configured_ = false;
  bool placing_ = false;  // shown, and the window manager's placement not reported yet
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

class GtkBackend final : public Backend {
 public:
  Status open() override {
    // GtkStatusIcon and window placement need X11; on a Wayland session this goes through XWayland.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display"};
    without_idle_xim();
    return Status::success();
  }

  void start(BackendHost& host, const AppNames& names, const std::string& app_name, bool automation) override {
    host_ = &host;
    // Every dialog of the app while it is shown: a page's alert or confirm, a file chooser, its questions.
    for (const char* signal : {"map", "unmap"}) {
      g_signal_add_emission_hook(g_signal_lookup(signal, GTK_TYPE_WIDGET), 0, &GtkBackend::on_map_or_unmap, this,
                                 nullptr);
    }
    app_name_ = app_name;
    names_ = names;
    automation_ = automation;
    // The script engine compiles on the thread that runs the script instead of on worker threads of
    // its own: those end when idle for a few seconds, so each 30 s poll of a page started new ones.
    // The web process takes this from its environment; a value already set there stays.
    g_setenv("JSC_useConcurrentJIT", "false", FALSE);
    web_context_ = webkit_web_context_get_default();
    use_language(web_context_, names_.language);
    dark_pending_ = names_.dark;
    load_extension();
    webkit_web_context_register_uri_scheme(web_context_, names_.scheme.c_str(), &GtkBackend::on_scheme, this, nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(sm, names_.scheme.c_str());
    if (automation_) {
      webkit_web_context_set_automation_allowed(web_context_, TRUE);
      g_signal_connect(web_context_, "automation-started", G_CALLBACK(&GtkBackend::on_automation_started), this);
    }
  }

  void set_default_icon(const Image& icon) override {
    Ref<GdkPixbuf> pb = pixbuf_from_image(icon);
    gtk_window_set_default_icon(pb.get());
  }

  Result<std::unique_ptr<NativeWindow>> create_window(const WindowOptions& options,
                                                      const std::vector<std::string>& scripts,
                                                      WindowHost& host) override {
    auto w = std::make_unique<GtkNativeWindow>(*this, options, scripts, host);
    if (!w->created()) return Error{"the web view could not be created"};
    return std::unique_ptr<NativeWindow>(std::move(w));
  }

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

  Result<std::unique_ptr<TrayHandle>> add_tray(App& app, TrayOptions options) override {
    return create_gtk_tray(app, std::move(options));
  }

  void post(std::function<void()> fn) override { post_to_main(std::move(fn)); }
  void run() override { gtk_main(); }
  void quit() override {
    g_idle_add(
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }

  const AppNames& names() const { return names_; }
  bool dialog_shown() const { return shown_dialogs_ > 0; }
  const std::string& extension_key() const { return extension_key_; }
  const std::string& app_name() const { return app_name_; }
  WebKitWebContext* web_context() const { return web_context_; }
  bool automation() const { return automation_; }
  void add(GtkNativeWindow* w) { windows_.push_back(w); }
  WebKitWebView* view_of(const std::string& label) const {
    for (GtkNativeWindow* w : windows_) {
      if (w->label() == label) return w->view();
    }
    return nullptr;
  }
  void remove(GtkNativeWindow* w) { std::erase(windows_, w); }

  // The pages are dark, so popups and dialogs take the toolkit's dark variant. Switching to it loads
  // the theme's styles again, tens of milliseconds on the main thread that at start-up would hold up
  // the pages it serves; so it is taken once the first page has loaded, or earlier, when a popup or a
  // dialog of ours is shown or the theme is asked for.
  void take_dark_theme() {
    if (!dark_pending_) return;
    dark_pending_ = false;
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }

  // At idle priority (not post_to_main's default one): after what the loop has waiting, such as page requests.
  void take_dark_theme_soon() {
    if (!dark_pending_) return;
    g_idle_add(
        [](gpointer self) -> gboolean {
          static_cast<GtkBackend*>(self)->take_dark_theme();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  bool is_own_window(GtkWidget* widget) const {
    for (GtkNativeWindow* w : windows_) {
      if (w->toplevel() == widget) return true;
    }
    return false;
  }

 private:
  // Our scheme serves the pages and takes no calls: a request other than GET is refused before
  // anything of it beyond its method is looked at, so its body, of whatever kind, is never read.
  static void on_scheme(WebKitURISchemeRequest* request, gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && std::string_view(method) != "GET") {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "the page scheme takes no requests but GET");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    PageResponse resp = backend->host_->serve(path ? path : "");
    finish_request(request, gtk::bytes_owning(std::move(resp.body)), resp.content_type, resp.status);
  }

  // The byte channel's web-process half, from the folder beside the executable that holds it: only
  // when no one but its owner (this user or root) can change that folder, the program's folder or
  // anything in it, as the web process loads every module there. Without it pages fall back to text.
  void load_extension() {
    Result<std::filesystem::path> exe = platform::running_executable();
    if (!exe) return;
    const std::filesystem::path program = exe.value().parent_path();
    const std::filesystem::path folder = program / byte_channel::kModuleFolder;
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return;
    auto refuse = [](const Status& s) {
      std::fprintf(stderr, "web-process extension not loaded: %s\n", s.error().c_str());
    };
    for (const auto& path : {program, folder}) {
      if (Status s = platform::check_owner_only(path); !s) return refuse(s);
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      if (Status s = platform::check_owner_only(entry.path()); !s) return refuse(s);
    }
    if (ec) return;
    extension_key_ = new_secret_key();
    webkit_web_context_set_web_extensions_directory(web_context_, folder.c_str());
    const std::string property(byte_channel::kNativeProperty);
    webkit_web_context_set_web_extensions_initialization_user_data(
        web_context_, g_variant_new(byte_channel::kSetupFormat, extension_key_.c_str(), names_.origin().c_str(),
                                    property.c_str(), static_cast<guint64>(names_.max_call_bytes)));
  }

  // While a dialog is shown, no always-on-top window of the app covers it: those step down to the
  // normal layer until the last dialog is gone.
  static gboolean on_map_or_unmap(GSignalInvocationHint* hint, guint, const GValue* params, gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    GObject* widget = static_cast<GObject*>(g_value_get_object(&params[0]));
    if (backend->dark_pending_ && GTK_IS_WINDOW(widget) && !backend->is_own_window(GTK_WIDGET(widget))) {
      backend->take_dark_theme();
    }
    if (!GTK_IS_DIALOG(widget)) return TRUE;
    bool shown = hint->signal_id == g_signal_lookup("map", GTK_TYPE_WIDGET);
    int before = backend->shown_dialogs_;
    backend->shown_dialogs_ = std::max(0, before + (shown ? 1 : -1));
    if ((before == 0) != (backend->shown_dialogs_ == 0)) {
      for (GtkNativeWindow* w : backend->windows_) w->yield_top(backend->shown_dialogs_ > 0);
    }
    return TRUE;  // stays installed
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    auto info = Ref<WebKitApplicationInfo>::adopt(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), backend->app_name_.c_str());
    webkit_application_info_set_version(info.get(), 1, 0, 0);
    webkit_automation_session_set_application_info(session, info.get());
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkBackend::on_automation_create_view), backend);
  }

  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self) {
    // The driver's browsing context is the automation window (or, before it exists, the first window).
    auto* backend = static_cast<GtkBackend*>(self);
    for (GtkNativeWindow* w : backend->windows_) {
      if (w->label() == backend->names_.automation_label) return w->view();
    }
    return backend->windows_.empty() ? nullptr : backend->windows_.front()->view();
  }

  BackendHost* host_ = nullptr;
  AppNames names_;
  std::string app_name_;
  bool automation_ = false;
  WebKitWebContext* web_context_ = nullptr;  // the default context: WebKit owns it
  std::string extension_key_;                // empty: no extension loaded
  std::vector<GtkNativeWindow*> windows_;    // in the order they were made
  int shown_dialogs_ = 0;
  bool dark_pending_ = false;  // the dark variant is wanted and not yet taken
};

WebKitUserScript* new_page_script(const std::string& source, const AppNames& names) {
  // Only documents of the embedded pages get our scripts; a window that navigates elsewhere gets none.
  std::string pattern = names.origin() + "/*";
  const char* const allow[] = {pattern.c_str(), nullptr};
  return webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
}

GtkNativeWindow::GtkNativeWindow(GtkBackend& backend, const WindowOptions& o, const std::vector<std::string>& scripts,
                                 WindowHost& host)
    : backend_(backend), host_(host), label_(o.label) {
  const AppNames& names = backend.names();
  scripts_ = Ref<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  set_scripts(scripts);
  webkit_user_content_manager_register_script_message_handler_with_reply(scripts_.get(), names.channel.c_str(),
                                                                         nullptr);
  std::string signal = "script-message-with-reply-received::" + names.channel;
  g_signal_connect(scripts_.get(), signal.c_str(), G_CALLBACK(&GtkNativeWindow::on_message), this);

  auto settings = Ref<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), g_getenv(names.devtools_env.c_str()) != nullptr);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  if (o.autoplay) webkit_settings_set_media_playback_requires_user_gesture(settings.get(), FALSE);
  configure_page_media(settings.get());
  auto policies = Ref<WebKitWebsitePolicies>::adopt(webkit_website_policies_new_with_policies(
      "autoplay", o.autoplay ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND, nullptr));

  // A related view shares the other view's web process; it keeps its own settings, scripts and channel.
  WebKitWebView* related = o.related_to ? backend.view_of(*o.related_to) : nullptr;
  view_ = Ref<WebKitWebView>::sink(WEBKIT_WEB_VIEW(
      related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", scripts_.get(),
                             "settings", settings.get(), "website-policies", policies.get(), nullptr)
              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend.web_context(), "user-content-manager",
                             scripts_.get(), "settings", settings.get(), "website-policies", policies.get(),
                             "is-controlled-by-automation", backend.automation() ? TRUE : FALSE, nullptr)));
  if (!view_) return;
  WebKitWebView* view = view_.get();

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window_);
  gtk_window_set_title(win, o.title.c_str());
  gtk_window_set_default_size(win, o.width, o.height);
  gtk_window_set_resizable(win, o.resizable);
  if (o.min_width && o.min_height) apply_min_size(*o.min_width, *o.min_height);
  gtk_window_set_decorated(win, o.decorations);
  gtk_window_set_skip_taskbar_hint(win, o.skip_taskbar);
  gtk_window_set_keep_above(win, o.always_on_top);
  always_on_top_ = o.always_on_top;
  if (o.transparent) make_transparent(win);
  if (o.webview_transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
    if (o.transparent) repaint_whole_when_translucent(view);
  }
  if (o.icon) gtk_window_set_icon(win, pixbuf_from_image(*o.icon).get());
  if (o.x && o.y) {
    gtk_window_move(win, *o.x, *o.y);
  } else if (o.center) {
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  }
  if (o.fullscreen) gtk_window_fullscreen(win);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view));
  attach_window_chrome(win, view, scripts_.get());
  attach_notice(win);
  if (!o.shadow) without_shadow(win);

  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkNativeWindow::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkNativeWindow::on_destroy), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkNativeWindow::on_window_state), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&GtkNativeWindow::on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(&GtkNativeWindow::on_focus_out), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkNativeWindow::on_configure), this);
  g_signal_connect(view, "close", G_CALLBACK(&GtkNativeWindow::on_view_close), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(&GtkNativeWindow::on_load_changed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkNativeWindow::on_web_process_terminated), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(&GtkNativeWindow::on_context_menu), this);
  answer_permission_requests(view, names);
  g_signal_connect(view, "script-dialog", G_CALLBACK(&GtkNativeWindow::on_script_dialog), this);
  g_signal_connect(view, "user-message-received", G_CALLBACK(&GtkNativeWindow::on_user_message), this);
  backend_.add(this);

  std::string uri = names.origin() + "/" + o.page;
  webkit_web_view_load_uri(view, uri.c_str());
  gtk_widget_show(GTK_WIDGET(view));
  if (o.visible) show();
}

GtkNativeWindow::~GtkNativeWindow() {
  alive_->store(false);
  backend_.remove(this);
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
  if (view_) g_signal_handlers_disconnect_by_data(view_.get(), this);
  if (scripts_) g_signal_handlers_disconnect_by_data(scripts_.get(), this);
}

WindowState GtkNativeWindow::state() const {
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
  if (gdk) gdk_window_get_origin(gdk, &x, &y);
  st.inner = Rect{x * scale, y * scale, w * scale, h * scale};
  st.outer = st.inner;
  if (gdk) {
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
  st.resizable = window_resizable(win);
  st.maximizable = st.resizable;
  st.closable = gtk_window_get_deletable(win);
  st.enabled = gtk_widget_get_sensitive(window_);
  backend_.take_dark_theme();
  gboolean dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(gtk_widget_get_settings(window_), "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme,
               nullptr);
  bool dark_theme = dark || (theme && g_str_has_suffix(theme, "-dark"));
  g_free(theme);
  st.theme = dark_theme ? "dark" : "light";
  return st;
}

void GtkNativeWindow::apply_min_size(int width, int height) {
  min_width_ = std::max(0, width);
  min_height_ = std::max(0, height);
  gtk_widget_set_size_request(GTK_WIDGET(view_.get()), min_width_ > 0 ? min_width_ : -1,
                              min_height_ > 0 ? min_height_ : -1);
  if (window_resizable(GTK_WINDOW(window_))) set_window_resizable(GTK_WINDOW(window_), true, min_width_, min_height_);
}

void GtkNativeWindow::set_min_inner_size(int width, int height) {
  if (!window_) return;
  const int scale = std::max(1, gtk_widget_get_scale_factor(window_));
  apply_min_size(width / scale, height / scale);
}

void GtkNativeWindow::set_scripts(const std::vector<std::string>& scripts) {
  webkit_user_content_manager_remove_all_scripts(scripts_.get());
  for (const auto& source : scripts) {
    auto script = Ref<WebKitUserScript>::adopt(new_page_script(source, backend_.names()));
    webkit_user_content_manager_add_script(scripts_.get(), script.get());
  }
  // The drag region of a frameless window's page (see gtk_window_chrome.hpp).
  auto drag = Ref<WebKitUserScript>::adopt(new_page_script(drag_region_page_script(), backend_.names()));
  webkit_user_content_manager_add_script(scripts_.get(), drag.get());
}

gboolean GtkNativeWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  // TRUE keeps the window.
  return static_cast<GtkNativeWindow*>(self)->host_.on_native_event(WindowEventKind::CloseRequested) ? TRUE : FALSE;
}

void GtkNativeWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  w->alive_->store(false);
  w->window_ = nullptr;
  w->host_.on_native_destroyed();
}

gboolean GtkNativeWindow::on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  if (ev->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
    w->minimized_ = (ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    w->host_.on_native_event(w->minimized_ ? WindowEventKind::Minimized : WindowEventKind::Restored);
  }
  return FALSE;
}

gboolean GtkNativeWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkNativeWindow*>(self)->host_.on_native_event(WindowEventKind::Focused);
  return FALSE;
}

gboolean GtkNativeWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkNativeWindow*>(self)->host_.on_native_event(WindowEventKind::Unfocused);
  return FALSE;
}

gboolean GtkNativeWindow::on_configure(GtkWidget* widget, GdkEvent* ev, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  const auto& c = ev->configure;
  // One configure event for both: a change of size is reported first, then a change of place.
  bool resized = !w->configured_ || c.width != w->last_width_ || c.height != w->last_height_;
  bool moved = !w->configured_ || c.x != w->last_x_ || c.y != w->last_y_;
  w->configured_ = true;
  w->last_width_ = c.width;
  w->last_height_ = c.height;
  w->last_x_ = c.x;
  w->last_y_ = c.y;
  // Where the window manager puts a window that is being shown is no move or resize: it reports
  // it with the first configure event once the window is on the screen (or before).
  if (w->placing_) {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk || !(gdk_window_get_state(gdk) & GDK_WINDOW_STATE_WITHDRAWN)) w->placing_ = false;
    return FALSE;
  }
  if (resized) w->host_.on_native_event(WindowEventKind::Resized);
  if (moved) w->host_.on_native_event(WindowEventKind::Moved);
  return FALSE;
}

void GtkNativeWindow::on_view_close(WebKitWebView*, gpointer self) {
  // window.close() or an automation "close window": the same request as the title bar's close button.
  auto* w = static_cast<GtkNativeWindow*>(self);
  if (!w->host_.on_native_event(WindowEventKind::CloseRequested) && w->window_) gtk_widget_destroy(w->window_);
}

void GtkNativeWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* w = static_cast<GtkNativeWindow*>(self);
  w->backend_.take_dark_theme_soon();
  w->host_.on_native_event(WindowEventKind::PageLoaded);
}

void GtkNativeWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
  // The core decides whether the page is loaded again (reload()).
  static_cast<GtkNativeWindow*>(self)->host_.on_native_event(WindowEventKind::PageEnded);
}

gboolean GtkNativeWindow::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit,
                                          gpointer) {
  // Browser navigation items make no sense in an application window; keep the menu for text editing.
  bool editing = webkit_hit_test_result_context_is_editable(hit) || webkit_hit_test_result_context_is_selection(hit);
  return editing ? FALSE : TRUE;
}

gboolean GtkNativeWindow::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
  // alert() and confirm() as the app's own dialogs: its name as the title, modal to the window,
  // the message as plain text. Other kinds keep the engine's.
  auto* w = static_cast<GtkNativeWindow*>(self);
  WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  GtkWindow* parent = w->window_ ? GTK_WINDOW(w->window_) : nullptr;
  GtkWidget* box = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s",
                                          webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), w->backend_.app_name().c_str());
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) gtk_dialog_add_button(GTK_DIALOG(box), "取消", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(box), "确定", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  // An always-on-top window of the app must not hide a question the page waits for.
  gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
  // The page waits until the dialog is answered; the main loop goes on meanwhile.
  auto* held = new Ref<WebKitScriptDialog>(Ref<WebKitScriptDialog>::share(dialog));
  g_signal_connect_data(
      box, "response",
      G_CALLBACK(+[](GtkDialog* box, gint response, gpointer data) {
        auto* held = static_cast<Ref<WebKitScriptDialog>*>(data);
        if (webkit_script_dialog_get_dialog_type(held->get()) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
          webkit_script_dialog_confirm_set_confirmed(held->get(), response == GTK_RESPONSE_OK);
        }
        webkit_script_dialog_close(held->get());
        gtk_widget_destroy(GTK_WIDGET(box));
      }),
      held, +[](gpointer data, GClosure*) { delete static_cast<Ref<WebKitScriptDialog>*>(data); },
      GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(box));
  return TRUE;
}

// Our page global sends one string: the call key, then the message text, which is a JSON object or
// array and so starts with "{" or "[". Anything before the first of them is taken as the key; a
// value that is not a string is rejected as a message that does not decode.
void split_call_key(std::string_view message, PageCall& call) {
  std::size_t open = std::min(message.find_first_of("{["), message.size());
  call.key = std::string(message.substr(0, open));
  call.text = std::string(message.substr(open));
}

// A page answer as one text: the envelope's, or, when it carries byte arrays, the JSON array
// [envelope text, base64 of array 0, ...].
std::string reply_text(Reply& reply) {
  if (reply.bytes.empty()) return std::move(reply.text);
  nlohmann::json parts = nlohmann::json::array({std::move(reply.text)});
  for (const Bytes& b : reply.bytes) parts.push_back(base64_encode(b));
  return parts.dump();
}

// A weak reference to a message's script context: the engine's shared context, which the engine lets
// go of once it has been idle for some seconds. We never hold it past the message, so its end stays
// the engine's, on the main thread.
class WeakContext {
 public:
  explicit WeakContext(JSCContext* context) { g_weak_ref_init(&ref_, context); }
  ~WeakContext() { g_weak_ref_clear(&ref_); }
  WeakContext(const WeakContext&) = delete;
  WeakContext& operator=(const WeakContext&) = delete;
  // The context while the engine still has it (main thread only: the engine lets go of it there).
  Ref<JSCContext> get() { return Ref<JSCContext>::adopt(static_cast<JSCContext*>(g_weak_ref_get(&ref_))); }

 private:
  GWeakRef ref_;
};

// Answers a script message on the main thread: as a string value made in the message's context while
// the engine still has it; after that as the reply's error message behind kLateAnswerMark, which
// needs no context (the page global reads it as the answer).
void answer_message(WebKitScriptMessageReply* reply, WeakContext& context, Reply& answer) {
  std::string text = reply_text(answer);
  if (Ref<JSCContext> js = context.get()) {
    // From bytes: several times quicker than from a C string for long texts.
    Ref<GBytes> bytes = gtk::bytes_owning(std::move(text));
    auto value = Ref<JSCValue>::adopt(jsc_value_new_string_from_bytes(js.get(), bytes.get()));
    webkit_script_message_reply_return_value(reply, value.get());
  } else {
    webkit_script_message_reply_return_error_message(reply, (std::string(kLateAnswerMark) + text).c_str());
  }
}

void GtkNativeWindow::set_always_on_top(bool on) {
  always_on_top_ = on;
  if (window_) gtk_window_set_keep_above(GTK_WINDOW(window_), on && !backend_.dialog_shown());
}

// An answer that takes megabytes: once it has gone, the memory it took goes back to the system.
bool is_large(const Reply& answer) {
  std::size_t size = answer.text.size();
  for (const Bytes& b : answer.bytes) size += b.size();
  return size >= kLargeAnswerBytes;
}

void GtkNativeWindow::eval(const std::string& script) {
  if (!view_) return;
  if (backend_.extension_key().empty()) {
    webkit_web_view_evaluate_javascript(view_.get(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    return;
  }
  // Through the extension: the view's own call hands the result back here as a script value, for
  // which this process would keep a script engine of its own.
  GVariant* params = g_variant_new(byte_channel::kScriptFormat, script.c_str());
  webkit_web_view_send_message_to_page(view_.get(), webkit_user_message_new(byte_channel::kScriptMessage, params),
                                       nullptr, nullptr, nullptr);
}

gboolean GtkNativeWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  PageCall call;
  auto held = held_for_main(Ref<WebKitScriptMessageReply>::share(reply));
  auto context = std::make_shared<WeakContext>(jsc_value_get_context(value));
  call.responder = Responder::over_reply([held, context, alive = w->alive_](Reply answer) {
    const bool large = is_large(answer);
    run_on_main_now([held, context, alive, answer = std::move(answer)]() mutable {
      // An answer for a window that has gone away is dropped.
      if (alive->load()) answer_message(held->get(), *context, answer);
    });
    if (large) release_memory_soon();
  });
  if (jsc_value_is_string(value)) {
    char* all = jsc_value_to_string(value);
    split_call_key(all ? all : "", call);
    g_free(all);
  }
  call.caller_url = w->url();
  w->host_.on_page_call(std::move(call));
  return TRUE;
}

// A byte-channel answer made ready to send: its text, and its byte arrays one after the other in one
// sealed memory file, their sizes beside it; a long text goes ahead of them in the file. Made on
// whichever thread answers, so that the main thread only sends it; an answer whose bytes cannot be
// handed over so is an error envelope.
struct SealedReply {
  Ref<GVariant> params;
  Ref<GUnixFDList> fds;
};

SealedReply seal_reply(Reply& answer) {
  auto fds = Ref<GUnixFDList>::adopt(g_unix_fd_list_new());
  std::vector<std::uint64_t> sizes;
  const bool text_in_file = answer.text.size() >= byte_channel::kTextInFileBytes;
  std::uint64_t text_bytes = 0;
  if (text_in_file || !answer.bytes.empty()) {
    std::vector<std::span<const std::uint8_t>> parts;
    if (text_in_file) parts.emplace_back(reinterpret_cast<const std::uint8_t*>(answer.text.data()), answer.text.size());
    parts.insert(parts.end(), answer.bytes.begin(), answer.bytes.end());
    Result<platform::UniqueFd> fd = platform::seal_parts("tq-answer", parts);
    GError* error = nullptr;
    if (fd && g_unix_fd_list_append(fds.get(), fd->get(), &error) >= 0) {
      for (const Bytes& b : answer.bytes) sizes.push_back(b.size());
      if (text_in_file) text_bytes = answer.text.size();
    } else {
      std::string why = fd ? std::string(error ? error->message : "descriptor list") : fd.error();
      if (error) g_error_free(error);
      answer.text = nlohmann::json{{"e", "the answer's bytes could not be handed over: " + why}}.dump();
    }
  }
  answer.bytes.clear();  // the sealed file holds them now
  // The parameters are handed over as serialized here; the message keeps them until it is sent.
  auto* held = new std::string(byte_channel::serialized_answer(text_bytes ? std::string_view() : answer.text,
                                                               text_bytes, sizes));
  answer.text.clear();
  GVariant* params = g_variant_ref_sink(g_variant_new_from_data(
      G_VARIANT_TYPE(byte_channel::kAnswerFormat), held->data(), held->size(), FALSE,
      [](gpointer text) { delete static_cast<std::string*>(text); }, held));
  return {Ref<GVariant>::adopt(params), std::move(fds)};
}

// Replies to a byte-channel call (main thread).
void send_reply(WebKitUserMessage* message, const SealedReply& sealed) {
  webkit_user_message_send_reply(message, webkit_user_message_new_with_fd_list(byte_channel::kAnswerMessage,
                                                                               sealed.params.get(), sealed.fds.get()));
}

// The sizes a message lists for its byte arrays.
std::vector<std::uint64_t> listed_sizes(GVariant* sizes) {
  std::vector<std::uint64_t> out(g_variant_n_children(sizes));
  for (gsize i = 0; i < out.size(); ++i) g_variant_get_child(sizes, i, "t", &out[i]);
  return out;
}

// The byte arrays of a call message where they lie in its one file, taken only when that is a sealed
// memory file of the size its list of sizes adds up to, and at most `bound` bytes.
Result<std::vector<HeldBytes>> read_call_bytes(WebKitUserMessage* message, const std::vector<std::uint64_t>& sizes,
                                               std::uint64_t bound) {
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  const std::size_t descriptors = fds ? static_cast<std::size_t>(g_unix_fd_list_get_length(fds)) : 0;
  const int fd = descriptors ? g_unix_fd_list_peek_fds(fds, nullptr)[0] : -1;
  return byte_channel::map_call_bytes(fd, sizes, descriptors, bound);
}

}  // namespace

gboolean GtkNativeWindow::on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  if (g_strcmp0(webkit_user_message_get_name(message), byte_channel::kCallMessage) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  byte_channel::CallHeader header;
  Status judged = Error{std::string(byte_channel::kCallRefused) + ": not a call message", ErrorCode::invalid_input};
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(byte_channel::kCallFormat))) {
    const gchar* key = nullptr;
    const gchar* document = nullptr;
    guint64 page = 0;
    g_variant_get_child(params, 0, "&s", &key);
    g_variant_get_child(params, 1, "t", &page);
    g_variant_get_child(params, 2, "&s", &document);
    header = {key, page, document};
    judged = byte_channel::judge_call(header, w->backend_.extension_key(), webkit_web_view_get_page_id(view),
                                      w->url(), w->backend_.names());
  }
  if (!judged) {
    // Nothing of the message past its header is read: not its text, not its descriptors.
    Reply refusal{nlohmann::json{{"e", judged.error()}}.dump(), {}};
    send_reply(message, seal_reply(refusal));
    return TRUE;
  }
  auto held = held_for_main(Ref<WebKitUserMessage>::share(message));
  PageCall call;
  const gchar* text = nullptr;
  g_variant_get_child(params, 3, "&s", &text);
  split_call_key(text, call);
  auto sizes = Ref<GVariant>::adopt(g_variant_get_child_value(params, 4));
  std::vector<std::uint64_t> listed = listed_sizes(sizes.get());
  const std::uint64_t bound = w->backend_.names().max_call_bytes;
  // Judged from the list alone: a call with more bytes than the app takes has none of them read.
  if (!platform::sum_of_sizes(listed, bound)) {
    call.bytes_refused = true;
  } else {
    call.read_bytes = [held, listed = std::move(listed), bound] { return read_call_bytes(held->get(), listed, bound); };
  }
  call.responder = Responder::over_reply([held, alive = w->alive_](Reply answer) {
    const bool large = is_large(answer);
    run_on_main_now([held, alive, sealed = seal_reply(answer)] {
      if (alive->load()) send_reply(held->get(), sealed);
    });
    if (large) release_memory_soon();
  });
  call.caller_url = w->url();
  w->host_.on_page_call(std::move(call));
  return TRUE;
}

std::unique_ptr<Backend> make_default_backend() { return std::make_unique<GtkBackend>(); }

Error Builder::run(RunContext context) {
  context.automation = automation_;
  return run_app(make_default_backend(), std::move(context), std::move(handler_), std::move(states_), plugins_,
                 setup_, on_exit_);
}

}  // namespace fw
