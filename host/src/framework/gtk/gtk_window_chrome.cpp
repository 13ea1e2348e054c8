#include "framework/gtk/gtk_window_chrome.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace fw {
namespace {

// A framework-internal message channel, apart from the command channel: pages cannot reach the
// host's commands through it, and it carries nothing but "a drag region was pressed".
constexpr const char* kChromeChannel = "tqchrome";
// How far from the edge of a frameless window a press resizes it, in logical pixels.
constexpr int kResizeBorder = 6;

struct Chrome {
  ~Chrome() {
    g_signal_handlers_disconnect_by_data(ucm, this);
    g_object_unref(ucm);
  }
  GtkWindow* window = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  WebKitWebView* view = nullptr;
  // The last primary-button press that went to the page; the move starts from it.
  bool pressed = false;
  guint32 time = 0;
  int root_x = 0, root_y = 0;
  bool edge_cursor = false;
};

bool resizable_frameless(const Chrome& c) {
  return !gtk_window_get_decorated(c.window) && window_resizable(c.window);
}

// The edge (or corner) under a point of the view, or false when it is inside.
bool edge_at(const Chrome& c, double x, double y, GdkWindowEdge* edge) {
  GtkAllocation a;
  gtk_widget_get_allocation(GTK_WIDGET(c.view), &a);
  const bool left = x < kResizeBorder, right = x >= a.width - kResizeBorder;
  const bool top = y < kResizeBorder, bottom = y >= a.height - kResizeBorder;
  if (top && left) *edge = GDK_WINDOW_EDGE_NORTH_WEST;
  else if (top && right) *edge = GDK_WINDOW_EDGE_NORTH_EAST;
  else if (bottom && left) *edge = GDK_WINDOW_EDGE_SOUTH_WEST;
  else if (bottom && right) *edge = GDK_WINDOW_EDGE_SOUTH_EAST;
  else if (top) *edge = GDK_WINDOW_EDGE_NORTH;
  else if (bottom) *edge = GDK_WINDOW_EDGE_SOUTH;
  else if (left) *edge = GDK_WINDOW_EDGE_WEST;
  else if (right) *edge = GDK_WINDOW_EDGE_EAST;
  else return false;
  return true;
}

const char* cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
    case GDK_WINDOW_EDGE_NORTH: return "n-resize";
    case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
    case GDK_WINDOW_EDGE_WEST: return "w-resize";
    default: return "e-resize";
  }
}

gboolean on_press(GtkWidget*, GdkEventButton* ev, gpointer data) {
  auto* c = static_cast<Chrome*>(data);
  if (ev->button != GDK_BUTTON_PRIMARY || ev->type != GDK_BUTTON_PRESS) return FALSE;
  GdkWindowEdge edge;
  if (resizable_frameless(*c) && edge_at(*c, ev->x, ev->y, &edge)) {
    c->pressed = false;
    gtk_window_begin_resize_drag(c->window, edge, static_cast<gint>(ev->button), static_cast<gint>(ev->x_root),
                                 static_cast<gint>(ev->y_root), ev->time);
    return TRUE;  // the page does not see a press on the edge
  }
  c->pressed = true;
  c->time = ev->time;
  c->root_x = static_cast<int>(ev->x_root);
  c->root_y = static_cast<int>(ev->y_root);
  return FALSE;
}

gboolean on_release(GtkWidget*, GdkEventButton* ev, gpointer data) {
  if (ev->button == GDK_BUTTON_PRIMARY) static_cast<Chrome*>(data)->pressed = false;
  return FALSE;
}

gboolean on_motion(GtkWidget*, GdkEventMotion* ev, gpointer data) {
  auto* c = static_cast<Chrome*>(data);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(c->view));
  if (!gdk) return FALSE;
  GdkWindowEdge edge;
  if ((ev->state & GDK_BUTTON1_MASK) == 0 && resizable_frameless(*c) && edge_at(*c, ev->x, ev->y, &edge)) {
    GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(gdk), cursor_name(edge));
    gdk_window_set_cursor(gdk, cursor);
    if (cursor) g_object_unref(cursor);
    c->edge_cursor = true;
    return TRUE;  // keeps the page from putting its own cursor over the edge
  }
  if (c->edge_cursor) {
    gdk_window_set_cursor(gdk, nullptr);  // the page sets its own at the next move
    c->edge_cursor = false;
  }
  return FALSE;
}

void on_drag_message(WebKitUserContentManager*, JSCValue*, gpointer data) {
  auto* c = static_cast<Chrome*>(data);
  // Only while the press that the page reports still holds: a press released already (a click)
  // moves nothing.
  if (!c->pressed) return;
  c->pressed = false;
  gtk_window_begin_move_drag(c->window, GDK_BUTTON_PRIMARY, c->root_x, c->root_y, c->time);
}

}  // namespace

const std::string& drag_region_page_script() {
  static const std::string script(gtk::scripts::kDragRegion);
  return script;
}

void attach_window_chrome(GtkWindow* window, WebKitWebView* view, WebKitUserContentManager* ucm) {
  auto* c = new Chrome;
  c->window = window;
  c->view = view;
  c->ucm = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(ucm));  // kept until the view goes
  g_object_set_data_full(G_OBJECT(view), "tq-window-chrome", c, [](gpointer p) { delete static_cast<Chrome*>(p); });
  gtk_widget_add_events(GTK_WIDGET(view), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), c);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_release), c);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), c);
  webkit_user_content_manager_register_script_message_handler(ucm, kChromeChannel);
  g_signal_connect(ucm, "script-message-received::tqchrome", G_CALLBACK(on_drag_message), c);
}

void make_transparent(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget));
  if (visual) gtk_widget_set_visual(widget, visual);
  gtk_widget_set_app_paintable(widget, TRUE);
  // Each frame starts from clear pixels, so that only what the page paints shows.
  auto clear = +[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
    cairo_save(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
    return FALSE;
  };
  g_signal_connect(window, "draw", G_CALLBACK(clear), nullptr);
}

namespace {

// Whether the engine draws the page without compositing: it then keeps the view's last frame in a
// store of its own and lays each update over it instead of replacing it, so that what a
// translucent page painted before stays under what it paints now, and its alpha grows with every
// repaint. Only a store of a new size starts clear again.
bool engine_paints_without_compositing() {
  for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"}) {
    const char* v = g_getenv(name);
    if (v && std::string_view(v) != "0") return true;
  }
  return false;
}

// Once the page's repaints settle, the view is made one pixel taller than the window (the extra
// row lies outside it) and then given the window's size again, so that the engine starts two clear
// stores and paints the page afresh into each. The window keeps its place and size.
struct Repaint {
  GtkWidget* view = nullptr;
  GdkScreen* screen = nullptr;
  bool composited = false;  // a compositing manager runs on the view's screen
  int phase = 0;  // 0: idle, 1: taller, 2: back
  guint timeout = 0;
  int draws = 0;       // in this step
  gint64 entered = 0;  // when this step began, in µs
};

// How long the view's frames must stop before the next step: a step's own frames restart it.
constexpr guint kSettleMs = 150;
// A size step draws twice: once at once from the old store, once with the page's fresh frame. A step
// waits for both, or this long when the two come as one.
constexpr gint64 kStepLimitUs = 2'000'000;

void settle(Repaint* r, guint ms);

gboolean repaint_step(gpointer data) {
  auto* r = static_cast<Repaint*>(data);
  r->timeout = 0;
  if (r->phase != 0 && r->draws < 2 && g_get_monotonic_time() - r->entered < kStepLimitUs) {
    settle(r, kSettleMs);
    return G_SOURCE_REMOVE;
  }
  r->draws = 0;
  r->entered = g_get_monotonic_time();
  if (r->phase == 0 && !r->composited) return G_SOURCE_REMOVE;  // nothing blends what the window shows
  if (r->phase == 0) {
    r->phase = 1;
    GtkAllocation a;
    gtk_widget_get_allocation(r->view, &a);
    a.height += 1;
    gtk_widget_size_allocate(r->view, &a);
    settle(r, kSettleMs);
  } else if (r->phase == 1) {
    r->phase = 2;
    gtk_widget_queue_resize(r->view);  // the window gives the view its own size again
    settle(r, kSettleMs);
  } else {
    r->phase = 0;
  }
  return G_SOURCE_REMOVE;
}

void settle(Repaint* r, guint ms) {
  if (r->timeout) g_source_remove(r->timeout);
  r->timeout = g_timeout_add(ms, repaint_step, r);
}

}  // namespace

void repaint_whole_when_translucent(WebKitWebView* view) {
  if (!engine_paints_without_compositing()) return;
  auto* r = new Repaint;
  r->view = GTK_WIDGET(view);
  // The earlier frames show through the later ones only where a compositing manager blends the
  // window's alpha with what lies behind it; without one the window's clear pixels are opaque and a
  // repaint would change nothing on the screen. Such a manager may come or go while the app runs.
  r->screen = GDK_SCREEN(g_object_ref(gtk_widget_get_screen(r->view)));
  r->composited = gdk_screen_is_composited(r->screen);
  auto on_composited = +[](GdkScreen* screen, gpointer data) {
    auto* r = static_cast<Repaint*>(data);
    r->composited = gdk_screen_is_composited(screen);
    // What was laid over while nothing blended it shows once something does.
    if (r->composited && r->phase == 0) settle(r, kSettleMs);
  };
  g_signal_connect(r->screen, "composited-changed", G_CALLBACK(on_composited), r);
  g_object_set_data_full(G_OBJECT(view), "tq-repaint", r, [](gpointer p) {
    auto* r = static_cast<Repaint*>(p);
    if (r->timeout) g_source_remove(r->timeout);
    g_signal_handlers_disconnect_by_data(r->screen, r);
    g_object_unref(r->screen);
    delete r;
  });
  auto on_draw = +[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
    auto* r = static_cast<Repaint*>(data);
    r->draws++;
    // Each step waits until the page's frames stop coming; without a compositing manager no step begins.
    if (r->composited || r->phase != 0) settle(r, kSettleMs);
    return FALSE;
  };
  g_signal_connect_after(view, "draw", G_CALLBACK(on_draw), r);
}

void without_shadow(GtkWindow* window) {
  // The compositors' own window property for it; window managers that draw no shadow ignore it.
  auto mark = +[](GtkWidget* widget, gpointer) {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk) return;
    gulong none = 0;
    gdk_property_change(gdk, gdk_atom_intern_static_string("_COMPTON_SHADOW"), gdk_atom_intern_static_string("CARDINAL"),
                        32, GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar*>(&none), 1);
  };
  if (gtk_widget_get_realized(GTK_WIDGET(window))) mark(GTK_WIDGET(window), nullptr);
  g_signal_connect(window, "realize", G_CALLBACK(mark), nullptr);
}

namespace {

int to_logical(GtkWindow* window, int physical) {
  const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
  return static_cast<int>(std::lround(static_cast<double>(physical) / scale));
}

}  // namespace

namespace {

constexpr const char* kFixedSizeKey = "tq-fixed-size";

void fix_size(GtkWindow* window, int w, int h) {
  GdkGeometry geom{};
  geom.min_width = geom.max_width = w;
  geom.min_height = geom.max_height = h;
  gtk_window_set_geometry_hints(window, nullptr, &geom, static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

}  // namespace

bool window_resizable(GtkWindow* window) {
  return gtk_window_get_resizable(window) && !g_object_get_data(G_OBJECT(window), kFixedSizeKey);
}

// A window that is not resizable is held at its size by equal minimum and maximum sizes: GTK's
// own flag would size the window to what the web view asks for, which is the page's last size.
void set_window_resizable(GtkWindow* window, bool on, int min_width, int min_height) {
  if (!on) {
    int w = 0, h = 0;
    gtk_window_get_size(window, &w, &h);
    g_object_set_data(G_OBJECT(window), kFixedSizeKey, GINT_TO_POINTER(1));
    fix_size(window, w, h);
    return;
  }
  g_object_set_data(G_OBJECT(window), kFixedSizeKey, nullptr);
  GdkGeometry geom{};
  geom.min_width = min_width;
  geom.min_height = min_height;
  gtk_window_set_geometry_hints(window, nullptr, &geom, min_width >= 0 && min_height >= 0 ? GDK_HINT_MIN_SIZE
                                                                                          : static_cast<GdkWindowHints>(0));
}

void set_window_inner_size(GtkWindow* window, int width, int height) {
  const int w = std::max(1, to_logical(window, width)), h = std::max(1, to_logical(window, height));
  if (!window_resizable(window)) fix_size(window, w, h);
  gtk_window_resize(window, w, h);
}
void set_window_position(GtkWindow* window, int x, int y) {
  gtk_window_move(window, to_logical(window, x), to_logical(window, y));
}

}  // namespace fw
