#include "framework/gtk/gtk_tray.hpp"

#include <gtk/gtk.h>

#include "framework/gtk/gobject_ref.hpp"

#include <set>

namespace fw {
namespace {

// GtkStatusIcon is deprecated, but it is the tray icon that reports the left and the right button
// apart (a status-notifier indicator only shows a menu).
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

class GtkTray final : public TrayHandle {
 public:
  GtkTray(App& app, TrayOptions options) : app_(app), options_(std::move(options)) {}

  ~GtkTray() override {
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
    auto pixbuf = gtk::Ref<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
        bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, options_.icon.width, options_.icon.height, options_.icon.width * 4));
    if (!pixbuf) return Error{"the tray icon image is not valid"};
    icon_ = gtk::Ref<GtkStatusIcon>::adopt(gtk_status_icon_new_from_pixbuf(pixbuf.get()));
    if (!icon_) return Error{"the tray icon could not be created"};
    GtkStatusIcon* icon = icon_.get();
    gtk_status_icon_set_tooltip_text(icon, options_.tooltip.c_str());
    g_signal_connect(icon, "button-press-event", G_CALLBACK(&GtkTray::on_button), this);
    g_signal_connect(icon, "button-release-event", G_CALLBACK(&GtkTray::on_button), this);
    gtk_status_icon_set_visible(icon, TRUE);
    return Status::success();
  }

 private:
  static void on_item(GtkMenuItem* item, gpointer self) {
    auto* tray = static_cast<GtkTray*>(self);
    auto i = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), "tq-index"));
    if (i < tray->options_.menu.size() && tray->options_.on_menu) {
      tray->options_.on_menu(tray->app_, MenuEvent{tray->options_.menu[i].id});
    }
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
  gtk::Ref<GtkStatusIcon> icon_;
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
