#include "framework/gtk/gtk_tray.hpp"

#include <gtk/gtk.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <string>

#include "framework/gtk/gobject_ref.hpp"

namespace fw {
namespace {

// Where the desktop's notification area is a StatusNotifierWatcher on the session bus, the icon is a
// status-notifier item registered with it, its menu exported as a dbusmenu; where there is none, it
// is an XEmbed tray icon (GtkStatusIcon). The tray follows a watcher that comes or goes. A watcher
// that no host reads (one left behind by a panel that has gone) shows nothing: while it has none, the
// XEmbed icon stays, for a tray that embeds it.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";

constexpr const char kItemXml[] = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

// GtkStatusIcon is deprecated, but it is the XEmbed tray icon that reports the left and the right
// button apart.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

class GtkTray final : public TrayHandle {
 public:
  GtkTray(App& app, TrayOptions options) : app_(app), options_(std::move(options)) {}

  ~GtkTray() override {
    if (connecting_) g_cancellable_cancel(connecting_.get());
    if (watch_) g_bus_unwatch_name(watch_);
    if (bus_) {
      if (host_signals_) g_dbus_connection_signal_unsubscribe(bus_.get(), host_signals_);
      if (item_object_) g_dbus_connection_unregister_object(bus_.get(), item_object_);
    }
    if (pending_) g_cancellable_cancel(pending_.get());
    for (auto& item : dbus_items_) g_signal_handlers_disconnect_by_data(item.get(), this);
    if (icon_) {
      g_signal_handlers_disconnect_by_data(icon_.get(), this);
      gtk_status_icon_set_visible(icon_.get(), FALSE);
    }
    if (menu_) gtk_widget_destroy(menu_.get());
  }

  Status build() {
    std::set<std::string> ids;
    for (const auto& item : options_.menu) {
      if (item.id.empty()) return Error{"a menu item needs an id", ErrorCode::invalid_input};
      if (!ids.insert(item.id).second) return Error{"the menu item id `" + item.id + "` is used twice", ErrorCode::invalid_input};
    }
    if (options_.icon.width <= 0 || options_.icon.height <= 0 ||
        options_.icon.rgba.size() != static_cast<std::size_t>(options_.icon.width) * options_.icon.height * 4) {
      return Error{"the tray icon image is not valid", ErrorCode::invalid_input};
    }

    menu_ = gtk::Ref<GtkWidget>::sink(gtk_menu_new());
    for (std::size_t i = 0; i < options_.menu.size(); ++i) {
      const MenuItem& item = options_.menu[i];
      GtkWidget* w = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(w, item.enabled);
      g_object_set_data(G_OBJECT(w), "tq-index", GSIZE_TO_POINTER(i));
      g_signal_connect(w, "activate", G_CALLBACK(&GtkTray::on_item), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), w);
    }
    gtk_widget_show_all(menu_.get());

    gtk::Ref<GBytes> bytes = gtk::bytes_of(options_.icon.rgba.data(), options_.icon.rgba.size());
    pixbuf_ = gtk::Ref<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
        bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, options_.icon.width, options_.icon.height, options_.icon.width * 4));
    if (!pixbuf_) return Error{"the tray icon image is not valid"};

    // The session bus is reached without waiting on it: its handshake, or a bus started on demand,
    // would hold up the main thread, and with it the pages it serves, at start-up.
    connecting_ = gtk::Ref<GCancellable>::adopt(g_cancellable_new());
    g_bus_get(G_BUS_TYPE_SESSION, connecting_.get(), &GtkTray::on_bus, this);
    return Status::success();
  }

  bool shown() const override {
    if (registered_ && host_registered_) return true;
    return icon_ && gtk_status_icon_get_visible(icon_.get()) && gtk_status_icon_is_embedded(icon_.get());
  }

 private:
  // Without a session bus there is no watcher to ask: the XEmbed icon.
  static void on_bus(GObject*, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_error_free(error);
      return;  // the tray has gone
    }
    g_clear_error(&error);
    auto* tray = static_cast<GtkTray*>(self);
    tray->bus_ = gtk::Ref<GDBusConnection>::adopt(bus);
    if (!tray->bus_ || !tray->export_item()) {
      (void)tray->show_status_icon();
      return;
    }
    tray->name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    g_dbus_connection_call(tray->bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "RequestName", g_variant_new("(su)", tray->name_.c_str(), 4u /* do not queue */),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, tray->connecting_.get(),
                           &GtkTray::on_name, tray);
  }

  // The item's well-known name: as its primary owner the tray follows the watcher; otherwise the
  // XEmbed icon.
  static void on_name(GObject* source, GAsyncResult* result, gpointer self) {
    std::optional<GVariant*> answer = call_answer(source, result);
    if (!answer) return;
    GVariant* owned = *answer;
    auto* tray = static_cast<GtkTray*>(self);
    guint32 reply = 0;
    if (owned) {
      g_variant_get(owned, "(u)", &reply);
      g_variant_unref(owned);
    }
    if (reply != 1) {
      (void)tray->show_status_icon();
      return;
    }
    tray->watch_ = g_bus_watch_name_on_connection(tray->bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  &GtkTray::on_watcher_appeared, &GtkTray::on_watcher_vanished, tray,
                                                  nullptr);
  }

  // The answer to a call on the bus: nothing when the call was cancelled (the tray has gone, or the
  // watcher with it), else the reply, null when the call failed.
  static std::optional<GVariant*> call_answer(GObject* source, GAsyncResult* result) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_clear_error(&error);
    if (cancelled) return std::nullopt;
    return reply;
  }

  // The item's object and its menu on the bus; false when either cannot be had.
  bool export_item() {
    GError* error = nullptr;
    auto info = g_dbus_node_info_new_for_xml(kItemXml, &error);
    if (!info) {
      g_clear_error(&error);
      return false;
    }
    static const GDBusInterfaceVTable vtable{&GtkTray::on_method, &GtkTray::on_get_property, nullptr, {}};
    item_object_ = g_dbus_connection_register_object(bus_.get(), kItemPath,
                                                     g_dbus_node_info_lookup_interface(info, kItemInterface), &vtable,
                                                     this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    if (!item_object_) return false;

    auto root = gtk::Ref<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
    for (std::size_t i = 0; i < options_.menu.size(); ++i) {
      auto item = gtk::Ref<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
      dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_LABEL, options_.menu[i].text.c_str());
      dbusmenu_menuitem_property_set_bool(item.get(), DBUSMENU_MENUITEM_PROP_ENABLED, options_.menu[i].enabled);
      g_object_set_data(G_OBJECT(item.get()), "tq-index", GSIZE_TO_POINTER(i));
      g_signal_connect(item.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&GtkTray::on_dbus_item), this);
      dbusmenu_menuitem_child_append(root.get(), item.get());
      dbus_items_.push_back(std::move(item));
    }
    menu_server_ = gtk::Ref<DbusmenuServer>::adopt(dbusmenu_server_new(kMenuPath));
    dbusmenu_server_set_root(menu_server_.get(), root.get());
    return true;
  }

  Status show_status_icon() {
    if (!icon_) {
      icon_ = gtk::Ref<GtkStatusIcon>::adopt(gtk_status_icon_new_from_pixbuf(pixbuf_.get()));
      if (!icon_) return Error{"the tray icon could not be created"};
      gtk_status_icon_set_tooltip_text(icon_.get(), options_.tooltip.c_str());
      g_signal_connect(icon_.get(), "button-press-event", G_CALLBACK(&GtkTray::on_button), this);
      g_signal_connect(icon_.get(), "button-release-event", G_CALLBACK(&GtkTray::on_button), this);
      g_signal_connect_swapped(icon_.get(), "notify::embedded", G_CALLBACK(&GtkTray::report_shown), this);
    }
    gtk_status_icon_set_visible(icon_.get(), TRUE);
    report_shown(this);
    return Status::success();
  }

  void hide_status_icon() {
    if (icon_) gtk_status_icon_set_visible(icon_.get(), FALSE);
  }

  // Tells the owner when a host starts or stops showing the icon.
  static void report_shown(gpointer self) {
    auto* tray = static_cast<GtkTray*>(self);
    const bool now = tray->shown();
    if (now == tray->reported_shown_) return;
    tray->reported_shown_ = now;
    if (tray->options_.on_shown) tray->options_.on_shown(tray->app_, now);
  }

  static void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer self) {
    auto* tray = static_cast<GtkTray*>(self);
    tray->watcher_owner_ = owner ? owner : "";
    if (tray->pending_) g_cancellable_cancel(tray->pending_.get());
    tray->pending_ = gtk::Ref<GCancellable>::adopt(g_cancellable_new());
    g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", tray->name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           tray->pending_.get(), &GtkTray::on_registered, tray);
  }

  static void on_registered(GObject* source, GAsyncResult* result, gpointer self) {
    std::optional<GVariant*> answer = call_answer(source, result);
    if (!answer) return;  // the tray has gone, or the watcher with it
    GVariant* reply = *answer;
    auto* tray = static_cast<GtkTray*>(self);
    if (!reply) {
      (void)tray->show_status_icon();  // a watcher that refuses the item: the XEmbed icon
      return;
    }
    g_variant_unref(reply);
    tray->registered_ = true;
    if (!tray->host_signals_) {
      tray->host_signals_ = g_dbus_connection_signal_subscribe(
          tray->bus_.get(), nullptr, kWatcherName, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          &GtkTray::on_watcher_signal, tray, nullptr);
    }
    tray->ask_for_host();
  }

  // Whether a host shows the watcher's items: asked once the item is registered and whenever a host
  // comes or goes. The item is the icon while one does; the XEmbed icon otherwise.
  void ask_for_host() {
    g_dbus_connection_call(bus_.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, pending_.get(), &GtkTray::on_host_answer,
                           this);
  }

  static void on_host_answer(GObject* source, GAsyncResult* result, gpointer self) {
    std::optional<GVariant*> answer = call_answer(source, result);
    if (!answer) return;
    GVariant* reply = *answer;
    auto* tray = static_cast<GtkTray*>(self);
    bool host = false;
    if (reply) {
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
      g_variant_unref(value);
      g_variant_unref(reply);
    }
    tray->host_registered_ = host;
    if (host) {
      tray->hide_status_icon();
      report_shown(tray);
    } else {
      (void)tray->show_status_icon();
    }
  }

  static void on_watcher_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* signal,
                                GVariant*, gpointer self) {
    auto* tray = static_cast<GtkTray*>(self);
    if (!sender || tray->watcher_owner_ != sender || !tray->registered_) return;
    const std::string_view name = signal ? signal : "";
    if (name == "StatusNotifierHostRegistered" || name == "StatusNotifierHostUnregistered") tray->ask_for_host();
  }

  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
    auto* tray = static_cast<GtkTray*>(self);
    if (tray->pending_) g_cancellable_cancel(tray->pending_.get());
    tray->pending_ = {};
    tray->registered_ = false;
    tray->host_registered_ = false;
    tray->watcher_owner_.clear();
    (void)tray->show_status_icon();
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    auto* tray = static_cast<GtkTray*>(self);
    const std::string_view name = method;
    gint x = 0, y = 0;
    if (name != "Scroll") g_variant_get(params, "(ii)", &x, &y);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (name == "Activate") {
      if (tray->options_.on_event) tray->options_.on_event(tray->app_, activation_event(x, y));
    } else if (name == "SecondaryActivate") {
      TrayIconEvent ev = activation_event(x, y);
      ev.button = MouseButton::Middle;
      if (tray->options_.on_event) tray->options_.on_event(tray->app_, ev);
    } else if (name == "ContextMenu") {
      // A host that does not read the exported menu asks the item to show it.
      if (!tray->options_.menu.empty()) tray->popup_at_pointer_now();
    }
  }

  // The menu at the pointer for a call on the bus, which is no input event: the menu takes its place,
  // its pointer and its grab from one, so it is given a press of the pointer's right button, now.
  void popup_at_pointer_now() {
    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    GdkEvent* press = gdk_event_new(GDK_BUTTON_PRESS);
    press->button.window = GDK_WINDOW(g_object_ref(gdk_screen_get_root_window(gdk_display_get_default_screen(display))));
    press->button.send_event = TRUE;
    press->button.time = GDK_CURRENT_TIME;
    press->button.button = 3;
    gdk_event_set_device(press, pointer);
    gdk_device_get_position_double(pointer, nullptr, &press->button.x_root, &press->button.y_root);
    press->button.x = press->button.x_root;
    press->button.y = press->button.y_root;
    gtk_menu_popup_at_pointer(GTK_MENU(menu_.get()), press);
    gdk_event_free(press);
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                   GError** error, gpointer self) {
    auto* tray = static_cast<GtkTray*>(self);
    const std::string_view name = property;
    const char* title = tray->options_.tooltip.c_str();
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(g_get_prgname() ? g_get_prgname() : "app");
    if (name == "Title") return g_variant_new_string(title);
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
        name == "AttentionMovieName") {
      return g_variant_new_string("");
    }
    if (name == "IconPixmap") return tray->pixmaps();
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") {
      return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    }
    if (name == "ToolTip") {
      return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0), title, "");
    }
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  // The icon's pixels, as they are.
  GVariant* pixmaps() const {
    const std::vector<std::uint8_t> argb = argb32_network_order(options_.icon);
    GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    GVariant* one = g_variant_new("(ii@ay)", options_.icon.width, options_.icon.height, data);
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &one, 1);
  }

  void choose(std::size_t i) {
    if (i < options_.menu.size() && options_.on_menu) options_.on_menu(app_, MenuEvent{options_.menu[i].id});
  }

  static void on_item(GtkMenuItem* item, gpointer self) {
    static_cast<GtkTray*>(self)->choose(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), "tq-index")));
  }

  static void on_dbus_item(DbusmenuMenuitem* item, guint, gpointer self) {
    static_cast<GtkTray*>(self)->choose(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), "tq-index")));
  }

  // Handles every button event itself, so that the status icon's own reactions (activate on a left
  // press, the menu on a right press) never happen: the menu opens on a right release.
  static gboolean on_button(GtkStatusIcon* icon, GdkEventButton* ev, gpointer self) {
    auto* tray = static_cast<GtkTray*>(self);
    std::optional<TrayIconEvent> event = tray_button_event(ev->type, ev->button);
    if (!event) return FALSE;
    event->x = static_cast<int>(ev->x_root);
    event->y = static_cast<int>(ev->y_root);
    GdkRectangle area{};
    if (gtk_status_icon_get_geometry(icon, nullptr, &area, nullptr)) {
      event->icon = Rect{area.x, area.y, area.width, area.height};
    }
    if (tray->options_.on_event) tray->options_.on_event(tray->app_, *event);
    bool opens_menu = event->kind == TrayEventKind::Click && event->state == ButtonState::Up &&
                      (event->button == MouseButton::Right ||
                       (event->button == MouseButton::Left && tray->options_.menu_on_left_click));
    if (opens_menu && !tray->options_.menu.empty()) {
      gtk_menu_popup_at_pointer(GTK_MENU(tray->menu_.get()), reinterpret_cast<GdkEvent*>(ev));
    }
    return TRUE;
  }

  App& app_;
  TrayOptions options_;
  gtk::Ref<GtkWidget> menu_;
  gtk::Ref<GdkPixbuf> pixbuf_;
  gtk::Ref<GtkStatusIcon> icon_;
  // The status-notifier item.
  gtk::Ref<GDBusConnection> bus_;
  gtk::Ref<DbusmenuServer> menu_server_;
  std::vector<gtk::Ref<DbusmenuMenuitem>> dbus_items_;
  gtk::Ref<GCancellable> connecting_;  // the bus and the item's name, until both are had
  gtk::Ref<GCancellable> pending_;
  std::string name_, watcher_owner_;
  guint item_object_ = 0, watch_ = 0, host_signals_ = 0;
  bool registered_ = false;       // with the watcher that runs now
  bool host_registered_ = false;  // a host shows that watcher's items
  bool reported_shown_ = false;   // what the owner was last told
};

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

std::optional<TrayIconEvent> tray_button_event(int gdk_type, unsigned button) {
  TrayIconEvent ev;
  switch (button) {
    case 1: ev.button = MouseButton::Left; break;
    case 2: ev.button = MouseButton::Middle; break;
    case 3: ev.button = MouseButton::Right; break;
    default: return std::nullopt;
  }
  switch (gdk_type) {
    case GDK_BUTTON_PRESS:
      ev.kind = TrayEventKind::Click;
      ev.state = ButtonState::Down;
      return ev;
    case GDK_BUTTON_RELEASE:
      ev.kind = TrayEventKind::Click;
      ev.state = ButtonState::Up;
      return ev;
    case GDK_2BUTTON_PRESS:
      ev.kind = TrayEventKind::DoubleClick;
      return ev;
    default:
      return std::nullopt;
  }
}

Result<std::unique_ptr<TrayHandle>> create_gtk_tray(App& app, TrayOptions options) {
  auto tray = std::make_unique<GtkTray>(app, std::move(options));
  if (Status s = tray->build(); !s) return s.failure();
  return std::unique_ptr<TrayHandle>(std::move(tray));
}

}  // namespace fw
