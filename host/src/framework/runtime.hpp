// The shared async runtime: a small thread pool for short tasks and timers, a growing pool for work
// that blocks (a service call waiting on the network, a file written), created on first use, plus
// the way back to the main (UI) thread.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>

namespace fw {

class Runtime {
 public:
  virtual ~Runtime() = default;
  // Runs `task` on a worker thread of the small pool: work that does not wait on anything.
  virtual void spawn(std::function<void()> task) = 0;
  // Runs `task` at once on a thread of its own pool, which grows while every thread is busy, so
  // that no number of waiting tasks holds back the next one.
  virtual void spawn_blocking(std::function<void()> task) = 0;
  // Runs `task` on a worker thread once `delay` has passed.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> task) = 0;

  // Runs `task` on the blocking pool and waits for its result (start-up only: the main thread blocks).
  template <class F>
  auto block_on(F task) -> decltype(task()) {
    using R = decltype(task());
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    spawn_blocking([promise, task = std::move(task)]() mutable {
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
    return future.get();
  }
};

// The process-wide runtime, a multi-threaded pool created on the first call.
Runtime& shared_runtime();

// Queues `fn` to run on the main thread's event loop. Safe from any thread.
void post_to_main(std::function<void()> fn);

// Runs `fn` at once when called on the main thread while its event loop runs, else queues it as
// post_to_main does. For answers: one given on the main thread goes out without another turn of the loop.
void run_on_main_now(std::function<void()> fn);

}  // namespace fw
