#include "main/service/proxy.hpp"

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <utility>

#include "app_config.gen.hpp"
#include "main/stores/stores.hpp"
#include "framework/runtime.hpp"
#include "platform/archive_extract.hpp"
#include "platform/charset.hpp"
#include "platform/http_client.hpp"
#include "platform/http_turns.hpp"
#include "platform/read_file.hpp"
#include "platform/resident_memory.hpp"

namespace tq {
namespace {

using platform::HttpError;
using platform::HttpErrorKind;
using platform::HttpResponse;

constexpr const char* kClientFailed = "HTTP 客户端初始化失败：";
constexpr const char* kNetworkError = "网络错误：";
constexpr const char* kUploadFailed = "上传失败：";
constexpr const char* kRequestFailed = "请求失败：";
constexpr const char* kDownloadFailed = "下载失败：";

// What an answer longer than its bound reads as, after the command's own word for a failure.
std::string too_long(std::uint64_t bound, const char* what = "服务应答") {
  return what + std::string("大于 ") + platform::size_text(bound);
}

// Whether the making of the transfer engine below has been tried.
std::atomic<bool> agent_tried{false};

// The transfer engine every service call runs on, driven by the runtime's I/O loop; null when it
// could not be made (agent_failure() then says why). Never destroyed, like the runtime whose loop
// drives it: a call still under way while the process ends is answered on that loop, and the
// engine must not be taken apart under it.
base::Result<std::shared_ptr<platform::HttpAgent>>& agent_made() {
  static auto* made = new base::Result<std::shared_ptr<platform::HttpAgent>>([] {
    base::Result<std::shared_ptr<platform::HttpAgent>> agent = platform::make_http_agent(fw::shared_io_context());
    agent_tried = true;
    if (!agent) return agent;
    return base::Result<std::shared_ptr<platform::HttpAgent>>(platform::take_turns(
        std::move(agent.value()), fw::shared_io_context(), kServiceCallsInFlight, default_proxy_config().timeout));
  }());
  return *made;
}

// Making the engine loads and starts the transfer library, which takes a while: a call made before
// that has been done is run on the runtime once it has, so that no caller's thread (the main one, for
// a page's call) waits for it.
void once_the_agent_is_made(std::function<void()> call) {
  fw::shared_runtime().spawn([call = std::move(call)] {
    agent_made();
    call();
  });
}
platform::HttpAgent* service_agent() { return agent_made() ? agent_made().value().get() : nullptr; }
std::string agent_failure() { return agent_made() ? std::string() : agent_made().error(); }

// The failure form's JSON text; bytes of the message that are not UTF-8 are written as U+FFFD.
std::string envelope(std::string msg) {
  return Json{{"ok", false}, {"msg", std::move(msg)}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// What a command says when its answer could not be made from what the transfer brought.
constexpr const char* kAnswerNotMade = "无法生成应答";

using Sent = base::Result<HttpResponse, HttpError>;

// The transfer's end handed to `done` as `answer` makes it. Nothing is thrown on the I/O thread: an
// answer that could not be made is `failed` instead (the command's failure form).
template <class Resp, class Make, class Failed>
platform::HttpAgent::Done completing(std::function<void(Resp)> done, Make answer, Failed failed) {
  return [done = std::move(done), answer = std::move(answer), failed = std::move(failed)](Sent sent) {
    std::optional<Resp> resp;
    try {
      resp.emplace(answer(std::move(sent)));
    } catch (...) {
      resp.reset();
    }
    if (!resp) resp.emplace(failed());
    done(std::move(*resp));
  };
}

// The `token` of auth.json when it is text; empty in every other case, also when the data folder is
// unknown. The file is read again only when it has changed since it was last read.
std::string saved_token(const fw::TaskContext& task) {
  auto path = auth_path(task.info());
  if (!path) return {};
  static platform::ReadWhenChanged saved;
  return saved.get(*path, [&path]() -> std::string {
    auto value = read_json(*path);
    if (!value || !value->is_object()) return {};
    auto it = value->find("token");
    if (it == value->end() || !it->is_string()) return {};
    return it->get<std::string>();
  });
}

std::string token_to_send(const std::optional<std::string>& own, std::string saved) {
  if (own && !own->empty()) return *own;
  return saved;
}

// Only a path on the service itself may carry the token, and only as a whole: a NUL byte would end
// the address early, sending the request to the text before it.
bool path_stays_on_service(std::string_view path) {
  return (path.empty() || path.front() == '/') && path.find('\0') == std::string_view::npos;
}

// A request refused before sending reads like one the client could not build.
HttpError refused(const std::string& url) { return HttpError{HttpErrorKind::builder, url, {}, std::nullopt}; }

void add_bearer(platform::HttpRequest& request, const std::string& token) {
  if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
}

// Upper-cases `s` the way full Unicode case mapping does for the letters that map to ASCII.
std::string upper(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
      continue;
    }
    auto rest = s.substr(i);
    struct Fold {
      std::string_view from, to;
    };
    static constexpr Fold folds[] = {
        {"\xC4\xB1", "I"},       // dotless i
        {"\xC5\xBF", "S"},       // long s
        {"\xEF\xAC\x80", "FF"},  {"\xEF\xAC\x81", "FI"},  {"\xEF\xAC\x82", "FL"}, {"\xEF\xAC\x83", "FFI"},
        {"\xEF\xAC\x84", "FFL"}, {"\xEF\xAC\x85", "ST"},  {"\xEF\xAC\x86", "ST"},  // ligatures
    };
    bool folded = false;
    for (const auto& f : folds) {
      if (rest.substr(0, f.from.size()) == f.from) {
        out += f.to;
        i += f.from.size() - 1;
        folded = true;
        break;
      }
    }
    if (!folded) out += c;
  }
  return out;
}

}  // namespace

ProxyConfig default_proxy_config() {
  return ProxyConfig{config::kServiceBaseUrl, std::chrono::milliseconds(15000), config::kServiceMaxJsonBytes,
                     config::kServiceMaxDownloadBytes, config::kServiceMaxUploadBytes};
}

std::string upload_too_large_text(std::uint64_t bound) { return kUploadFailed + too_long(bound, "文件"); }

std::string proxy_method(std::string_view name) {
  std::string m = upper(name);
  if (m == "PUT" || m == "POST" || m == "DELETE") return m;
  return "GET";
}

void proxy_http(const fw::TaskContext& task, const HttpReq& req, HttpDone done, const ProxyConfig& config) {
  if (!agent_tried.load()) {
    return once_the_agent_is_made([task, req, done, config] { proxy_http(task, req, done, config); });
  }
  const std::string token = token_to_send(req.token, saved_token(task));
  const std::string url = config.base_url + req.path;
  platform::HttpAgent* agent = service_agent();
  if (!agent) return done({0, envelope(kClientFailed + agent_failure())});
  if (!path_stays_on_service(req.path)) return done({0, envelope(kNetworkError + refused(url).text())});

  platform::HttpRequest request;
  request.method = proxy_method(req.method);
  request.url = url;
  add_bearer(request, token);
  if (req.json) {
    request.headers.emplace_back("Content-Type", "application/json");
    std::optional<std::string> compact = to_compact_json(*req.json);
    request.body = compact ? std::move(*compact) : req.json->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  request.timeout_ms = req.timeout_ms ? req.timeout_ms : std::optional<std::uint64_t>(config.timeout.count());
  request.max_body_bytes = config.max_json_bytes;
  const std::uint64_t bound = config.max_json_bytes;
  agent->start(std::move(request),
               completing(std::move(done), [bound](Sent sent) { return http_answer(std::move(sent), bound); },
                          [] { return HttpResp{0, envelope(kNetworkError + std::string(kAnswerNotMade))}; }));
}

HttpResp http_answer(base::Result<HttpResponse, HttpError> sent, std::uint64_t bound) {
  if (!sent) {
    const HttpError& e = sent.failure();
    const std::uint16_t status = e.partial ? e.partial->status : std::uint16_t{0};
    if (e.kind == HttpErrorKind::oversize) return {status, envelope(kRequestFailed + too_long(bound))};
    return {status, envelope(kNetworkError + e.text())};
  }
  HttpResponse& resp = sent.value();
  std::optional<std::string> content_type = resp.header("Content-Type");
  // A body that is UTF-8 already, as nearly all are, is its own text: read once, not decoded first.
  std::optional<std::string> data;
  if (platform::body_reads_as_utf8(content_type)) data = checked_json_text(resp.body);
  if (!data) {
    std::string text = platform::decode_body_text(resp.body, content_type);
    resp.body = std::string();
    data = checked_json_text(text);
  }
  return {resp.status, data ? std::move(*data) : "{}"};
}

void proxy_upload(const fw::TaskContext& task, UploadReq req, HttpDone done, const ProxyConfig& config) {
  if (!agent_tried.load()) {
    auto held = std::make_shared<UploadReq>(std::move(req));
    return once_the_agent_is_made([task, held, done, config] { proxy_upload(task, std::move(*held), done, config); });
  }
  const std::string token = token_to_send(req.token, saved_token(task));
  const std::string path = req.path ? *req.path : "/api/memo/" + req.id.value_or("") + "/upload";
  const std::string url = config.base_url + path;
  platform::HttpAgent* agent = service_agent();
  if (!agent) return done({0, envelope(kClientFailed + agent_failure())});
  if (!path_stays_on_service(path)) return done({0, envelope(kUploadFailed + refused(url).text())});
  if (req.file().size() > config.max_upload_bytes) return done({0, envelope(upload_too_large_text(config.max_upload_bytes))});

  platform::HttpRequest request;
  request.method = "POST";
  request.url = url;
  // The parts are sent from where they are (the file's bytes where the page's call brought them), kept
  // by the request until it ends, a redirect that sends them again included.
  struct Parts {
    UploadReq req;
    std::string type;
  };
  const std::string filename = req.filename.value_or("file");
  std::string type = req.type.value_or("file");
  auto parts = std::make_shared<const Parts>(Parts{std::move(req), std::move(type)});
  const std::span<const std::uint8_t> file = parts->req.file();
  std::vector<platform::FormPart> form;
  form.push_back({"file", std::string_view(reinterpret_cast<const char*>(file.data()), file.size()), filename});
  form.push_back({"type", parts->type, std::nullopt});
  if (parts->req.mode) form.push_back({"mode", *parts->req.mode, std::nullopt});
  request.form = std::move(form);
  request.form_owner = std::move(parts);
  add_bearer(request, token);
  request.timeout_ms = config.timeout.count();
  request.max_body_bytes = config.max_json_bytes;
  const std::uint64_t bound = config.max_json_bytes;
  agent->start(std::move(request),
               completing(std::move(done), [bound](Sent sent) { return upload_answer(std::move(sent), bound); },
                          [] { return HttpResp{0, envelope(kUploadFailed + std::string(kAnswerNotMade))}; }));
}

HttpResp upload_answer(base::Result<HttpResponse, HttpError> sent, std::uint64_t bound) {
  if (!sent) {
    // Nothing came back: the upload failed; a body cut short after its head is a network error.
    const HttpError& e = sent.failure();
    if (!e.partial) return {0, envelope(kUploadFailed + e.text())};
    if (e.kind == HttpErrorKind::oversize) return {e.partial->status, envelope(kUploadFailed + too_long(bound))};
    return {e.partial->status, envelope(kNetworkError + e.text())};
  }
  HttpResponse& resp = sent.value();
  // The body's bytes as they are: no charset, and a byte-order mark makes it no JSON.
  std::optional<std::string> data = checked_json_text(resp.body);
  return {resp.status, data ? std::move(*data) : "{}"};
}

void proxy_download(const fw::TaskContext& task, const DownloadReq& req, std::function<void(DownloadResp)> done,
                    const ProxyConfig& config) {
  if (!agent_tried.load()) {
    return once_the_agent_is_made([task, req, done, config] { proxy_download(task, req, done, config); });
  }
  const std::string token = token_to_send(req.token, saved_token(task));
  const std::string path = "/api/memo/attachment/" + req.aid;
  const std::string url = config.base_url + path;
  DownloadResp out;
  platform::HttpAgent* agent = service_agent();
  if (!agent) {
    out.msg = kClientFailed + agent_failure();
    return done(std::move(out));
  }
  if (!path_stays_on_service(path)) {
    out.msg = refused(url).text();
    return done(std::move(out));
  }

  platform::HttpRequest request;
  request.method = "GET";
  request.url = url;
  add_bearer(request, token);
  request.timeout_ms = config.timeout.count();
  request.max_body_bytes = config.max_download_bytes;
  const std::uint64_t bound = config.max_download_bytes;
  agent->start(std::move(request),
               completing(std::move(done), [bound](Sent sent) { return download_answer(std::move(sent), bound); },
                          [] {
                            DownloadResp failed;
                            failed.msg = kDownloadFailed + std::string(kAnswerNotMade);
                            return failed;
                          }));
}

DownloadResp download_answer(base::Result<HttpResponse, HttpError> sent, std::uint64_t bound) {
  DownloadResp out;
  if (!sent && !sent.failure().partial) {
    out.msg = sent.failure().text();
    return out;
  }
  const HttpResponse& resp = sent ? sent.value() : *sent.failure().partial;
  out.ok = resp.status >= 200 && resp.status <= 299;
  std::optional<std::string> content_type = resp.header("Content-Type");
  if (!content_type) {
    out.mime = "application/octet-stream";
  } else {
    bool plain = std::all_of(content_type->begin(), content_type->end(), [](char c) {
      auto b = static_cast<unsigned char>(c);
      return b == '\t' || (b >= 0x20 && b <= 0x7E);
    });
    out.mime = plain ? *content_type : "application/octet-stream";
  }
  if (!sent) {
    // A body cut short, or longer than the bound, is not the attachment.
    out.ok = false;
    out.msg = sent.failure().kind == HttpErrorKind::oversize ? kDownloadFailed + too_long(bound, "附件") : sent.failure().text();
    return out;
  }
  out.buf = platform::resident_copy(resp.body.data(), resp.body.size());
  return out;
}

namespace {

// Starts a call and waits for what it answers.
template <class Resp, class Req, class Start>
Resp waited(const fw::TaskContext& task, const Req& req, const ProxyConfig& config, Start start) {
  auto answer = std::make_shared<std::promise<Resp>>();
  std::future<Resp> future = answer->get_future();
  start(task, req, [answer](Resp resp) { answer->set_value(std::move(resp)); }, config);
  return future.get();
}

}  // namespace

HttpResp proxy_http(const fw::TaskContext& task, const HttpReq& req, const ProxyConfig& config) {
  return waited<HttpResp>(task, req, config, [](auto&&... a) { proxy_http(a...); });
}

HttpResp proxy_upload(const fw::TaskContext& task, const UploadReq& req, const ProxyConfig& config) {
  return waited<HttpResp>(task, req, config, [](auto&&... a) { proxy_upload(a...); });
}

DownloadResp proxy_download(const fw::TaskContext& task, const DownloadReq& req, const ProxyConfig& config) {
  return waited<DownloadResp>(task, req, config, [](auto&&... a) { proxy_download(a...); });
}

}  // namespace tq
