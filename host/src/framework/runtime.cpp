#include "framework/runtime.hpp"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <deque>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/resident_memory.hpp"
#include "platform/thread.hpp"

namespace fw {
namespace {

// Runs `work`; what it throws is reported on stderr and goes no further, so that no worker, I/O
// thread or turn of the main loop ends the process. The commands answer their own failures; this is
// the last line behind them.
template <class Work>
bool ran_whole(Work&& work) {
  try {
    work();
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "a task ended with an exception: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "a task ended with an exception\n");
  }
  return false;
}

// Threads for blocking work: an idle thread takes the next task, a task that finds none idle gets a
// new thread while there are fewer than kMaxThreads (else it waits for one), and a thread idle for a
// while ends.
class BlockingPool {
 public:
  explicit BlockingPool(ThreadStart start) : start_(std::move(start)) {}

  bool post(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(task));
    if (queue_.size() <= idle_) {
      ready_.notify_one();
      return true;
    }
    if (threads_ >= kMaxThreads) return true;
    ++threads_;
    if (started()) return true;
    --threads_;
    if (threads_ > 0) return true;  // a running thread takes it once it is free
    queue_.pop_back();  // no thread will ever take it
    return false;
  }

 private:
  static constexpr std::chrono::seconds kIdleLimit{30};
  static constexpr std::size_t kMaxThreads = kBlockingThreads;

  bool started() {
    try {
      return start_([this] { work(); }).ok();
    } catch (const std::exception&) {
      return false;  // std::system_error, as std::thread throws it
    }
  }

  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (queue_.empty()) {
        ++idle_;
        bool woken = ready_.wait_for(lock, kIdleLimit, [this] { return !queue_.empty(); });
        --idle_;
        if (!woken) {
          --threads_;
          return;
        }
      }
      std::function<void()> task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      ran_whole(task);
      task = nullptr;  // what the task holds goes before the thread waits again
      lock.lock();
    }
  }

  ThreadStart start_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;     // threads waiting for a task
  std::size_t threads_ = 0;  // threads started and not ended
};

class PoolRuntime final : public Runtime {
 public:
  explicit PoolRuntime(ThreadStart start) : guard_(asio::make_work_guard(io_)), blocking_(std::move(start)) {
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    for (unsigned i = 0; i < n; ++i) {
      // A handler that throws leaves the loop; the thread reports it and goes on running it.
      threads_.emplace_back([this] {
        while (!ran_whole([this] { io_.run(); })) {
        }
      });
    }
  }
  // The shared pool lives as long as the process; one of a test's own ends once its workers have.
  ~PoolRuntime() override {
    guard_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  void spawn(std::function<void()> task) override { asio::post(io_, std::move(task)); }

  bool spawn_blocking(std::function<void()> task) override { return blocking_.post(std::move(task)); }

  void after(std::chrono::milliseconds delay, std::function<void()> task) override {
    auto timer = std::make_shared<asio::steady_timer>(io_, delay);
    timer->async_wait([timer, task = std::move(task)](const std::error_code& ec) {
      if (!ec) task();
    });
  }

  asio::io_context& io() { return io_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
  BlockingPool blocking_;
};

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  ran_whole(*fn);
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

PoolRuntime& shared_pool() {
  // Never destroyed: tasks may still be running while the process ends.
  static PoolRuntime* runtime = new PoolRuntime(platform::start_detached_thread);
  return *runtime;
}

}  // namespace

Runtime& shared_runtime() { return shared_pool(); }

void release_memory_soon() {
  static std::atomic<bool> pending{false};
  if (pending.exchange(true)) return;
  shared_runtime().after(std::chrono::seconds(1), [] {
    pending = false;
    platform::release_free_memory();
  });
}

asio::io_context& shared_io_context() { return shared_pool().io(); }

std::unique_ptr<Runtime> make_runtime(ThreadStart start) { return std::make_unique<PoolRuntime>(std::move(start)); }

void post_to_main(std::function<void()> fn) {
  // Always queued, also when called on the main thread itself.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), free_posted);
}

void run_on_main_now(std::function<void()> fn) {
  // The thread that runs the main loop owns the default main context while it does.
  if (g_main_context_is_owner(g_main_context_default())) {
    fn();
  } else {
    post_to_main(std::move(fn));
  }
}

}  // namespace fw
