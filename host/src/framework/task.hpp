// What a task body running on a worker thread may use of the application: its information, the
// managed states (the platform services among them), events to every page, the exit, and the main
// thread for everything else, posted and waited for. Windows and the toolkit are not in reach from a
// worker thread.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <utility>

#include "framework/app.hpp"

namespace fw {

class TaskContext {
 public:
  explicit TaskContext(App& app) : app_(app) {}

  const AppInfo& info() const { return app_.info(); }
  template <class T>
  std::shared_ptr<T> state() const {
    return app_.state<T>();
  }

  // Sends an event to every window showing an embedded page; the main thread sends it.
  void emit(std::string event, nlohmann::json payload) const {
    App& app = app_;
    app_.run_on_main([&app, event = std::move(event), payload = std::move(payload)] { app.emit(event, payload); });
  }

  // Queues the end of the event loop; the process then ends with `code`.
  void exit(int code) const { app_.exit(code); }

  // Runs `fn(app)` on the main thread and waits for its result (or its exception). On the main
  // thread itself it runs at once.
  template <class F>
  auto on_main(F fn) const -> std::invoke_result_t<F&, App&> {
    using R = std::invoke_result_t<F&, App&>;
    if (app_.on_main_thread()) return fn(app_);
    auto promise = std::make_shared<std::promise<R>>();
    std::future<R> answer = promise->get_future();
    App& app = app_;
    app_.run_on_main([promise, fn = std::move(fn), &app]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          fn(app);
          promise->set_value();
        } else {
          promise->set_value(fn(app));
        }
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    });
    return answer.get();
  }

 private:
  App& app_;
};

}  // namespace fw
