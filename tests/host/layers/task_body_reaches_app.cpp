// A task row's body has the task's context, not the application: windows and the toolkit are out of
// its reach, so this does not compile.
#include "main/commands/dispatch.hpp"

tq::Answer probe_body(tq::TaskCall& c) { return nlohmann::json(c.app().windows().size()); }
