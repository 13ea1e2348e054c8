// A GET whose body is handed over piece by piece as it arrives, for downloads that must not be held
// in memory whole. Built like the HTTP client's requests (redirects, proxies from the environment,
// TLS, one overall limit), with no header of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/http_client.hpp"

namespace platform {

struct StreamSink {
  // The final answer's head, once complete: its status and declared body length. Returning false
  // ends the transfer there, with no body read.
  std::function<bool(std::uint16_t status, std::optional<std::uint64_t> length)> on_head;
  // One piece of the body that carries data. Returning false ends the transfer.
  std::function<bool(std::string_view piece)> on_piece;
};

// How a transfer ended that did not fail.
enum class StreamEnd {
  complete,  // the body was read to its end
  stopped,   // a sink callback returned false
};

// Why a transfer failed: the client could not be made (a base::Error in the HTTP client's words), or
// the request failed (builder, send or redirect when no head arrived; body when the head arrived
// and the body could not be read to its end).
using StreamError = std::variant<base::Error, HttpError>;

// Sends GET `url` and streams the answer into `sink`; `timeout` bounds the whole request, connecting
// and reading the body included.
base::Result<StreamEnd, StreamError> stream_get(const std::string& url, std::chrono::milliseconds timeout,
                                                StreamSink& sink);

}  // namespace platform
