// What a window without the window manager's frame still needs: the page's drag region moves the
// window, and its edges resize it. Pages mark a drag region with the custom style property
// `--app-region: drag` (children of it that should stay clickable set `no-drag`); at a primary-button
// press on such an element the page script below tells the host, which hands the move to the
// window manager (gtk/scripts/drag_region.js). Knows nothing of any particular page.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace fw {

namespace gtk::scripts {
// drag_region.js, embedded at build time.
extern const std::string_view kDragRegion;
}  // namespace gtk::scripts

// The page script that reports a press on a drag region; added to every embedded page.
const std::string& drag_region_page_script();

// Wires the drag region and, while the window is undecorated and resizable, the resize edges for
// this window and its web view. `ucm` is the view's own content manager. Lives as long as the view.
void attach_window_chrome(GtkWindow* window, WebKitWebView* view, WebKitUserContentManager* ucm);

// Gives the window a visual with an alpha channel and a clear background: only what its content
// paints shows.
void make_transparent(GtkWindow* window);

// For a transparent window over a transparent view: where the engine draws without compositing,
// every update of the page repaints the whole view into clear pixels, so that nothing painted
// before stays under it.
void repaint_whole_when_translucent(WebKitWebView* view);

// Asks the compositor to draw no shadow under the window.
void without_shadow(GtkWindow* window);

// Geometry requests in physical pixels. A window that is not resizable keeps exactly the size it
// is given; a resizable one may again be made as small as `min_width` × `min_height` (-1: no
// minimum).
bool window_resizable(GtkWindow* window);
void set_window_resizable(GtkWindow* window, bool on, int min_width, int min_height);
void set_window_inner_size(GtkWindow* window, int width, int height);
void set_window_position(GtkWindow* window, int x, int y);

}  // namespace fw
