#include "platform/http_client.hpp"

#include <poll.h>

#include <algorithm>
#include <asio/bind_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>

#include "platform/charset.hpp"
#include "platform/curl_library.hpp"
#include "platform/resident_memory.hpp"

namespace platform {
namespace {

constexpr long kMaxRedirects = 10;

// The library, once a client or an agent has been made: neither is made without it.
const CurlLibrary& curl() { return *curl_library(); }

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

// A multipart/form-data body sent piece by piece from where its bytes are: the texts around the
// parts' data (a part's head, the line break after it, the closing boundary) and the data in place.
struct FormBody {
  std::vector<std::string> texts;       // texts[i] comes before data[i]; the last one closes the body
  std::vector<std::string_view> data;
  std::shared_ptr<const void> owner;  // keeps `data`
  std::uint64_t size = 0;
  std::size_t piece = 0;  // the piece being sent: even ones are texts, odd ones data
  std::size_t offset = 0;  // bytes of it sent

  std::string_view at(std::size_t i) const { return i % 2 ? data[i / 2] : std::string_view(texts[i / 2]); }
  std::size_t pieces() const { return texts.size() + data.size(); }
};

// The body and its boundary; the boundary occurs in no part.
std::pair<FormBody, std::string> build_form(const std::vector<FormPart>& parts) {
  std::string boundary;
  for (;;) {
    boundary = random_boundary();
    bool clash = std::any_of(parts.begin(), parts.end(), [&](const FormPart& p) {
      return p.data.find(boundary) != std::string_view::npos;
    });
    if (!clash) break;
  }
  FormBody body;
  body.texts.reserve(parts.size() + 1);
  std::string text;
  for (const auto& p : parts) {
    text += "--";
    text += boundary;
    text += "\r\nContent-Disposition: form-data; name=\"";
    text += escape_disposition(p.name);
    text += '"';
    if (p.filename) {
      text += "; filename=\"";
      text += escape_disposition(*p.filename);
      text += '"';
    }
    text += "\r\n\r\n";
    body.size += text.size() + p.data.size();
    body.texts.push_back(std::move(text));
    body.data.push_back(p.data);
    text = "\r\n";
  }
  text += "--";
  text += boundary;
  text += "--\r\n";
  body.size += text.size();
  body.texts.push_back(std::move(text));
  return {std::move(body), std::move(boundary)};
}

// curl's reader of a form body.
std::size_t read_form(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<FormBody*>(user);
  const std::size_t room = size * count;
  std::size_t written = 0;
  while (written < room && body->piece < body->pieces()) {
    std::string_view piece = body->at(body->piece).substr(body->offset);
    const std::size_t n = std::min(piece.size(), room - written);
    if (n > 0) std::memcpy(buffer + written, piece.data(), n);  // an empty part may have no bytes at all
    written += n;
    body->offset += n;
    if (body->offset == body->at(body->piece).size()) {
      ++body->piece;
      body->offset = 0;
    }
  }
  return written;
}

// Moves the reader to `to` bytes from the start, for a body that is sent again (a redirect that keeps it).
int seek_form(void* user, curl_off_t to, int origin) {
  auto* body = static_cast<FormBody*>(user);
  if (origin != SEEK_SET || to < 0 || static_cast<std::uint64_t>(to) > body->size) return CURL_SEEKFUNC_FAIL;
  auto left = static_cast<std::uint64_t>(to);
  body->piece = 0;
  while (body->piece < body->pieces() && left >= body->at(body->piece).size()) {
    left -= body->at(body->piece).size();
    ++body->piece;
  }
  body->offset = static_cast<std::size_t>(left);
  return CURL_SEEKFUNC_OK;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl().slist_free_all(l); }
};

std::optional<std::uint64_t> parse_length(std::string_view v) {
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// One request's transfer: what curl reads from (the body, the header list) and what its callbacks
// collect. It follows the header blocks: every status line opens a block (redirects, 1xx, the final
// answer); the head has arrived once a block that curl will not follow is complete.
struct Transfer {
  std::string url;
  std::string method;
  std::optional<std::string> body;  // the raw body that is sent
  std::optional<FormBody> form;     // or the multipart one
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  std::uint64_t timeout_ms = 0;
  std::uint64_t max_body = UINT64_MAX;
  char errbuf[CURL_ERROR_SIZE] = {0};

  std::string received;
  ResidentAhead received_ahead;
  bool oversize = false;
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
    t->received.clear();  // whatever came before belonged to a redirect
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
      // A declared length past the bound ends the transfer before any of the body is read.
      for (const auto& [name, value] : t->final_headers) {
        if (!iequals(name, "content-length")) continue;
        std::optional<std::uint64_t> declared = parse_length(value);
        if (declared && *declared > t->max_body) {
          t->oversize = true;
          return 0;
        }
        // With room for the envelopes the answer is wrapped in on its way, in place.
        if (declared && t->max_body != UINT64_MAX) {
          t->received.reserve(static_cast<std::size_t>(*declared) + kEnvelopeRoom);
        }
      }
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
  const std::size_t n = size * count;
  std::string& got = t->received;
  if (n > t->max_body - got.size()) {
    t->oversize = true;
    return 0;
  }
  if (t->max_body != UINT64_MAX && got.size() + n > got.capacity()) {
    // Grown by doubling, but never past the bound: what is held stays within it. (A string's own
    // reserve would round a growth of less than double up to double, past the bound.)
    const std::uint64_t want = std::max<std::uint64_t>(got.size() + n, 2 * std::uint64_t{got.capacity()});
    std::string bigger;
    bigger.reserve(static_cast<std::size_t>(std::min(want, t->max_body)));
    t->received_ahead.before_write(bigger.data(), 0, got.size(), bigger.capacity());
    bigger.append(got);
    got.swap(bigger);
  }
  t->received_ahead.before_write(got.data(), got.size(), n, got.capacity());
  got.append(data, n);
  return n;
}

// Sets a transfer's options in turn; the first one curl refuses is kept and ends the setting.
class CurlOptions {
 public:
  explicit CurlOptions(CURL* handle) : h_(handle) {}
  template <class V>
  void set(CURLoption option, V value) {
    if (rc_ == CURLE_OK) rc_ = curl().easy_setopt(h_, option, value);
  }
  CURLcode result() const { return rc_; }

 private:
  CURL* h_;
  CURLcode rc_ = CURLE_OK;
};

HttpError failure(HttpErrorKind kind, std::string url, std::string cause) {
  return HttpError{kind, std::move(url), std::move(cause), std::nullopt};
}

// The transfer for a request: its header list and body built, its form parts read; nothing is kept
// of the request. An error when the request cannot be sent.
base::Result<std::unique_ptr<Transfer>, HttpError> make_transfer(const HttpRequest& req, std::chrono::milliseconds limit) {
  auto t = std::make_unique<Transfer>();
  t->url = req.url;
  t->method = req.method;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl().slist_append(t->headers.get(), line.c_str());
    if (next) {
      (void)t->headers.release();
      t->headers.reset(next);
    }
    return next != nullptr;
  };
  // curl reads the address as a C string: a NUL byte would end it early.
  if (req.url.find('\0') != std::string::npos) return failure(HttpErrorKind::builder, req.url, {});
  bool has_content_type = false;
  for (const auto& [name, value] : req.headers) {
    if (!header_name_ok(name) || !header_value_ok(value)) return failure(HttpErrorKind::builder, req.url, {});
    if (iequals(name, "content-type")) has_content_type = true;
    // "Name;" is curl's way to send a header with an empty value.
    if (!add_header(value.empty() ? name + ";" : name + ": " + value)) {
      return failure(HttpErrorKind::builder, req.url, "out of memory");
    }
  }
  t->body = req.body;
  if (req.form) {
    auto [form, boundary] = build_form(*req.form);
    form.owner = req.form_owner;
    t->form = std::move(form);
    if (!has_content_type && !add_header("Content-Type: multipart/form-data; boundary=" + boundary)) {
      return failure(HttpErrorKind::builder, req.url, "out of memory");
    }
    has_content_type = true;
  }
  const std::string& m = req.method;
  if (t->body || t->form || m == "POST" || m == "PUT") {
    // No media type of curl's own, and no wait for "100 Continue" before a large body.
    if (!has_content_type && !add_header("Content-Type:")) return failure(HttpErrorKind::builder, req.url, "out of memory");
    if (!add_header("Expect:")) return failure(HttpErrorKind::builder, req.url, "out of memory");
  }
  t->timeout_ms = req.timeout_ms ? *req.timeout_ms : static_cast<std::uint64_t>(limit.count());
  if (t->timeout_ms == 0) {
    // A zero limit has run out before anything could be sent (curl would read 0 as "no limit").
    return failure(HttpErrorKind::send, req.url, "operation timed out");
  }
  if (req.max_body_bytes) t->max_body = *req.max_body_bytes;
  return t;
}

// Sets the transfer's options on a fresh easy handle.
std::optional<HttpError> set_options(CURL* h, Transfer& t) {
  CurlOptions opt(h);
  opt.set(CURLOPT_ERRORBUFFER, t.errbuf);
  opt.set(CURLOPT_URL, t.url.c_str());
  opt.set(CURLOPT_NOSIGNAL, 1L);
  opt.set(CURLOPT_PROTOCOLS_STR, "http,https");
  opt.set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  opt.set(CURLOPT_FOLLOWLOCATION, 1L);
  opt.set(CURLOPT_MAXREDIRS, kMaxRedirects);
  opt.set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  opt.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  opt.set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::min<std::uint64_t>(t.timeout_ms, LONG_MAX)));
  // No connection is reused, nor kept for another request.
  opt.set(CURLOPT_FRESH_CONNECT, 1L);
  opt.set(CURLOPT_FORBID_REUSE, 1L);
  ProxyChoice proxy = proxy_from_env(t.url);
  // Set even when empty, so that curl reads no proxy variable of its own (curl copies the text).
  opt.set(CURLOPT_PROXY, proxy.proxy.c_str());
  if (!proxy.no_proxy.empty()) opt.set(CURLOPT_NOPROXY, proxy.no_proxy.c_str());
  opt.set(CURLOPT_HEADERFUNCTION, on_header);
  opt.set(CURLOPT_HEADERDATA, &t);
  opt.set(CURLOPT_WRITEFUNCTION, on_body);
  opt.set(CURLOPT_WRITEDATA, &t);

  const std::string& m = t.method;
  if (t.form) {
    opt.set(CURLOPT_POST, 1L);
    if (m != "POST") opt.set(CURLOPT_CUSTOMREQUEST, m.c_str());
    opt.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.form->size));
    opt.set(CURLOPT_READFUNCTION, read_form);
    opt.set(CURLOPT_READDATA, &*t.form);
    opt.set(CURLOPT_SEEKFUNCTION, seek_form);
    opt.set(CURLOPT_SEEKDATA, &*t.form);
  } else if (t.body) {
    if (m == "POST") {
      opt.set(CURLOPT_POST, 1L);
    } else {
      opt.set(CURLOPT_CUSTOMREQUEST, m.c_str());
    }
    opt.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body->size()));
    opt.set(CURLOPT_POSTFIELDS, t.body->data());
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
  opt.set(CURLOPT_HTTPHEADER, t.headers.get());
  if (opt.result() != CURLE_OK) return failure(HttpErrorKind::builder, t.url, curl().easy_strerror(opt.result()));
  return std::nullopt;
}

// What an ended transfer answers.
base::Result<HttpResponse, HttpError> outcome(CURL* h, CURLcode rc, Transfer& t) {
  char* effective = nullptr;
  const bool known = curl().easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective && *effective;
  std::string url = known ? effective : t.url;
  std::string cause = t.errbuf[0] ? std::string(t.errbuf) : std::string(curl().easy_strerror(rc));

  if (t.oversize) {
    t.received = std::string();  // what was held of it goes at once
    return HttpError{HttpErrorKind::oversize, std::move(url), {},
                     HttpResponse{t.final_status, std::move(t.final_headers), {}}};
  }
  HttpResponse out{t.final_status, std::move(t.final_headers), std::move(t.received)};
  if (rc == CURLE_OK) return out;
  // A status means the head arrived: what failed is the body.
  if (out.status != 0) return HttpError{HttpErrorKind::body, std::move(url), std::move(cause), std::move(out)};
  switch (rc) {
    case CURLE_URL_MALFORMAT:
      return failure(HttpErrorKind::builder, {}, cause);
    case CURLE_TOO_MANY_REDIRECTS:
      return failure(HttpErrorKind::redirect, url, cause);
    case CURLE_UNSUPPORTED_PROTOCOL:
      return failure(t.redirect_pending ? HttpErrorKind::redirect : HttpErrorKind::builder, url, cause);
    case CURLE_OUT_OF_MEMORY:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return failure(HttpErrorKind::builder, url, cause);
    default:
      return failure(HttpErrorKind::send, url, cause);
  }
}

class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(HttpClientOptions options) : options_(options) {}

  base::Result<HttpResponse, HttpError> send(const HttpRequest& req) override {
    auto made = make_transfer(req, options_.timeout);
    if (!made) return made.failure();
    Transfer& t = *made.value();
    std::unique_ptr<CURL, void (*)(CURL*)> h(curl().easy_init(), curl().easy_cleanup);
    if (!h) return failure(HttpErrorKind::builder, req.url, kNoCurlLibrary);
    if (auto refused = set_options(h.get(), t)) return *refused;
    CURLcode rc = curl().easy_perform(h.get());
    return outcome(h.get(), rc, t);
  }

 private:
  HttpClientOptions options_;
};

// The agent: one multi handle, its sockets and its timer waited on by the I/O loop. Everything that
// touches the multi handle runs on the agent's strand; answers go out on the loop beside it.
class MultiAgent final : public HttpAgent {
 public:
  MultiAgent(asio::io_context& io, CURLM* multi, HttpClientOptions options)
      : io_(io), strand_(asio::make_strand(io)), timer_(io), multi_(multi), options_(options) {
    curl().multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, on_socket);
    curl().multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl().multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, on_timer);
    curl().multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    // One request, one connection of its own.
    curl().multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
  }
  // Agents live as long as the process; one ends only once its loop has stopped.
  ~MultiAgent() override {
    for (auto& [handle, call] : calls_) {
      curl().multi_remove_handle(multi_, handle);
      curl().easy_cleanup(handle);
    }
    watches_.clear();
    curl().multi_cleanup(multi_);
  }
  MultiAgent(const MultiAgent&) = delete;
  MultiAgent& operator=(const MultiAgent&) = delete;

  void start(HttpRequest request, Done done) override {
    auto made = make_transfer(request, options_.timeout);
    if (!made) {
      // Not from inside the caller's own call.
      auto shared = std::make_shared<base::Result<HttpResponse, HttpError>>(made.failure());
      asio::post(io_, [done = std::move(done), shared]() mutable { done(std::move(*shared)); });
      return;
    }
    auto call = std::make_shared<Call>(Call{std::move(made.value()), std::move(done)});
    asio::post(strand_, [this, call] { add(call); });
  }

 private:
  struct Call {
    std::unique_ptr<Transfer> transfer;
    Done done;
  };
  // A socket curl asked to have watched; the descriptor never closes it (curl does).
  struct Watch {
    Watch(asio::io_context& io, curl_socket_t s) : fd(s), descriptor(io, s) {}
    ~Watch() { (void)descriptor.release(); }
    curl_socket_t fd;
    asio::posix::stream_descriptor descriptor;
    int what = 0;  // CURL_POLL_IN, _OUT or _INOUT
    bool reading = false, writing = false, gone = false;
  };

  // A short answer is handed on from here; a long one from beside the strand, so that reading it
  // holds up no other transfer.
  void answer(Done done, base::Result<HttpResponse, HttpError> result) {
    const std::size_t size = result ? result.value().body.size() : 0;
    if (size < kHandedOnAtOnce) {
      done(std::move(result));
      return;
    }
    auto shared = std::make_shared<base::Result<HttpResponse, HttpError>>(std::move(result));
    asio::post(io_, [done = std::move(done), shared]() mutable { done(std::move(*shared)); });
  }
  static constexpr std::size_t kHandedOnAtOnce = 64 * 1024;

  void add(const std::shared_ptr<Call>& call) {
    CURL* h = curl().easy_init();
    if (!h) {
      answer(std::move(call->done), failure(HttpErrorKind::builder, call->transfer->url, kNoCurlLibrary));
      return;
    }
    std::optional<HttpError> refused = set_options(h, *call->transfer);
    CURLMcode added = refused ? CURLM_OK : curl().multi_add_handle(multi_, h);
    if (refused || added != CURLM_OK) {
      curl().easy_cleanup(h);
      answer(std::move(call->done),
             refused ? *refused : failure(HttpErrorKind::builder, call->transfer->url, curl().multi_strerror(added)));
      return;
    }
    calls_.emplace(h, call);
    // The transfer starts now rather than a turn of the loop later, when curl asks for that.
    if (due_) act(CURL_SOCKET_TIMEOUT, 0);
  }

  // Lets curl act on a socket (or on its timer), then hands on every transfer that ended.
  void act(curl_socket_t fd, int events) {
    int running = 0;
    due_ = false;
    in_curl_ = true;
    curl().multi_socket_action(multi_, fd, events, &running);
    // What curl wants done at once is done here, a few times in a row at most, then by the timer.
    for (int again = 0; due_ && again < 8; ++again) {
      due_ = false;
      curl().multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
    }
    in_curl_ = false;
    int left = 0;
    while (CURLMsg* msg = curl().multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* h = msg->easy_handle;
      const CURLcode rc = msg->data.result;
      auto it = calls_.find(h);
      curl().multi_remove_handle(multi_, h);
      if (it != calls_.end()) {
        std::shared_ptr<Call> call = std::move(it->second);
        calls_.erase(it);
        auto result = outcome(h, rc, *call->transfer);
        curl().easy_cleanup(h);
        call->transfer.reset();
        answer(std::move(call->done), std::move(result));
      } else {
        curl().easy_cleanup(h);
      }
    }
    if (due_) arm_timer(0);
    act_on_ready();
  }

  // The sockets found ready while curl was acting: acted on now, still on the strand, rather than
  // a turn of the loop later on whichever thread takes it; a few times in a row at most, then posted.
  void act_on_ready() {
    if (ready_.empty()) return;
    std::vector<std::function<void()>> ready;
    ready.swap(ready_);
    const bool here = ready_depth_ < kReadyInARow;
    ++ready_depth_;
    for (auto& then : ready) {
      if (here) {
        then();
      } else {
        asio::post(strand_, std::move(then));
      }
    }
    --ready_depth_;
  }
  static constexpr int kReadyInARow = 8;

  static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    static_cast<MultiAgent*>(user)->watch(fd, what);
    return 0;
  }

  static int on_timer(CURLM*, long ms, void* user) {
    static_cast<MultiAgent*>(user)->set_timer(ms);
    return 0;
  }

  // Called by curl from inside its own calls, all on the strand: a time of zero is acted on as soon
  // as that call returns (add and act see to it). A wait under way that ends no later than the time
  // asked for is left to run, and waits again for the rest when it ends: curl moves its timer at
  // every stage of a transfer, and a wait cancelled each time would cost a turn of the loop.
  void set_timer(long ms) {
    due_ = ms == 0;
    if (ms <= 0) {
      wanted_.reset();
      return;
    }
    const auto at = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    wanted_ = at;
    if (!waiting_ || timer_.expiry() > at) wait_until(at);
  }

  void arm_timer(long ms) {
    const auto at = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    wanted_ = at;
    wait_until(at);
  }

  void wait_until(std::chrono::steady_clock::time_point at) {
    timer_.expires_at(at);  // a wait under way ends as cancelled
    waiting_ = true;
    timer_.async_wait(asio::bind_executor(strand_, [this](const std::error_code& ec) {
      if (ec) return;  // the wait that took its place is under way
      waiting_ = false;
      if (!wanted_) return;
      if (*wanted_ > std::chrono::steady_clock::now()) return wait_until(*wanted_);
      wanted_.reset();
      act(CURL_SOCKET_TIMEOUT, 0);
    }));
  }

  void watch(curl_socket_t fd, int what) {
    auto it = watches_.find(fd);
    if (what == CURL_POLL_REMOVE) {
      if (it != watches_.end()) {
        // Let go of it now, before curl closes it: its number may come back as another socket.
        it->second->gone = true;
        (void)it->second->descriptor.release();
        watches_.erase(it);
      }
      return;
    }
    std::shared_ptr<Watch> w;
    if (it != watches_.end()) {
      w = it->second;
    } else {
      try {
        w = std::make_shared<Watch>(io_, fd);
      } catch (const std::exception&) {
        return;  // the loop cannot watch it: the transfer runs out of time
      }
      watches_.emplace(fd, w);
    }
    w->what = what;
    arm(w);
  }

  // Waits for what curl wants of the socket. The loop reports a socket once per change of its
  // state, so one that is ready already (curl left data unread, say) is acted on at once.
  void arm(const std::shared_ptr<Watch>& w) {
    struct Way {
      int want;
      int poll_events;
      int action;
      bool Watch::*pending;
      asio::posix::descriptor_base::wait_type wait;
    };
    static constexpr Way ways[] = {
        {CURL_POLL_IN, POLLIN, CURL_CSELECT_IN, &Watch::reading, asio::posix::descriptor_base::wait_read},
        {CURL_POLL_OUT, POLLOUT, CURL_CSELECT_OUT, &Watch::writing, asio::posix::descriptor_base::wait_write},
    };
    for (const Way& way : ways) {
      if (!(w->what & way.want) || (*w).*way.pending) continue;
      (*w).*way.pending = true;
      auto then = [this, w, way](const std::error_code& ec) {
        (*w).*way.pending = false;
        if (ec || w->gone) return;
        act(w->fd, way.action);
        if (!w->gone) arm(w);
      };
      pollfd p{w->fd, static_cast<short>(way.poll_events), 0};
      if (::poll(&p, 1, 0) > 0) {
        if (in_curl_) {
          ready_.push_back([then] { then(std::error_code()); });
        } else {
          asio::post(strand_, [then] { then(std::error_code()); });
        }
      } else {
        w->descriptor.async_wait(way.wait, asio::bind_executor(strand_, then));
      }
    }
  }

  asio::io_context& io_;
  asio::strand<asio::io_context::executor_type> strand_;
  asio::steady_timer timer_;
  CURLM* multi_;
  HttpClientOptions options_;
  std::map<CURL*, std::shared_ptr<Call>> calls_;
  std::map<curl_socket_t, std::shared_ptr<Watch>> watches_;
  bool due_ = false;  // curl asked to be called at once
  std::optional<std::chrono::steady_clock::time_point> wanted_;  // when curl asked to be called
  bool waiting_ = false;  // a wait of the timer is under way
  bool in_curl_ = false;  // inside act's calls of curl, whose callbacks may find a socket ready
  std::vector<std::function<void()>> ready_;
  int ready_depth_ = 0;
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
    case HttpErrorKind::oversize:
      return "response body larger than the limit";
  }
  return "error";
}

std::string HttpError::text() const {
  std::string text(to_string(kind));
  // The address (a redirect's, as the service wrote it) and the library's words may hold any bytes.
  if (!url.empty()) {
    text += " for url (";
    text += valid_utf8(url);
    text += ")";
  }
  if (!cause.empty()) {
    text += ": ";
    text += valid_utf8(cause);
  }
  return text;
}

base::Result<std::unique_ptr<HttpClient>> make_http_client(const HttpClientOptions& options) {
  if (!curl_library()) return base::Error{HttpError{HttpErrorKind::builder, {}, kNoCurlLibrary, {}}.text()};
  return std::unique_ptr<HttpClient>(std::make_unique<CurlClient>(options));
}

base::Result<std::shared_ptr<HttpAgent>> make_http_agent(asio::io_context& io, const HttpClientOptions& options) {
  CURLM* multi = curl_library() ? curl().multi_init() : nullptr;
  if (!multi) return base::Error{HttpError{HttpErrorKind::builder, {}, kNoCurlLibrary, {}}.text()};
  return std::shared_ptr<HttpAgent>(std::make_shared<MultiAgent>(io, multi, options));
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
