#include "platform/http_turns.hpp"

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

class TurnAgent final : public HttpAgent, public std::enable_shared_from_this<TurnAgent> {
 public:
  TurnAgent(std::shared_ptr<HttpAgent> inner, asio::io_context& io, std::size_t in_flight,
            std::chrono::milliseconds timeout)
      : inner_(std::move(inner)), io_(io), limit_(in_flight ? in_flight : 1), timeout_(timeout) {}

  void start(HttpRequest request, Done done) override {
    // Long enough for any limit a page may name, short enough to add to a clock's time.
    constexpr std::uint64_t kLongest = std::uint64_t{1} << 40;
    const auto limit = request.timeout_ms ? std::chrono::milliseconds(std::min(*request.timeout_ms, kLongest)) : timeout_;
    const Clock::time_point deadline = Clock::now() + limit;
    {
      std::lock_guard lock(mu_);
      if (running_ >= limit_) {
        // Only a call that waits for its turn takes a timer for its limit.
        auto call = std::make_shared<Waiting>(io_);
        call->deadline = deadline;
        call->limit = limit;
        call->done = std::move(done);
        // Its form's bytes belong to the caller only until this returns.
        call->request = std::move(request);
        own_form(*call);
        waiting_.push_back(call);
        call->timer.expires_at(call->deadline);
        call->timer.async_wait([self = shared_from_this(), call](const std::error_code& ec) {
          if (!ec) self->expire(call);
        });
        return;
      }
      ++running_;
    }
    send(std::move(request), std::move(done));
  }

 private:
  struct Waiting {
    explicit Waiting(asio::io_context& io) : timer(io) {}
    HttpRequest request;
    std::vector<std::string> form_bytes;
    Clock::time_point deadline;
    std::chrono::milliseconds limit{0};
    Done done;
    asio::steady_timer timer;
  };

  static void own_form(Waiting& call) {
    if (!call.request.form) return;
    call.form_bytes.reserve(call.request.form->size());
    for (FormPart& part : *call.request.form) {
      call.form_bytes.emplace_back(part.data);
      part.data = call.form_bytes.back();
    }
  }

  void send(HttpRequest request, Done done) {
    inner_->start(std::move(request), [self = shared_from_this(), done = std::move(done)](
                                          base::Result<HttpResponse, HttpError> result) {
      done(std::move(result));
      self->next();
    });
  }

  // A request has ended: the first that still waits takes its turn.
  void next() {
    std::shared_ptr<Waiting> call;
    {
      std::lock_guard lock(mu_);
      if (waiting_.empty()) {
        --running_;
        return;
      }
      call = std::move(waiting_.front());
      waiting_.pop_front();
    }
    call->timer.cancel();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(call->deadline - Clock::now());
    // What is left of its limit, at least a millisecond: a limit of 0 would be none left to send in.
    call->request.timeout_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(left.count(), 1));
    send(std::move(call->request), std::move(call->done));
  }

  // Its limit ran out while it waited: it ends unsent, unless its turn came first.
  void expire(const std::shared_ptr<Waiting>& call) {
    {
      std::lock_guard lock(mu_);
      auto it = std::find(waiting_.begin(), waiting_.end(), call);
      if (it == waiting_.end()) return;
      waiting_.erase(it);
    }
    HttpError error{HttpErrorKind::send, call->request.url,
                    "同时进行的请求已达 " + std::to_string(limit_) + " 个，等待 " + std::to_string(call->limit.count()) +
                        " 毫秒仍未轮到，请求未发出",
                    std::nullopt};
    call->done(std::move(error));
  }

  std::shared_ptr<HttpAgent> inner_;
  asio::io_context& io_;
  const std::size_t limit_;
  const std::chrono::milliseconds timeout_;
  std::mutex mu_;
  std::size_t running_ = 0;
  std::deque<std::shared_ptr<Waiting>> waiting_;
};

}  // namespace

std::shared_ptr<HttpAgent> take_turns(std::shared_ptr<HttpAgent> inner, asio::io_context& io, std::size_t in_flight,
                                      std::chrono::milliseconds timeout) {
  return std::make_shared<TurnAgent>(std::move(inner), io, in_flight, timeout);
}

}  // namespace platform
