#include "framework/runtime.hpp"

#include <glib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <mutex>
#include <thread>
#include <vector>

namespace fw {
namespace {

// Threads for blocking work: an idle thread takes the next task, a task that finds none idle gets a
// new thread, and a thread idle for a while ends.
class BlockingPool {
 public:
  void post(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(task));
    if (queue_.size() > idle_) {
      std::thread([this] { work(); }).detach();
    } else {
      ready_.notify_one();
    }
  }

 private:
  static constexpr std::chrono::seconds kIdleLimit{30};

  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (queue_.empty()) {
        ++idle_;
        bool woken = ready_.wait_for(lock, kIdleLimit, [this] { return !queue_.empty(); });
        --idle_;
        if (!woken) return;
      }
      std::function<void()> task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;  // threads waiting for a task
};

class PoolRuntime final : public Runtime {
 public:
  PoolRuntime() : guard_(asio::make_work_guard(io_)) {
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    for (unsigned i = 0; i < n; ++i) {
      threads_.emplace_back([this] { io_.run(); });
    }
  }
  // The pool lives as long as the process; worker threads are never joined at exit.
  ~PoolRuntime() override {
    guard_.reset();
    io_.stop();
    for (auto& t : threads_) t.detach();
  }

  void spawn(std::function<void()> task) override { asio::post(io_, std::move(task)); }

  void spawn_blocking(std::function<void()> task) override { blocking_.post(std::move(task)); }

  void after(std::chrono::milliseconds delay, std::function<void()> task) override {
    auto timer = std::make_shared<asio::steady_timer>(io_, delay);
    timer->async_wait([timer, task = std::move(task)](const std::error_code& ec) {
      if (!ec) task();
    });
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
  BlockingPool blocking_;
};

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

Runtime& shared_runtime() {
  // Never destroyed: tasks may still be running while the process ends.
  static Runtime* runtime = new PoolRuntime();
  return *runtime;
}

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
