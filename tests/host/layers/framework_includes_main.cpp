// Placed in the framework's reach: the app above it is not in its include path.
#include "main/windows/main_window.hpp"

int probe() { return 0; }
