// Service calls in flight, bounded: each one holds a socket (a descriptor) while it waits on the
// network, so a page that starts more than the process may open would take the descriptors the web
// engine needs to reach its web process. Calls beyond the bound wait for their turn, in the order they
// came, inside their own time limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "platform/http_client.hpp"

namespace asio {
class io_context;
}

namespace platform {

// An agent that hands at most `in_flight` requests at a time to `inner` and keeps the rest waiting.
// A waiting request's time limit (its timeout_ms, else `timeout`) runs from when it was started: once
// its turn comes it goes with what is left of it, and when the limit runs out while it waits it ends
// with a `send` error whose cause says so (in Chinese, for the user), without being sent. Every request
// ends exactly once. A request's form parts are copied when it has to wait. `io` (which must outlive
// the agent) runs the waiting requests' timers.
std::shared_ptr<HttpAgent> take_turns(std::shared_ptr<HttpAgent> inner, asio::io_context& io, std::size_t in_flight,
                                      std::chrono::milliseconds timeout);

}  // namespace platform
