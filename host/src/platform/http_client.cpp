#include "platform/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

namespace platform {
namespace {

constexpr long kMaxRedirects = 10;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Transfers run on worker threads with signals off; a peer that closes early must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
  });
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// A header value that could end its line or carry control bytes cannot be sent.
bool header_value_ok(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

bool header_name_ok(std::string_view n) {
  return !n.empty() && std::all_of(n.begin(), n.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b > 0x20 && b < 0x7F && c != ':';
  });
}

// Form field names and file names as browsers write them into Content-Disposition.
std::string escape_disposition(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

std::string random_boundary() {
  static constexpr char hex[] = "0123456789abcdef";
  std::random_device rd;
  std::string b = "----------------tqform";
  for (int i = 0; i < 32; ++i) b += hex[rd() % 16];
  return b;
}

// The multipart/form-data body and its boundary; the boundary occurs in no part.
std::pair<std::string, std::string> build_form(const std::vector<FormPart>& parts) {
  std::string boundary;
  for (;;) {
    boundary = random_boundary();
    bool clash = std::any_of(parts.begin(), parts.end(), [&](const FormPart& p) {
      return p.data.find(boundary) != std::string_view::npos;
    });
    if (!clash) break;
  }
  std::size_t total = 0;
  for (const auto& p : parts) total += p.data.size() + 160 + p.name.size() + (p.filename ? p.filename->size() : 0);
  std::string body;
  body.reserve(total + boundary.size() + 8);
  for (const auto& p : parts) {
    body += "--";
    body += boundary;
    body += "\r\nContent-Disposition: form-data; name=\"";
    body += escape_disposition(p.name);
    body += '"';
    if (p.filename) {
      body += "; filename=\"";
      body += escape_disposition(*p.filename);
      body += '"';
    }
    body += "\r\n\r\n";
    body.append(p.data.data(), p.data.size());
    body += "\r\n";
  }
  body += "--";
  body += boundary;
  body += "--\r\n";
  return {std::move(body), std::move(boundary)};
}

// Follows the header blocks of one transfer: every status line opens a block (redirects, 1xx, the
// final answer); the head has arrived once a block that curl will not follow is complete.
struct Transfer {
  std::string body;
  std::uint16_t block_status = 0;
  bool block_has_location = false;
  std::vector<std::pair<std::string, std::string>> block_headers;
  bool redirect_pending = false;  // the last complete block was a redirect that curl follows
  std::uint16_t final_status = 0;
  std::vector<std::pair<std::string, std::string>> final_headers;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    std::size_t sp = line.find(' ');
    unsigned code = 0;
    if (sp != std::string_view::npos) {
      for (std::size_t i = sp + 1; i < line.size() && i < sp + 4 && line[i] >= '0' && line[i] <= '9'; ++i) {
        code = code * 10 + static_cast<unsigned>(line[i] - '0');
      }
    }
    t->block_status = static_cast<std::uint16_t>(code);
    t->block_has_location = false;
    t->body.clear();  // whatever came before belonged to a redirect
    t->block_headers.clear();
    return line.size();
  }
  std::string_view trimmed = trim_blanks(line);
  if (trimmed.empty()) {
    const unsigned s = t->block_status;
    const bool followed = s >= 300 && s < 400 && t->block_has_location;
    t->redirect_pending = followed;
    if (s >= 200 && !followed) {
      t->final_status = t->block_status;
      t->final_headers = std::move(t->block_headers);
      t->block_headers.clear();
    }
    return line.size();
  }
  std::size_t colon = trimmed.find(':');
  if (colon != std::string_view::npos) {
    std::string name(trim_blanks(trimmed.substr(0, colon)));
    std::string value(trim_blanks(trimmed.substr(colon + 1)));
    if (iequals(name, "location")) t->block_has_location = true;
    t->block_headers.emplace_back(std::move(name), std::move(value));
  }
  return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->body.append(data, size * count);
  return size * count;
}

// Sets a transfer's options in turn; the first one curl refuses is kept and ends the setting.
class CurlOptions {
 public:
  explicit CurlOptions(CURL* handle) : h_(handle) {}
  template <class V>
  void set(CURLoption option, V value) {
    if (rc_ == CURLE_OK) rc_ = curl_easy_setopt(h_, option, value);
  }
  CURLcode result() const { return rc_; }

 private:
  CURL* h_;
  CURLcode rc_ = CURLE_OK;
};

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

class CurlClient final : public HttpClient {
 public:
  CurlClient(CURL* handle, HttpClientOptions options) : h_(handle), options_(options) {}
  ~CurlClient() override { curl_easy_cleanup(h_); }
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  base::Result<HttpResponse, HttpError> send(const HttpRequest& req) override {
    auto fail = [](HttpErrorKind kind, std::string url, std::string cause) {
      return HttpError{kind, std::move(url), std::move(cause), std::nullopt};
    };

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto add_header = [&](const std::string& line) {
      curl_slist* next = curl_slist_append(headers.get(), line.c_str());
      if (next) {
        (void)headers.release();
        headers.reset(next);
      }
      return next != nullptr;
    };
    // curl reads the address as a C string: a NUL byte would end it early.
    if (req.url.find('\0') != std::string::npos) return fail(HttpErrorKind::builder, req.url, {});
    bool has_content_type = false;
    for (const auto& [name, value] : req.headers) {
      if (!header_name_ok(name) || !header_value_ok(value)) return fail(HttpErrorKind::builder, req.url, {});
      if (iequals(name, "content-type")) has_content_type = true;
      // "Name;" is curl's way to send a header with an empty value.
      if (!add_header(value.empty() ? name + ";" : name + ": " + value)) {
        return fail(HttpErrorKind::builder, req.url, "out of memory");
      }
    }

    std::string form_body;
    const std::string* body = req.body ? &*req.body : nullptr;
    if (req.form) {
      auto [text, boundary] = build_form(*req.form);
      form_body = std::move(text);
      body = &form_body;
      if (!has_content_type && !add_header("Content-Type: multipart/form-data; boundary=" + boundary)) {
        return fail(HttpErrorKind::builder, req.url, "out of memory");
      }
      has_content_type = true;
    }

    std::uint64_t timeout = req.timeout_ms ? *req.timeout_ms : static_cast<std::uint64_t>(options_.timeout.count());
    if (timeout == 0) {
      // A zero limit has run out before anything could be sent (curl would read 0 as "no limit").
      return fail(HttpErrorKind::send, req.url, "operation timed out");
    }

    Transfer t;
    CurlOptions opt(h_);
    char errbuf[CURL_ERROR_SIZE] = {0};
    opt.set(CURLOPT_ERRORBUFFER, errbuf);
    opt.set(CURLOPT_URL, req.url.c_str());
    opt.set(CURLOPT_NOSIGNAL, 1L);
    opt.set(CURLOPT_PROTOCOLS_STR, "http,https");
    opt.set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    opt.set(CURLOPT_FOLLOWLOCATION, 1L);
    opt.set(CURLOPT_MAXREDIRS, kMaxRedirects);
    opt.set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    opt.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    opt.set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::min<std::uint64_t>(timeout, LONG_MAX)));
    ProxyChoice proxy = proxy_from_env(req.url);
    // Set even when empty, so that curl reads no proxy variable of its own.
    opt.set(CURLOPT_PROXY, proxy.proxy.c_str());
    if (!proxy.no_proxy.empty()) opt.set(CURLOPT_NOPROXY, proxy.no_proxy.c_str());
    opt.set(CURLOPT_HEADERFUNCTION, on_header);
    opt.set(CURLOPT_HEADERDATA, &t);
    opt.set(CURLOPT_WRITEFUNCTION, on_body);
    opt.set(CURLOPT_WRITEDATA, &t);

    const std::string& m = req.method;
    if (body) {
      if (m == "POST") {
        opt.set(CURLOPT_POST, 1L);
      } else {
        opt.set(CURLOPT_CUSTOMREQUEST, m.c_str());
      }
      opt.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      opt.set(CURLOPT_POSTFIELDS, body->data());
    } else if (m == "GET") {
      opt.set(CURLOPT_HTTPGET, 1L);
    } else if (m == "POST" || m == "PUT") {
      // An empty body, sent with a zero length.
      if (m == "POST") {
        opt.set(CURLOPT_POST, 1L);
      } else {
        opt.set(CURLOPT_CUSTOMREQUEST, m.c_str());
      }
      opt.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      opt.set(CURLOPT_POSTFIELDS, "");
    } else {
      opt.set(CURLOPT_CUSTOMREQUEST, m.c_str());
    }
    if (body || m == "POST" || m == "PUT") {
      // No media type of curl's own, and no wait for "100 Continue" before a large body.
      if (!has_content_type && !add_header("Content-Type:")) return fail(HttpErrorKind::builder, req.url, "out of memory");
      if (!add_header("Expect:")) return fail(HttpErrorKind::builder, req.url, "out of memory");
    }
    opt.set(CURLOPT_HTTPHEADER, headers.get());
    if (opt.result() != CURLE_OK) return fail(HttpErrorKind::builder, req.url, curl_easy_strerror(opt.result()));

    CURLcode rc = curl_easy_perform(h_);

    char* effective = nullptr;
    const bool known = curl_easy_getinfo(h_, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective && *effective;
    std::string url = known ? effective : req.url;
    std::string cause = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));

    HttpResponse out{t.final_status, std::move(t.final_headers), std::move(t.body)};
    if (rc == CURLE_OK) return out;
    // A status means the head arrived: what failed is the body.
    if (out.status != 0) return HttpError{HttpErrorKind::body, std::move(url), std::move(cause), std::move(out)};
    switch (rc) {
      case CURLE_URL_MALFORMAT:
        return fail(HttpErrorKind::builder, {}, cause);
      case CURLE_TOO_MANY_REDIRECTS:
        return fail(HttpErrorKind::redirect, url, cause);
      case CURLE_UNSUPPORTED_PROTOCOL:
        return fail(t.redirect_pending ? HttpErrorKind::redirect : HttpErrorKind::builder, url, cause);
      case CURLE_OUT_OF_MEMORY:
      case CURLE_BAD_FUNCTION_ARGUMENT:
        return fail(HttpErrorKind::builder, url, cause);
      default:
        return fail(HttpErrorKind::send, url, cause);
    }
  }

 private:
  CURL* h_;
  HttpClientOptions options_;
};

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

std::string_view to_string(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::builder:
      return "builder error";
    case HttpErrorKind::send:
      return "error sending request";
    case HttpErrorKind::redirect:
      return "error following redirect";
    case HttpErrorKind::body:
      return "error reading response body";
  }
  return "error";
}

std::string HttpError::text() const {
  std::string text(to_string(kind));
  if (!url.empty()) {
    text += " for url (";
    text += url;
    text += ")";
  }
  if (!cause.empty()) {
    text += ": ";
    text += cause;
  }
  return text;
}

base::Result<std::unique_ptr<HttpClient>> make_http_client(const HttpClientOptions& options) {
  global_init();
  CURL* h = curl_easy_init();
  if (!h) return base::Error{HttpError{HttpErrorKind::builder, {}, "the HTTP library could not be started", {}}.text()};
  return std::unique_ptr<HttpClient>(std::make_unique<CurlClient>(h, options));
}

ProxyChoice proxy_from_env(std::string_view url, const EnvLookup& env) {
  auto first = [&](std::initializer_list<const char*> names) -> std::string {
    for (const char* n : names) {
      if (auto v = env(n); v && !v->empty()) return *v;
    }
    return {};
  };
  std::string scheme;
  if (auto p = url.find("://"); p != std::string_view::npos) {
    for (char c : url.substr(0, p)) scheme += ascii_lower(c);
  }
  ProxyChoice choice;
  if (scheme == "https") {
    choice.proxy = first({"https_proxy", "HTTPS_PROXY"});
  } else if (scheme == "http") {
    choice.proxy = first({"http_proxy", "HTTP_PROXY"});
  }
  if (choice.proxy.empty()) choice.proxy = first({"all_proxy", "ALL_PROXY"});
  choice.no_proxy = first({"no_proxy", "NO_PROXY"});
  return choice;
}

ProxyChoice proxy_from_env(std::string_view url) {
  return proxy_from_env(url, [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  });
}

}  // namespace platform
