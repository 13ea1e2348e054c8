// Placed in platform/'s reach: the framework is a layer above and not in its include path.
#include "framework/app.hpp"

int probe() { return 0; }
