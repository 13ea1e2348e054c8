// Collects the envelopes a command call is answered with, from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/ipc.hpp"

namespace tq::testing {

class Answers {
 public:
  std::shared_ptr<fw::Responder> responder() {
    return std::make_shared<fw::Responder>([this](nlohmann::json e) {
      std::lock_guard lock(mu_);
      list_.push_back(std::move(e));
      cv_.notify_all();
    });
  }
  // The answers once there is at least one (or after 10 s), a little later so that a second would show.
  std::vector<nlohmann::json> wait() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !list_.empty(); });
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lock.lock();
    return list_;
  }
  // The answers so far.
  std::vector<nlohmann::json> now() {
    std::lock_guard lock(mu_);
    return list_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<nlohmann::json> list_;
};

}  // namespace tq::testing
