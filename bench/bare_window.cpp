// The reference for the start-up benchmark: the plainest GTK window with one web view, the main window's
// size, loading a page from a file address. When the page has loaded it prints
// "loaded <CLOCK_MONOTONIC nanoseconds>" and keeps running until it is ended. Each further address opens
// a further window of the widget's size whose view shares the first view's web process, as the app's
// widget does; "loaded" then comes once every page has loaded.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "loaded_line.hpp"

namespace {

int pages_loading = 0;

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || g_object_get_data(G_OBJECT(view), "loaded")) return;
  g_object_set_data(G_OBJECT(view), "loaded", view);
  if (--pages_loading == 0) bench::print_loaded();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s file:///path/to/page.html [file:///path/to/widget-page.html ...]\n", argv[0]);
    return 2;
  }
  gtk_init(nullptr, nullptr);
  WebKitWebView* first = nullptr;
  pages_loading = argc - 1;
  for (int i = 1; i < argc; ++i) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (first) {
      gtk_window_set_default_size(GTK_WINDOW(window), 360, 480);
    } else {
      gtk_window_set_default_size(GTK_WINDOW(window), 460, 720);
    }
    GtkWidget* view = first ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first, nullptr))
                            : webkit_web_view_new();
    if (!first) first = WEBKIT_WEB_VIEW(view);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[i]);
    gtk_widget_show_all(window);
  }
  gtk_main();
  return 0;
}
