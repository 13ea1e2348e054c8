// Placed in main/'s reach: the toolkit's header must not be found there.
#include <gtk/gtk.h>

int probe() { return GTK_MAJOR_VERSION; }
