// Placed in the framework core's reach: only its backend sees the web engine.
#include <webkit2/webkit2.h>

int probe() { return 0; }
