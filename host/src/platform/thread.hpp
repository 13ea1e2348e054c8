// A thread with a stack size of one's choosing (std::thread cannot set one).
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <string>

namespace platform {

struct ThreadOutcome {
  bool started = false;
  std::string start_error;           // the system's error when the thread could not be started
  std::exception_ptr failure;        // set when the work aborted with an exception
};

// Runs `work` on a new thread with `stack_size` bytes of stack and waits for it to end.
ThreadOutcome run_on_thread_with_stack(std::size_t stack_size, std::function<void()> work);

}  // namespace platform
