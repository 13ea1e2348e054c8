// A small HTTP client: one request per client, TLS against the system's trust store, HTTP/1.1 and
// HTTP/2, redirects followed, proxies from the environment, no cookies and no connection kept.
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

namespace platform {

// One part of a multipart/form-data body. A part with a file name is a file part. No part carries a
// content type of its own. `data` is not copied: it must outlive the send.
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
  // Replaces the client's overall limit for this request; 0 is a limit of zero milliseconds.
  std::optional<std::uint64_t> timeout_ms;
};

enum class HttpErrorKind {
  none,
  builder,   // the request cannot be built (a URL or header value the client cannot use)
  send,      // no answer head: name lookup, connection, proxy, TLS, the time limit
  redirect,  // too many redirects, or a redirect that cannot be followed
  body,      // the head arrived but the body could not be read to its end
};

struct HttpResponse {
  HttpErrorKind error = HttpErrorKind::none;
  // The client's description of the failure: its kind, " for url (URL)" when a URL is known, and
  // the cause, e.g. "error sending request for url (http://h/x): Connection refused".
  std::string error_text;
  std::uint16_t status = 0;  // the final answer's status; 0 when no head arrived
  // The final answer's header lines in order, names as sent, values without surrounding blanks.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // the bytes read, also when the body failed part way

  bool head_arrived() const { return status != 0; }
  // The first header of that name (case-insensitive), or nothing.
  std::optional<std::string> header(std::string_view name) const;
};

// The error text of a failure of `kind` for `url` (empty when unknown), with an optional cause.
std::string http_error_text(HttpErrorKind kind, std::string_view url, std::string_view cause = {});

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends the request and waits for the whole answer. Never throws.
  virtual HttpResponse send(const HttpRequest& request) = 0;
};

struct HttpClientOptions {
  std::chrono::milliseconds timeout{15000};  // overall limit of a request: connect, head and body
};

// A new client; the error text when it cannot be built.
base::Result<std::unique_ptr<HttpClient>> make_http_client(const HttpClientOptions& options = {});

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
