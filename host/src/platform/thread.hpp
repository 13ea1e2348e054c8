// Threads: one with a stack size of one's choosing (std::thread cannot set one), and one that is
// started without a throw when the system has none to give.
#pragma once

#include <cstddef>
#include <functional>

#include "base/result.hpp"

namespace platform {

// Runs `work` on a new thread with `stack_size` bytes of stack and waits for it to end; an exception
// the work ends with is thrown again here. Fails, with the system's text, when no thread could be
// started (the work has then not run).
base::Status run_on_thread_with_stack(std::size_t stack_size, std::function<void()> work);

// Starts `work` on a new detached thread. Fails, with the system's text, when no thread could be
// started (the work has then not run and is dropped).
base::Status start_detached_thread(std::function<void()> work);

}  // namespace platform
