// A small HTTP client: one request per client (or many at once on an agent), TLS against the
// system's trust store, HTTP/1.1 and HTTP/2, redirects followed, proxies from the environment, no
// cookies and no connection kept or reused.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace asio {
class io_context;
}

namespace platform {

// One part of a multipart/form-data body. A part with a file name is a file part. No part carries a
// content type of its own. `data` is not copied: the body is sent from where its bytes are, so they
// must stay until the send ends (the request's `form_owner` can keep them).
struct FormPart {
  std::string name;
  std::string_view data;
  std::optional<std::string> filename;
};

struct HttpRequest {
  std::string method = "GET";  // GET, POST, PUT, DELETE (anything else is sent as written)
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::optional<std::string> body;                           // raw body bytes
  std::optional<std::vector<FormPart>> form;                 // multipart body, in place of `body`
  std::shared_ptr<const void> form_owner;                    // held until the send ends
  // Replaces the client's overall limit for this request; 0 is a limit of zero milliseconds.
  std::optional<std::uint64_t> timeout_ms;
  // The most body bytes the answer may bring: a longer one, by its declared length or by what
  // arrives, ends the request with an `oversize` error, and at most this many bytes are held.
  std::optional<std::uint64_t> max_body_bytes;
};

struct HttpResponse {
  std::uint16_t status = 0;  // the final answer's status
  // The final answer's header lines in order, names as sent, values without surrounding blanks.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (case-insensitive), or nothing.
  std::optional<std::string> header(std::string_view name) const;
};

enum class HttpErrorKind {
  builder,   // the request cannot be built (a URL or header value the client cannot use)
  send,      // no answer head: name lookup, connection, proxy, TLS, the time limit
  redirect,  // too many redirects, or a redirect that cannot be followed
  body,      // the head arrived but the body could not be read to its end
  oversize,  // the head arrived, and the body is longer than the request's max_body_bytes
};

// "builder error", "error sending request", "error following redirect", "error reading response body",
// "response body larger than the limit".
std::string_view to_string(HttpErrorKind kind);

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::send;
  std::string url;    // the address the failure concerns; empty when unknown
  std::string cause;  // the library's or the system's own words; may be empty
  // For a body error: the answer as far as it came (its status, headers and the bytes read); for an
  // oversize error its status and headers, without the body.
  std::optional<HttpResponse> partial;

  // The kind, " for url (URL)" when a URL is known, and ": cause" when there is one, e.g.
  // "error sending request for url (http://h/x): Connection refused". Always UTF-8: bytes of the
  // address or the cause that are not become U+FFFD.
  std::string text() const;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends the request and waits for the whole answer. Never throws.
  virtual base::Result<HttpResponse, HttpError> send(const HttpRequest& request) = 0;
};

struct HttpClientOptions {
  std::chrono::milliseconds timeout{15000};  // overall limit of a request: connect, head and body
};

// A new client; the error text when it cannot be built.
base::Result<std::unique_ptr<HttpClient>> make_http_client(const HttpClientOptions& options = {});

// Many requests at once on one transfer engine that an asio I/O loop drives: a request waiting on
// the network holds a socket and no thread. Each request is its own transfer, built as the client's
// are, and no connection is ever reused.
class HttpAgent {
 public:
  using Done = std::function<void(base::Result<HttpResponse, HttpError>)>;
  virtual ~HttpAgent() = default;
  // Starts the request and returns at once; the form parts' bytes are read as they are sent.
  // `done` hears of the end once, on a thread of the I/O loop. Safe from any thread.
  virtual void start(HttpRequest request, Done done) = 0;
};

// An agent on `io` (which must outlive it); the error text when the engine cannot be made.
base::Result<std::shared_ptr<HttpAgent>> make_http_agent(asio::io_context& io, const HttpClientOptions& options = {});

// The proxy for a URL from the environment: http_proxy/HTTP_PROXY for http, https_proxy/HTTPS_PROXY
// for https, then all_proxy/ALL_PROXY; the exclusions from no_proxy/NO_PROXY. Empty values count as unset.
struct ProxyChoice {
  std::string proxy;     // empty: connect directly
  std::string no_proxy;  // empty: no exclusions
};
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
ProxyChoice proxy_from_env(std::string_view url, const EnvLookup& env);
ProxyChoice proxy_from_env(std::string_view url);  // the process environment

}  // namespace platform
