// A notice the toolkit draws over a window's web view: for what must reach the user while the page
// cannot draw (its web process has ended). Knows nothing of what it says.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace fw {

// Draws the window's notice, once one is set, over everything the window shows: an opaque panel
// over the whole window with the text's lines centred on it.
void attach_notice(GtkWindow* window);

// Sets the notice's text ("\n" between lines) and redraws the window; an empty text takes it away.
void set_window_notice(GtkWindow* window, const std::string& text);

}  // namespace fw
