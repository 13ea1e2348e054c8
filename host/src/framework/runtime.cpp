#include "framework/runtime.hpp"

#include <glib.h>

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <mutex>
#include <thread>
#include <vector>

namespace fw {
namespace {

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

}  // namespace fw
