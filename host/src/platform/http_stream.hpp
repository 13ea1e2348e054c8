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

#include "platform/http_client.hpp"

namespace platform {

struct StreamSink {
  // The final answer's head, once complete: its status and declared body length. Returning false
  // ends the transfer there, with no body read.
  std::function<bool(std::uint16_t status, std::optional<std::uint64_t> length)> on_head;
  // One piece of the body that carries data. Returning false ends the transfer.
  std::function<bool(std::string_view piece)> on_piece;
};

struct StreamOutcome {
  // Unset: the body was read to its end, or the sink ended the transfer (`stopped`). Set: builder, send
  // or redirect when no head arrived; body when the head arrived and the body could not be read to its end.
  std::optional<HttpError> error;
  // Set when the client could not be built: why, in the HTTP client's words.
  std::optional<std::string> client_error;
  bool stopped = false;  // a sink callback returned false
};

// Sends GET `url` and streams the answer into `sink`; `timeout` bounds the whole request, connecting
// and reading the body included.
StreamOutcome stream_get(const std::string& url, std::chrono::milliseconds timeout, StreamSink& sink);

}  // namespace platform
