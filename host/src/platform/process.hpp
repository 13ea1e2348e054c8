// This process: its id, its limit of open files, and ending it at once.
#pragma once

#include <cstdint>

namespace platform {

// Raises this process's soft limit of open files to its hard limit, as long-running desktop programs
// do: a desktop session's soft limit (often 1,024) is soon reached by a program that holds many
// connections and the web engine's descriptors at once. Processes started afterwards inherit it. Gives
// the soft limit in force afterwards (0 when it cannot be read).
std::uint64_t raise_open_file_limit();

// The id of this process.
int current_process_id();

// Flushes the standard streams and ends the process with `code` without running static destructors
// or closing anything else: for an exit while other threads (a web engine's) still run.
[[noreturn]] void end_process_now(int code);

}  // namespace platform
