/*
 * Runs one blocking GET through libcurl and hands the answer to a sink as it arrives. libcurl
 * calls the header callback for each header line and the body callback for each piece; both share
 * one `Stream` on the caller's stack, where the header side decides which block is final and the
 * body side drops data until then. Afterwards `stream_get` reads the same state, before libcurl's
 * own code, to tell a stop by the sink from a failure and to choose the error kind.
 */
#include "platform/http_stream.hpp"

#include <algorithm>
#include <climits>

#include "platform/curl_library.hpp"

namespace platform {
namespace {

constexpr long kMaxRedirects = 10;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Digits only; an empty value, a sign or a list such as "5, 5" gives no length. The bound is
// tested before multiplying, so `n * 10 + 9` cannot wrap.
std::optional<std::uint64_t> parse_length(std::string_view v) {
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    if (n > (UINT64_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// Follows the header blocks of a transfer (redirects, 1xx, the final answer); the sink hears of the
// final block's head once, and only the final answer's body reaches it.
struct Stream {
  StreamSink* sink = nullptr;
  std::uint16_t status = 0;
  bool has_location = false;
  std::optional<std::uint64_t> length;
  // Whether the last finished header block was a redirect to be followed; an unsupported scheme is
  // then blamed on the redirect, not on the caller's URL.
  bool redirect_pending = false;
  bool head_done = false;
  bool stopped = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* s = static_cast<Stream*>(user);
  std::string_view line(data, size * count);
  if (s->head_done) return line.size();  // trailers
  // A status line opens a new block, so what the previous block left is cleared: a redirect's
  // length must not be reported as the final answer's.
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    unsigned code = 0;
    std::size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      // At most three digits after the first space: "HTTP/1.1 404 Not Found" gives 404.
      for (std::size_t i = sp + 1; i < line.size() && i < sp + 4 && line[i] >= '0' && line[i] <= '9'; ++i) {
        code = code * 10 + static_cast<unsigned>(line[i] - '0');
      }
    }
    s->status = static_cast<std::uint16_t>(code);
    s->has_location = false;
    s->length.reset();
    return line.size();
  }
  std::string_view t = trim(line);
  // The blank line ends a block. A 100 is passed over and a 302 with Location waits for the next
  // block, while a 304, or a 302 without Location, is final.
  if (t.empty()) {
    const bool followed = s->status >= 300 && s->status < 400 && s->has_location;
    s->redirect_pending = followed;
    if (s->status >= 200 && !followed) {
      s->head_done = true;
      if (!s->sink->on_head(s->status, s->length)) {
        s->stopped = true;
        // A count other than the one received makes libcurl abort the transfer; `stopped` records
        // that this was the sink's wish.
        return 0;
      }
    }
    return line.size();
  }
  std::size_t colon = t.find(':');
  if (colon != std::string_view::npos) {
    std::string_view name = trim(t.substr(0, colon));
    std::string_view value = trim(t.substr(colon + 1));
    if (iequals(name, "location")) s->has_location = true;
    if (iequals(name, "content-length")) s->length = parse_length(value);
  }
  return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* s = static_cast<Stream*>(user);
  const std::size_t n = size * count;
  // A redirect's body is discarded but reported as consumed, or libcurl would abort before
  // following it.
  if (!s->head_done || n == 0) return n;
  if (!s->sink->on_piece(std::string_view(data, n))) {
    s->stopped = true;
    return 0;
  }
  return n;
}

}  // namespace

base::Result<StreamEnd, StreamError> stream_get(const std::string& url, std::chrono::milliseconds timeout,
                                                StreamSink& sink) {
  const CurlLibrary* library = curl_library();
  CURL* h = library ? library->easy_init() : nullptr;
  if (!h) {
    return StreamError(base::Error{HttpError{HttpErrorKind::builder, {}, kNoCurlLibrary, {}}.text(),
                                   base::ErrorCode::failed});
  }
  const CurlLibrary& curl = *library;
  // libcurl reads a timeout of 0 as no limit, so a spent limit has to fail here.
  if (timeout.count() <= 0) {
    curl.easy_cleanup(h);
    return StreamError(HttpError{HttpErrorKind::send, url, "operation timed out", {}});
  }
  Stream s;
  s.sink = &sink;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl.easy_setopt(h, CURLOPT_URL, url.c_str());
  curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl.easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl.easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  // Without this a proxy's "200" reply to CONNECT would reach `on_header` and pass for the final
  // head.
  curl.easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // `long` has 32 bits on some platforms, so a larger limit is clamped.
  curl.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::min<long long>(timeout.count(), LONG_MAX)));
  curl.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  ProxyChoice proxy = proxy_from_env(url);
  // Set even when empty: an empty string keeps libcurl from consulting the proxy environment
  // variables itself.
  curl.easy_setopt(h, CURLOPT_PROXY, proxy.proxy.c_str());
  if (!proxy.no_proxy.empty()) curl.easy_setopt(h, CURLOPT_NOPROXY, proxy.no_proxy.c_str());
  curl.easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl.easy_setopt(h, CURLOPT_HEADERDATA, &s);
  curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl.easy_setopt(h, CURLOPT_WRITEDATA, &s);

  CURLcode rc = curl.easy_perform(h);
  char* effective = nullptr;
  curl.easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  // The effective URL belongs to the handle, so it is copied before cleanup.
  std::string where = effective && *effective ? effective : url;
  std::string cause = errbuf[0] ? std::string(errbuf) : std::string(curl.easy_strerror(rc));
  curl.easy_cleanup(h);

  // Tested first, because a stop by the sink also makes `rc` an error.
  if (s.stopped) return StreamEnd::stopped;
  if (rc == CURLE_OK) return StreamEnd::complete;
  HttpErrorKind kind;
  // Once the head is in, any failure counts as a body error, a timeout included.
  if (s.head_done) {
    kind = HttpErrorKind::body;
  } else if (rc == CURLE_URL_MALFORMAT) {
    kind = HttpErrorKind::builder;
    where.clear();
  } else if (rc == CURLE_TOO_MANY_REDIRECTS) {
    kind = HttpErrorKind::redirect;
  } else if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
    kind = s.redirect_pending ? HttpErrorKind::redirect : HttpErrorKind::builder;
  } else {
    kind = HttpErrorKind::send;
  }
  return StreamError(HttpError{kind, where, cause, {}});
}

}  // namespace platform
