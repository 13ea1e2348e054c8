// This process: its id, and ending it at once.
#pragma once

namespace platform {

// The id of this process.
int current_process_id();

// Flushes the standard streams and ends the process with `code` without running static destructors
// or closing anything else: for an exit while other threads (a web engine's) still run.
[[noreturn]] void end_process_now(int code);

}  // namespace platform
