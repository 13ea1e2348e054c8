/*
 * Keeps a notice's text on the GtkWindow itself, as object data, and paints it from the window's
 * draw signal. set_window_notice stores or removes the string and queues a redraw; draw_notice
 * then reads it back through notice_of. Until attach_notice has connected that handler, a stored
 * text is not painted.
 */
#include "framework/gtk/gtk_notice.hpp"

#include <pango/pangocairo.h>

#include <algorithm>

namespace fw {
namespace {

constexpr const char* kNoticeKey = "tq-notice";
// The panel and the text: a dark grey that no page of the app lays over its whole window, and
// near-white text on it.
constexpr double kPanel[] = {0x20 / 255.0, 0x21 / 255.0, 0x24 / 255.0};
constexpr double kText[] = {0xf1 / 255.0, 0xf3 / 255.0, 0xf4 / 255.0};

// Null when no notice is set. The window owns the string, so the pointer dangles once the notice
// is replaced or removed.
const std::string* notice_of(GtkWidget* window) {
  return static_cast<const std::string*>(g_object_get_data(G_OBJECT(window), kNoticeKey));
}

gboolean draw_notice(GtkWidget* window, cairo_t* cr, gpointer) {
  const std::string* text = notice_of(window);
  if (!text || text->empty()) return FALSE;
  const int width = gtk_widget_get_allocated_width(window);
  const int height = gtk_widget_get_allocated_height(window);
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgb(cr, kPanel[0], kPanel[1], kPanel[2]);
  cairo_rectangle(cr, 0, 0, width, height);
  cairo_fill(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Sans 11");
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  const int margin = 24;
  // At least 1, since Pango takes a width of -1 as no wrapping: a window 300 wide gives 252, one
  // 40 wide gives 1.
  pango_layout_set_width(layout, std::max(1, width - 2 * margin) * PANGO_SCALE);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
  pango_layout_set_spacing(layout, 6 * PANGO_SCALE);
  pango_layout_set_text(layout, text->c_str(), -1);
  int text_w = 0, text_h = 0;
  pango_layout_get_pixel_size(layout, &text_w, &text_h);
  cairo_set_source_rgb(cr, kText[0], kText[1], kText[2]);
  // Height 600 with text 40 high starts at 280; text taller than the window starts at 0, so its
  // first lines stay visible.
  cairo_move_to(cr, margin, std::max(0, (height - text_h) / 2));
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  cairo_restore(cr);
  return FALSE;
}

}  // namespace

void attach_notice(GtkWindow* window) {
  // After the window's own drawing, which has drawn its children: the notice lies over the view.
  g_signal_connect_after(window, "draw", G_CALLBACK(draw_notice), nullptr);
}

void set_window_notice(GtkWindow* window, const std::string& text) {
  const std::string* now = notice_of(GTK_WIDGET(window));
  if ((now ? *now : std::string()) == text) return;
  // Replacing the data deletes the old string; null data removes the key.
  g_object_set_data_full(G_OBJECT(window), kNoticeKey, text.empty() ? nullptr : new std::string(text),
                         [](gpointer p) { delete static_cast<std::string*>(p); });
  gtk_widget_queue_draw(GTK_WIDGET(window));
}

}  // namespace fw
