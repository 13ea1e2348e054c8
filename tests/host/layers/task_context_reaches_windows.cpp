// The task's context offers no window: a worker thread reaches them only through on_main, so this
// does not compile.
#include "framework/task.hpp"

bool probe(const fw::TaskContext& task) { return task.window("main") != nullptr; }
