// The shared async runtime: a small thread pool for short tasks, timers and sockets (an asio I/O
// loop), a bounded pool for work that blocks (a file written, a dialog waited for), created on first
// use, plus the way back to the main (UI) thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>

#include "base/result.hpp"

namespace asio {
class io_context;
}

namespace fw {

class Runtime {
 public:
  virtual ~Runtime() = default;
  // Runs `task` on a worker thread of the small pool: work that does not wait on anything.
  virtual void spawn(std::function<void()> task) = 0;
  // Runs `task` on a thread of its own pool, which grows while every thread is busy up to a bound,
  // past which tasks wait for a thread. False, with the task dropped unrun, when it found no thread
  // and none could be started.
  [[nodiscard]] virtual bool spawn_blocking(std::function<void()> task) = 0;
  // Runs `task` on a worker thread once `delay` has passed.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> task) = 0;

  // Runs `task` on the blocking pool and waits for its result (start-up only: the main thread blocks).
  template <class F>
  auto block_on(F task) -> decltype(task()) {
    using R = decltype(task());
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    bool started = spawn_blocking([promise, task = std::move(task)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          task();
          promise->set_value();
        } else {
          promise->set_value(task());
        }
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    });
    if (!started) throw std::runtime_error("无法启动后台线程");
    return future.get();
  }
};

// The process-wide runtime, a multi-threaded pool created on the first call.
Runtime& shared_runtime();

// The I/O loop the shared runtime's small pool runs: sockets and timers waited on without a thread.
asio::io_context& shared_io_context();

// Hands the memory the process has freed back to the system a second from now, on a worker; calls
// close together share one release. After a page load (the page files served, the answers of its
// first calls) and after every large answer.
void release_memory_soon();
// An answer at least this long is a large one.
inline constexpr std::size_t kLargeAnswerBytes = 1024 * 1024;

// The most threads the blocking pool of a runtime runs at once.
inline constexpr std::size_t kBlockingThreads = 64;

// Starts `work` on a new thread that nobody joins; the system's text when none could be started.
using ThreadStart = std::function<base::Status(std::function<void()> work)>;
// A runtime of its own whose blocking pool starts its threads with `start` (tests give one that fails).
// It must outlive every task given to it.
std::unique_ptr<Runtime> make_runtime(ThreadStart start);

// Queues `fn` to run on the main thread's event loop. Safe from any thread.
void post_to_main(std::function<void()> fn);

// Runs `fn` at once when called on the main thread while its event loop runs, else queues it as
// post_to_main does. For answers: one given on the main thread goes out without another turn of the loop.
void run_on_main_now(std::function<void()> fn);

}  // namespace fw
