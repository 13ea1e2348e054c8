// The service proxy commands against the local stand-in service: what goes out on the wire (token,
// method, body, form parts, path) and what comes back to the page (status, decoded data, bytes).
#include "main/service/proxy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_config.gen.hpp"
#include "framework/byte_channel.hpp"
#include "platform/sealed_memory.hpp"
#include "fake_app.hpp"
#include "http_resp.hpp"
#include "main/commands/dispatch.hpp"
#include "main/records/records.hpp"
#include "standin.hpp"

namespace tq {
namespace {

using nlohmann::json;
using testing::data_of;
using testing::FakeApp;
using testing::StandIn;
using testing::TempHome;
using Clock = std::chrono::steady_clock;

std::string base64_of(const std::string& bytes) {
  static constexpr char tab[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += tab[(v >> k) & 63];
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += tab[(v >> 18) & 63];
    out += tab[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? tab[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string all_bytes() {
  std::string s;
  for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
  return s;
}

// A request as the page's JSON text carries it (whole numbers read back as unsigned).
json as_sent(const json& req) { return json::parse(req.dump()); }

json dispatched(fw::App& app, const std::string& cmd, json args);

class ProxyStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    TQ_REQUIRE_STANDIN(svc);
    svc_ = svc;
    config_.base_url = svc_->url();
  }

  HttpResp http(const json& req) {
    auto r = parse_http_req(as_sent(req));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? proxy_http(task_, r.value(), config_) : HttpResp{};
  }
  HttpResp upload(const json& req) {
    auto r = parse_upload_req(as_sent(req));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? proxy_upload(task_, r.value(), config_) : HttpResp{};
  }
  DownloadResp download(const json& req) {
    auto r = parse_download_req(as_sent(req));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? proxy_download(task_, r.value(), config_) : DownloadResp{};
  }

  // The `http` row of the command table, on this fixture's service.
  Command http_row() {
    return Command{"http", [this](TaskCall& c, Finish finish) {
                     HttpReq r = c.record("req", parse_http_req);
                     proxy_http(
                         c.task(), r, [finish](HttpResp resp) { finish(Answer::json_text(serialize_http_resp(resp))); },
                         config_);
                   }};
  }

  json requests() const { return svc_->requests(); }
  // The one request that reached the service.
  json only_request() const {
    json all = requests();
    EXPECT_EQ(all.size(), 1u) << all.dump();
    return all.empty() ? json::object() : all.back();
  }

  TempHome home_;
  FakeApp app_;
  fw::TaskContext task_{app_};
  const StandIn* svc_ = nullptr;
  ProxyConfig config_;
};

// ---------------------------------------------------------------------------------------------
// Shared rules

TEST_F(ProxyStandIn, TokenPrecedenceIsTheSameForAllThreeCommands) {
  struct Case {
    const char* what;
    std::optional<std::string> auth_file;  // auth.json's bytes, or no file
    json own;                              // the request's token member (null: absent)
    std::optional<std::string> sent;       // the bearer token that arrives, or no header
  };
  const Case cases[] = {
      {"own token wins over the saved one", R"({"token":"SAVED"})", "OWN", "OWN"},
      {"empty own token falls back", R"({"token":"SAVED","user":{}})", "", "SAVED"},
      {"absent own token falls back", R"({"token":"SAVED"})", nullptr, "SAVED"},
      {"own token taken as sent, blanks kept", R"({"token":"SAVED"})", " a b", " a b"},
      {"saved token that is a number", R"({"token":5})", "", std::nullopt},
      {"saved file behind a byte-order mark", "\xEF\xBB\xBF{\"token\":\"SAVED\"}", "", std::nullopt},
      {"saved file that is not JSON", "token=SAVED", "", std::nullopt},
      {"saved file that is an array", R"(["SAVED"])", "", std::nullopt},
      {"saved token empty", R"({"token":""})", "", std::nullopt},
      {"no saved file", std::nullopt, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(home_.data_dir() / "auth.json");
    if (c.auth_file) home_.write_store("auth.json", *c.auth_file);
    svc_->control("DELETE", "requests");
    json h = {{"method", "GET"}, {"path", "/api/memo/list"}};
    json u = {{"buf", json::array({1})}, {"id", "2"}};
    json d = {{"aid", "1"}};
    if (!c.own.is_null()) h["token"] = u["token"] = d["token"] = c.own;
    http(h);
    upload(u);
    download(d);
    json seen = requests();
    ASSERT_EQ(seen.size(), 3u) << c.what;
    for (const auto& r : seen) {
      if (c.sent) {
        EXPECT_EQ(r["headers"].value("authorization", "<none>"), "Bearer " + *c.sent) << c.what << " " << r["path"];
      } else {
        EXPECT_FALSE(r["headers"].contains("authorization")) << c.what << " " << r["path"];
      }
    }
  }
}

TEST_F(ProxyStandIn, TheSavedTokenIsReadAgainOnEveryCall) {
  home_.write_store("auth.json", R"({"token":"FIRST"})");
  http({{"method", "GET"}, {"path", "/a"}});
  home_.write_store("auth.json", R"({"token":"SECOND"})");
  http({{"method", "GET"}, {"path", "/b"}});
  json seen = requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["headers"]["authorization"], "Bearer FIRST");
  EXPECT_EQ(seen[1]["headers"]["authorization"], "Bearer SECOND");
}

TEST_F(ProxyStandIn, RequestsThatWouldLeaveTheServiceOrSplitAHeaderSendNothing) {
  // With the service's address as the base, these paths would reach another host and port: the
  // stand-in's own, so a request that got out would show in its log.
  const std::string port = std::to_string(svc_->port());
  config_.base_url = "http://127.0.0.1:1";
  const std::string leaving[] = {"@127.0.0.1:" + port + "/api/memo/list", ":" + port + "/api/memo/list"};
  for (const auto& path : leaving) {
    HttpResp h = http({{"method", "GET"}, {"path", path}, {"token", "SECRET"}});
    EXPECT_EQ(h.status, 0) << path;
    EXPECT_EQ(data_of(h), (json{{"ok", false}, {"msg", "网络错误：builder error for url (http://127.0.0.1:1" + path + ")"}}));
    HttpResp u = upload({{"buf", json::array()}, {"path", path}, {"token", "SECRET"}});
    EXPECT_EQ(u.status, 0) << path;
    EXPECT_EQ(data_of(u)["msg"], "上传失败：builder error for url (http://127.0.0.1:1" + path + ")");
  }
  EXPECT_TRUE(requests().empty()) << requests().dump();

  config_.base_url = svc_->url();
  const std::string tokens[] = {"abc\r\nX-Injected: 1", "abc\nX-Injected: 1", "abc\r", std::string("ab\0c", 4)};
  for (const auto& token : tokens) {
    HttpResp h = http({{"method", "GET"}, {"path", "/api/memo/list"}, {"token", token}});
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(data_of(h)["ok"], false);
    EXPECT_EQ(data_of(h)["msg"].get<std::string>().rfind("网络错误：builder error", 0), 0u) << data_of(h).dump();
    HttpResp u = upload({{"buf", json::array()}, {"id", "2"}, {"token", token}});
    EXPECT_EQ(u.status, 0);
    EXPECT_EQ(data_of(u)["msg"].get<std::string>().rfind("上传失败：builder error", 0), 0u) << data_of(u).dump();
    DownloadResp d = download({{"aid", "1"}, {"token", token}});
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.msg.rfind("builder error", 0), 0u) << d.msg;
  }
  EXPECT_TRUE(requests().empty()) << requests().dump();

  // A NUL byte would cut the address short: the text before it is a real path of the service.
  const std::string nul_path = std::string("/api/memo/list\0/x", 17);
  HttpResp nul_http = http({{"method", "GET"}, {"path", nul_path}});
  EXPECT_EQ(nul_http.status, 0);
  EXPECT_EQ(data_of(nul_http), (json{{"ok", false}, {"msg", "网络错误：builder error for url (" + svc_->url() + nul_path + ")"}}));
  HttpResp nul_upload = upload({{"buf", json::array({1})}, {"path", nul_path}});
  EXPECT_EQ(nul_upload.status, 0);
  EXPECT_EQ(data_of(nul_upload)["msg"], "上传失败：builder error for url (" + svc_->url() + nul_path + ")");
  HttpResp nul_id = upload({{"buf", json::array({1})}, {"id", std::string("2\0", 2)}});
  EXPECT_EQ(nul_id.status, 0);
  EXPECT_EQ(data_of(nul_id)["msg"].get<std::string>().rfind("上传失败：builder error", 0), 0u) << data_of(nul_id).dump();
  DownloadResp nul_aid = download({{"aid", std::string("1\0", 2)}});
  EXPECT_FALSE(nul_aid.ok);
  EXPECT_EQ(nul_aid.mime, "");
  EXPECT_EQ(nul_aid.msg, "builder error for url (" + svc_->url() + "/api/memo/attachment/1" + std::string(1, '\0') + ")");
  EXPECT_TRUE(requests().empty()) << requests().dump();

  // The empty path is the service's origin itself.
  EXPECT_EQ(http({{"method", "GET"}, {"path", ""}}).status, 404);
  EXPECT_EQ(only_request()["path"], "/");
}

TEST_F(ProxyStandIn, ARefusedPortNamesTheUrlInEachCommandsForm) {
  config_.base_url = "http://127.0.0.1:1";
  HttpResp h = http({{"method", "GET"}, {"path", "/api/memo/list"}});
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(data_of(h)["ok"], false);
  EXPECT_EQ(data_of(h)["msg"].get<std::string>().rfind(
                "网络错误：error sending request for url (http://127.0.0.1:1/api/memo/list)", 0),
            0u)
      << data_of(h).dump();
  HttpResp u = upload({{"buf", json::array({1})}, {"id", "7"}});
  EXPECT_EQ(u.status, 0);
  EXPECT_EQ(data_of(u)["msg"].get<std::string>().rfind(
                "上传失败：error sending request for url (http://127.0.0.1:1/api/memo/7/upload)", 0),
            0u)
      << data_of(u).dump();
  DownloadResp d = download({{"aid", "9"}});
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.mime, "");
  EXPECT_TRUE(d.buf.empty());
  EXPECT_EQ(d.msg.rfind("error sending request for url (http://127.0.0.1:1/api/memo/attachment/9)", 0), 0u) << d.msg;
}

// A redirect to an address whose bytes are not UTF-8 (or that the client refuses): each command
// answers its failure form as JSON, and the next call is served. The rows go to stdout, the figure
// of the odd addresses.
TEST_F(ProxyStandIn, ARedirectToAnOddAddressIsAnsweredInEachCommandsFormAndTheHostLives) {
  struct Location {
    const char* what;
    std::string bytes;
    std::string shown;  // what the answer's text shows of it, the U+FFFD in place of the odd bytes
  };
  const std::string long_tail(20000, '\xFF');
  const Location locations[] = {
      {"user part not UTF-8", "http://\xFF:\xFE@127.0.0.1:1/", "\xEF\xBF\xBD:\xEF\xBF\xBD@127.0.0.1:1/"},
      {"path not UTF-8", "http://127.0.0.1:1/a\xC0\xAF\xED\xA0\x80z", ""},
      {"overlong user part", "http://" + long_tail + "@127.0.0.1:1/", ""},
      {"overlong path", "http://127.0.0.1:1/" + long_tail, ""},
      {"control bytes in the user part", "http://\x01\x7F:\x1B@127.0.0.1:1/", ""},
      {"control bytes in the path", "http://127.0.0.1:1/\x08\x7F", ""},
  };
  struct Call {
    const char* name;
    const char* path;  // where the stand-in answers with the redirect
  };
  const Call commands[] = {{"http", "/api/memo/list"}, {"upload", "/api/memo/7/upload"}, {"download", "/api/memo/attachment/9"}};
  std::ostringstream figure;
  for (int kind : {301, 302, 303, 307, 308}) {
    for (const Location& where : locations) {
      for (const Call& command : commands) {
        svc_->reset();
        svc_->fault({{"path", command.path}, {"status", kind}, {"header_bytes", {{"Location", base64_of(where.bytes)}}}});
        const std::string what = std::to_string(kind) + " " + where.what + " " + command.name;
        std::string text;
        if (std::string_view(command.name) == "download") {
          text = serialize_download_resp(download({{"aid", "9"}}), fw::bytes_placeholder(0));
        } else if (std::string_view(command.name) == "upload") {
          text = serialize_http_resp(upload({{"buf", json::array({1, 2})}, {"id", "7"}}));
        } else {
          text = serialize_http_resp(http({{"method", "GET"}, {"path", "/api/memo/list"}}));
        }
        // Read strictly, as the page's JSON.parse would.
        json page = json::parse(text, nullptr, false);
        ASSERT_FALSE(page.is_discarded()) << what;
        const bool download = std::string_view(command.name) == "download";
        const json& form = download ? page : page["data"];
        EXPECT_EQ(form["ok"], false) << what << " " << page.dump();
        const std::string msg = form.value("msg", "");
        // `download` answers the client's own words alone.
        const std::string word = download ? "" : std::string_view(command.name) == "upload" ? "上传失败：" : "网络错误：";
        EXPECT_FALSE(msg.empty()) << what;
        EXPECT_EQ(msg.rfind(word, 0), 0u) << what << " " << msg;
        if (!where.shown.empty()) {
          EXPECT_NE(msg.find(where.shown), std::string::npos) << what << " " << msg;
        }
        // The host lives: its next call is served as before.
        EXPECT_NE(http({{"method", "GET"}, {"path", "/api/memo/list"}}).status, 0) << what;
        figure << what << " -> " << (download ? "" : "status " + std::to_string(page["status"].get<int>()) + ", ")
               << msg.substr(0, 120) << (msg.size() > 120 ? "…" : "") << "; host alive\n";
      }
    }
  }
  std::cout << figure.str();
}

// ---------------------------------------------------------------------------------------------
// http

TEST_F(ProxyStandIn, MethodMapping) {
  const std::pair<std::string, std::string> cases[] = {
      {"GET", "GET"},     {"post", "POST"},  {"Delete", "DELETE"}, {"put", "PUT"},   {"PUT", "PUT"},
      {"patch", "GET"},   {"HEAD", "GET"},   {"", "GET"},          {" PUT ", "GET"}, {"options", "GET"},
      {"po\xC5\xBFt", "POST"},  // long s upper-cases to S
  };
  for (const auto& [given, sent] : cases) {
    svc_->control("DELETE", "requests");
    http({{"method", given}, {"path", "/api/memo/list"}});
    EXPECT_EQ(only_request()["method"], sent) << "method " << given;
  }
}

TEST_F(ProxyStandIn, JsonBodyOnlyWhenPresent) {
  struct Case {
    json req_json;  // the `json` member; "absent" marks a request without it
    std::optional<std::string> body;
  };
  const Case cases[] = {
      {"absent", std::nullopt},
      {nullptr, std::nullopt},
      {json::object(), "{}"},
      {false, "false"},
      {json::array(), "[]"},
      {5, "5"},
      {json{{"b", 1}, {"a", "中文"}}, R"({"a":"中文","b":1})"},
  };
  for (const auto& c : cases) {
    svc_->control("DELETE", "requests");
    json req = {{"method", "POST"}, {"path", "/api/memo"}};
    if (c.req_json != "absent") req["json"] = c.req_json;
    http(req);
    json r = only_request();
    if (c.body) {
      EXPECT_EQ(r["headers"].value("content-type", "<none>"), "application/json") << c.req_json;
      EXPECT_EQ(r["body_text"], *c.body);
    } else {
      EXPECT_FALSE(r["headers"].contains("content-type")) << c.req_json << r.dump();
      EXPECT_EQ(r["body_size"], 0) << c.req_json;
    }
  }
}

TEST_F(ProxyStandIn, AnswersBecomeStatusAndDecodedData) {
  struct Case {
    const char* what;
    json fault;  // applied to the next GET /api/wx/scan_login/create-free path below
    int status;
    json data;
  };
  const Case cases[] = {
      {"500 with an HTML page", {{"status", 500}, {"html", true}}, 500, json::object()},
      {"204 without a body", {{"status", 204}}, 204, json::object()},
      {"401 with a JSON body", {{"status", 401}, {"body", {{"ok", false}, {"msg", "未登录"}}}}, 401,
       {{"ok", false}, {"msg", "未登录"}}},
      {"JSON null", {{"body", "null"}}, 200, nullptr},
      {"empty body", {{"body", ""}}, 200, json::object()},
      {"plain text", {{"body", "hello"}}, 200, json::object()},
      {"text after the value", {{"body", "{\"a\":1} x"}}, 200, json::object()},
      {"white space around the value", {{"body", " \n{\"a\":1}\n "}}, 200, {{"a", 1}}},
      {"a UTF-8 byte-order mark", {{"body_base64", base64_of("\xEF\xBB\xBF{\"a\":1}")}}, 200, {{"a", 1}}},
      {"GBK labelled gbk", {{"body", {{"msg", "中文"}}}, {"charset", "gbk"}}, 200, {{"msg", "中文"}}},
      {"GB18030 labelled gb18030", {{"body", {{"msg", "😀"}}}, {"charset", "gb18030"}}, 200, {{"msg", "😀"}}},
      {"Big5 labelled big5", {{"body", {{"msg", "繁體"}}}, {"charset", "big5"}}, 200, {{"msg", "繁體"}}},
      {"UTF-16LE with its mark and no label",
       {{"body", {{"msg", "中文"}}}, {"charset", "utf-16le"}, {"bom", true}, {"label", nullptr}}, 200,
       {{"msg", "中文"}}},
      {"UTF-16BE with its mark under a wrong label",
       {{"body", {{"msg", "中文"}}}, {"charset", "utf-16be"}, {"bom", true}, {"label", "gbk"}}, 200,
       {{"msg", "中文"}}},
      {"GBK without a label is read as UTF-8",
       {{"body", {{"msg", "中"}}}, {"charset", "gbk"}, {"label", nullptr}}, 200, {{"msg", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},
      {"an unknown label is read as UTF-8", {{"body", {{"msg", "中文"}}}, {"charset", "utf8"}, {"label", "x-none"}},
       200, {{"msg", "中文"}}},
      {"a lone surrogate escape, as a list's record may hold", {{"body", R"({"list":[{"title":"a\ud83d"}]})"}}, 200,
       {{"list", json::array({{{"title", "a\xEF\xBF\xBD"}}})}}},
      {"a number too large for a double", {{"body", R"({"list":[{"n":1e400,"t":"x"}]})"}}, 200,
       {{"list", json::array({{{"n", nullptr}, {"t", "x"}}})}}},
      {"nested too deeply", {{"body", std::string(200, '[') + std::string(200, ']')}}, 200, json::object()},
      {"redirect followed", {{"status", 302}, {"headers", {{"Location", "/__control/health"}}}}, 200, {{"ok", true}}},
  };
  for (const auto& c : cases) {
    json fault = c.fault;
    fault["path"] = "/api/test/answer";
    svc_->fault(fault);
    HttpResp r = http({{"method", "GET"}, {"path", "/api/test/answer"}});
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(data_of(r), c.data) << c.what << ": " << data_of(r).dump();
  }

  // An answer that needs no mending reaches the page as the service wrote it, read once.
  const std::string as_written = R"( {"list":[{"t":"中文","id":2}, {"t":"\u00e9","id":1.50}],"ok":true} )";
  svc_->fault({{"path", "/api/test/answer"}, {"body", as_written}});
  EXPECT_EQ(http({{"method", "GET"}, {"path", "/api/test/answer"}}).data, as_written);
}

TEST_F(ProxyStandIn, TimeLimits) {
  struct Case {
    const char* what;
    std::chrono::milliseconds client_limit;
    std::optional<std::uint64_t> timeout_ms;
    int delay_ms;
    int status;
    std::chrono::milliseconds at_most;
  };
  const Case cases[] = {
      {"timeout_ms shorter than the delay", std::chrono::milliseconds(15000), 200, 3000, 0,
       std::chrono::milliseconds(1500)},
      {"timeout_ms 0 is a zero limit", std::chrono::milliseconds(15000), 0, 3000, 0, std::chrono::milliseconds(500)},
      {"the client's limit without timeout_ms", std::chrono::milliseconds(300), std::nullopt, 3000, 0,
       std::chrono::milliseconds(1500)},
      {"timeout_ms longer than the client's limit", std::chrono::milliseconds(300), 5000, 800, 200,
       std::chrono::milliseconds(4000)},
  };
  for (const auto& c : cases) {
    svc_->fault({{"path", "/api/slow"}, {"delay_ms", c.delay_ms}, {"body", {{"ok", true}}}});
    config_.timeout = c.client_limit;
    json req = {{"method", "GET"}, {"path", "/api/slow"}};
    if (c.timeout_ms) req["timeout_ms"] = *c.timeout_ms;
    auto start = Clock::now();
    HttpResp r = http(req);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << data_of(r).dump();
    EXPECT_LT(took, c.at_most) << c.what;
    if (c.status == 0) {
      EXPECT_EQ(data_of(r)["ok"], false) << c.what;
      EXPECT_EQ(data_of(r)["msg"].get<std::string>().rfind("网络错误：error sending request for url (", 0), 0u)
          << data_of(r).dump();
    }
    svc_->control("DELETE", "faults");
  }
}

TEST_F(ProxyStandIn, SlowCallsHoldBackNoOtherCall) {
  // More calls waiting on the service than the runtime has worker threads, then one that the service
  // answers at once: it must not wait for a slow one to end, and every slow call's limit runs from
  // its own call.
  const int slow_calls = 2 * static_cast<int>(std::max(8u, std::thread::hardware_concurrency()));
  constexpr std::uint64_t kLimitMs = 1500;
  svc_->fault({{"path", "/api/slow"}, {"delay_ms", 6000}, {"count", slow_calls}});

  struct Arrival {
    bool fast;
    Clock::time_point at;
    json envelope;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Arrival> answers;
  auto call = [&](bool fast, json req) {
    Command row = http_row();
    auto responder = std::make_shared<fw::Responder>([&, fast](json e) {
      std::lock_guard lock(mu);
      answers.push_back({fast, Clock::now(), std::move(e)});
      cv.notify_all();
    });
    fw::Invocation inv{"http", json{{"req", as_sent(req)}}, "main", responder};
    run_command(app_, row, inv);
  };

  const auto start = Clock::now();
  for (int i = 0; i < slow_calls; ++i) {
    call(false, {{"method", "GET"}, {"path", "/api/slow"}, {"timeout_ms", kLimitMs}});
  }
  // The slow calls are at the service before the fast one is made.
  for (int tries = 0; tries < 200 && requests().size() < static_cast<std::size_t>(slow_calls); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  call(true, {{"method", "GET"}, {"path", "/api/memo/list"}});

  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return answers.size() == std::size_t(slow_calls) + 1; }))
      << answers.size() << " answers";
  ASSERT_TRUE(answers.front().fast) << "a slow call was answered before the fast one: " << answers.front().envelope.dump();
  EXPECT_EQ(answers.front().envelope["v"]["status"], 401) << answers.front().envelope.dump();

  // Each slow call ran out of time once its own limit had passed, not in waves as threads freed up.
  const auto limit = std::chrono::milliseconds(kLimitMs);
  for (std::size_t i = 1; i < answers.size(); ++i) {
    const json& v = answers[i].envelope["v"];
    EXPECT_EQ(v["status"], 0) << v.dump();
    EXPECT_EQ(v["data"]["msg"].get<std::string>().rfind("网络错误：error sending request for url (", 0), 0u) << v.dump();
    EXPECT_LT(answers[i].at - start, limit + limit / 2) << "slow call " << i;
  }
}

TEST_F(ProxyStandIn, CallsWaitingOnTheServiceHoldNoThread) {
  // Far more calls than the runtime has threads wait on the service at once, run as the command
  // table runs `http`: the process gains no thread for them.
  constexpr int kCalls = 300;
  constexpr std::uint64_t kLimitMs = 4000;
  svc_->fault({{"path", "/api/slow"}, {"delay_ms", 10000}, {"count", kCalls}});
  auto threads = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
  };
  // The runtime's own threads are running before counting starts.
  (void)dispatched(app_, "http", {{"req", {{"method", "GET"}, {"path", "@elsewhere"}}}});
  const auto before = threads();

  std::mutex mu;
  std::condition_variable cv;
  int answered = 0;
  for (int i = 0; i < kCalls; ++i) {
    auto responder = std::make_shared<fw::Responder>([&](json) {
      std::lock_guard lock(mu);
      ++answered;
      cv.notify_all();
    });
    fw::Invocation inv{"http", json{{"req", {{"method", "GET"}, {"path", "/api/slow"}, {"timeout_ms", kLimitMs}}}},
                       "main", responder};
    run_command(app_, http_row(), inv);
  }
  // As many as may be in flight are at the service; the others wait their turn in the host.
  const std::size_t at_service = std::min<std::size_t>(kCalls, kServiceCallsInFlight);
  for (int tries = 0; tries < 300 && requests().size() < at_service; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(requests().size(), at_service);
  EXPECT_LT(threads() - before, 10) << kCalls << " calls waiting";
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(answered, 0);
  }
  std::unique_lock lock(mu);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return answered == kCalls; })) << answered;
}

// Calls started at once, and their answers as they come.
struct HeldCalls {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<json> answers;
  // Starts `count` calls of `row` with `args` as the command table runs them.
  void start(fw::App& app, const Command& row, const json& args, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      auto responder = std::make_shared<fw::Responder>([this](json e) {
        std::lock_guard lock(mu);
        answers.push_back(std::move(e));
        cv.notify_all();
      });
      fw::Invocation inv{"http", args, "main", responder};
      run_command(app, row, inv);
    }
  }
  bool all_in(std::size_t count, std::chrono::seconds limit) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return answers.size() >= count; });
  }
};

TEST_F(ProxyStandIn, CallsPastTheBoundWaitTheirTurnAndAreServedInsideTheirOwnLimit) {
  // Each call's limit is long enough for two turns: those past the bound reach the service only as
  // earlier ones end, and every call is answered once, by the service.
  const std::size_t calls = kServiceCallsInFlight + 40;
  svc_->fault({{"path", "/api/memo/list"}, {"delay_ms", 1500}, {"count", calls}});
  HeldCalls held;
  held.start(app_, http_row(), as_sent({{"req", {{"method", "GET"}, {"path", "/api/memo/list"}, {"timeout_ms", 20000}}}}),
             calls);
  std::size_t most_in_flight = 0;
  while (!held.all_in(calls, std::chrono::seconds(0))) {
    json all = requests();
    const auto waiting = static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [](const json& r) { return r["status"].is_null(); }));
    most_in_flight = std::max(most_in_flight, waiting);
    if (held.all_in(calls, std::chrono::seconds(1))) break;
  }
  ASSERT_TRUE(held.all_in(calls, std::chrono::seconds(60))) << held.answers.size();
  EXPECT_LE(most_in_flight, kServiceCallsInFlight);
  EXPECT_GT(most_in_flight, kServiceCallsInFlight / 2) << "the calls went at once, up to the bound";
  EXPECT_EQ(requests().size(), calls);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::lock_guard lock(held.mu);
  EXPECT_EQ(held.answers.size(), calls);
  for (const json& a : held.answers) EXPECT_EQ(a["v"]["status"], 401) << a.dump();
}

TEST_F(ProxyStandIn, ACallWhoseLimitRunsOutWhileItWaitsIsAnsweredUnsentWithTheReason) {
  // Every place is taken by calls the service holds past their 5 s limit; ten more calls with a limit
  // of 1 s then run out while they wait, before any place comes free.
  const std::size_t late = 10;
  svc_->fault({{"path", "/api/slow"}, {"delay_ms", 8000}, {"count", kServiceCallsInFlight + late}});
  HeldCalls held;
  auto slow = [](int timeout_ms) {
    return as_sent({{"req", {{"method", "GET"}, {"path", "/api/slow"}, {"timeout_ms", timeout_ms}}}});
  };
  held.start(app_, http_row(), slow(5000), kServiceCallsInFlight);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  while (requests().size() < kServiceCallsInFlight && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(requests().size(), kServiceCallsInFlight) << "every place is taken";
  held.start(app_, http_row(), slow(1000), late);
  ASSERT_TRUE(held.all_in(late, std::chrono::seconds(3))) << held.answers.size();
  {
    std::lock_guard lock(held.mu);
    ASSERT_EQ(held.answers.size(), late) << "only the waiting calls have run out yet";
    for (const json& a : held.answers) {
      const std::string msg = a["v"]["data"]["msg"];
      EXPECT_EQ(a["v"]["status"], 0) << a.dump();
      EXPECT_EQ(msg.rfind("网络错误：error sending request for url (" + svc_->url() + "/api/slow)", 0), 0u) << msg;
      EXPECT_NE(msg.find("同时进行的请求已达 256 个，等待 1000 毫秒仍未轮到，请求未发出"), std::string::npos) << msg;
    }
  }
  EXPECT_EQ(requests().size(), kServiceCallsInFlight) << "the calls that ran out waiting were never sent";
  ASSERT_TRUE(held.all_in(kServiceCallsInFlight + late, std::chrono::seconds(30))) << held.answers.size();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::lock_guard lock(held.mu);
  EXPECT_EQ(held.answers.size(), kServiceCallsInFlight + late) << "each call is answered once";
}

TEST_F(ProxyStandIn, AFileLargerThanAnUploadMaySendIsRefusedUnsent) {
  config_.max_upload_bytes = 1000;
  const HttpResp over = upload({{"id", "2"}, {"buf", json::array_t(1001, 7)}});
  EXPECT_EQ(over.status, 0);
  EXPECT_EQ(data_of(over), (json{{"ok", false}, {"msg", "上传失败：文件大于 1000 字节"}}));
  EXPECT_TRUE(requests().empty());
  const HttpResp at = upload({{"id", "2"}, {"buf", json::array_t(1000, 7)}});
  EXPECT_NE(at.status, 0) << at.data;
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(ProxyStandIn, ABodyCutOffAfterItsHeadIsAnErrorWithTheRealStatus) {
  struct Case {
    const char* what;
    json fault;
    std::chrono::milliseconds limit;
  };
  const Case cases[] = {
      {"connection closed mid-body", {{"truncate", true}}, std::chrono::milliseconds(15000)},
      {"time limit mid-body", {{"truncate", true}, {"stall_ms", 3000}}, std::chrono::milliseconds(500)},
  };
  for (const auto& c : cases) {
    for (const char* path : {"/api/cut", "/api/memo/attachment/cut"}) {
      json fault = c.fault;
      fault["path"] = path;
      fault["status"] = 201;
      fault["body"] = {{"list", json::array({1, 2, 3})}};
      fault["count"] = 2;
      svc_->fault(fault);
    }
    config_.timeout = c.limit;
    HttpResp h = http({{"method", "GET"}, {"path", "/api/cut"}, {"timeout_ms", c.limit.count()}});
    EXPECT_EQ(h.status, 201) << c.what;
    EXPECT_EQ(data_of(h)["ok"], false) << c.what;
    EXPECT_EQ(data_of(h)["msg"].get<std::string>().rfind("网络错误：error reading response body for url (", 0), 0u)
        << c.what << ": " << data_of(h).dump();
    HttpResp u = upload({{"buf", json::array({1})}, {"path", "/api/cut"}});
    EXPECT_EQ(u.status, 201) << c.what;
    EXPECT_EQ(data_of(u)["ok"], false) << c.what;
    EXPECT_EQ(data_of(u)["msg"].get<std::string>().rfind("网络错误：error reading response body", 0), 0u) << data_of(u).dump();
    DownloadResp d = download({{"aid", "cut"}});
    EXPECT_FALSE(d.ok) << c.what;
    EXPECT_EQ(d.mime, "application/json; charset=utf-8");
    EXPECT_TRUE(d.buf.empty());
    EXPECT_EQ(d.msg.rfind("error reading response body for url (", 0), 0u) << d.msg;
    svc_->control("DELETE", "faults");
  }
}

// ---------------------------------------------------------------------------------------------
// download

TEST_F(ProxyStandIn, DownloadMediaTypeTable) {
  struct Case {
    json content_type;  // as the service writes it; null: no header
    std::string mime;
  };
  const Case cases[] = {
      {"image/png", "image/png"},
      {"text/plain; charset=utf-8", "text/plain; charset=utf-8"},
      {"application/x-thing;\tname=a", "application/x-thing;\tname=a"},
      {nullptr, "application/octet-stream"},
      {"image/图片", "application/octet-stream"},
      {"", ""},
  };
  for (const auto& c : cases) {
    svc_->fault({{"path", "/api/memo/attachment/5"}, {"body_base64", base64_of("PNG")}, {"content_type", c.content_type}});
    DownloadResp d = download({{"aid", "5"}});
    EXPECT_TRUE(d.ok) << c.content_type;
    EXPECT_EQ(d.mime, c.mime) << c.content_type;
    EXPECT_EQ(std::string(d.buf.begin(), d.buf.end()), "PNG");
    EXPECT_EQ(d.msg, "");
  }
}

TEST_F(ProxyStandIn, DownloadAnswersEveryStatusWithItsBytes) {
  // A real attachment of the demo account.
  DownloadResp real = download({{"aid", "1"}, {"token", svc_->token()}});
  EXPECT_TRUE(real.ok);
  EXPECT_FALSE(real.buf.empty());
  EXPECT_EQ(real.msg, "");
  EXPECT_EQ(requests().back()["path"], "/api/memo/attachment/1");

  // Without a token the service refuses: an ordinary answer with its body.
  DownloadResp refused = download({{"aid", "1"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.mime, "application/json; charset=utf-8");
  json body = json::parse(std::string(refused.buf.begin(), refused.buf.end()));
  EXPECT_EQ(body["ok"], false);
  EXPECT_EQ(refused.msg, "");

  svc_->fault({{"path", "/api/memo/attachment/404"}, {"status", 404}, {"body", {{"ok", false}, {"msg", "附件不存在"}}}});
  DownloadResp missing = download({{"aid", "404"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(json::parse(std::string(missing.buf.begin(), missing.buf.end())),
            (json{{"ok", false}, {"msg", "附件不存在"}}));
  EXPECT_EQ(missing.msg, "");

  svc_->fault({{"path", "/api/memo/attachment/204"}, {"status", 204}});
  DownloadResp empty = download({{"aid", "204"}});
  EXPECT_TRUE(empty.ok);
  EXPECT_TRUE(empty.buf.empty());
  EXPECT_EQ(empty.msg, "");
  EXPECT_EQ(serialize_download_resp(empty), R"({"ok":true,"mime":"application/octet-stream","buf":[],"msg":""})");

  // Every byte value crosses unchanged, through the answer's JSON text too.
  svc_->fault({{"path", "/api/memo/attachment/bin"}, {"body_base64", base64_of(all_bytes())}});
  DownloadResp bin = download({{"aid", "bin"}});
  ASSERT_TRUE(bin.ok);
  EXPECT_EQ(std::string(bin.buf.begin(), bin.buf.end()), all_bytes());
  json sent = json::parse(serialize_download_resp(bin));
  std::vector<int> expected(256);
  for (int i = 0; i < 256; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(sent["buf"], json(expected));
}

// ---------------------------------------------------------------------------------------------
// upload

TEST_F(ProxyStandIn, UploadFormParts) {
  struct Part {
    std::string name;
    json filename;  // null for a text part
    std::string content;
  };
  struct Case {
    const char* what;
    json req;
    std::vector<Part> parts;
  };
  const Case cases[] = {
      {"mode absent: two parts",
       {{"buf", {0, 1, 2}}, {"filename", "照片.png"}, {"type", "image"}},
       {{"file", "照片.png", std::string("\0\1\2", 3)}, {"type", nullptr, "image"}}},
      {"mode empty: three parts, the last empty",
       {{"buf", {65}}, {"filename", "a.png"}, {"type", "image"}, {"mode", ""}},
       {{"file", "a.png", "A"}, {"type", nullptr, "image"}, {"mode", nullptr, ""}}},
      {"mode given", {{"buf", {65}}, {"filename", "a.png"}, {"type", "image"}, {"mode", "consult"}},
       {{"file", "a.png", "A"}, {"type", nullptr, "image"}, {"mode", nullptr, "consult"}}},
      {"filename and type absent", {{"buf", {66}}}, {{"file", "file", "B"}, {"type", nullptr, "file"}}},
      {"filename and type empty", {{"buf", {66}}, {"filename", ""}, {"type", ""}},
       {{"file", "", "B"}, {"type", nullptr, ""}}},
      {"empty file", {{"buf", json::array()}, {"filename", "e.txt"}}, {{"file", "e.txt", ""}, {"type", nullptr, "file"}}},
      {"quotes and line breaks in the file name stay inside it",
       {{"buf", {67}}, {"filename", "a\"b\r\nX: y.txt"}},
       {{"file", "a%22b%0D%0AX: y.txt", "C"}, {"type", nullptr, "file"}}},
  };
  for (const auto& c : cases) {
    svc_->control("DELETE", "requests");
    json req = c.req;
    req["path"] = "/api/ai/upload";
    upload(req);
    json r = only_request();
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(r["headers"]["content-type"].get<std::string>().rfind("multipart/form-data; boundary=", 0), 0u);
    ASSERT_TRUE(r["parts"].is_array()) << c.what << ": " << r.dump();
    ASSERT_EQ(r["parts"].size(), c.parts.size()) << c.what << ": " << r["parts"].dump();
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      const json& got = r["parts"][i];
      EXPECT_EQ(got["name"], c.parts[i].name) << c.what;
      EXPECT_EQ(got["filename"], c.parts[i].filename) << c.what;
      EXPECT_EQ(got["content_type"], nullptr) << c.what << ": a part has no type of its own";
      EXPECT_EQ(got["data_base64"], base64_of(c.parts[i].content)) << c.what << " part " << i;
    }
  }

  svc_->control("DELETE", "requests");
  std::vector<int> bytes(256);
  for (int i = 0; i < 256; ++i) bytes[static_cast<std::size_t>(i)] = i;
  upload({{"buf", bytes}, {"filename", "all.bin"}, {"path", "/x"}});
  EXPECT_EQ(only_request()["parts"][0]["data_base64"], base64_of(all_bytes()));
}

// The form is sent from the file's bytes as they are, piece by piece: a redirect that keeps the
// method sends all of it again from its start, and bytes larger than one piece arrive whole.
TEST_F(ProxyStandIn, UploadSentAgainAfterARedirectThatKeepsIt) {
  std::vector<int> bytes(300 * 1024);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<int>((i * 7 + i / 256) % 256);
  std::string content(bytes.size(), '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) content[i] = static_cast<char>(bytes[i]);
  svc_->fault({{"path", "/api/test/moved"}, {"status", 307}, {"headers", {{"Location", "/api/ai/upload"}}}});
  HttpResp r = upload({{"buf", bytes}, {"filename", "big.bin"}, {"type", "image"}, {"path", "/api/test/moved"}});
  json all = requests();
  ASSERT_EQ(all.size(), 2u) << data_of(r).dump();
  for (const json& got : all) {
    EXPECT_EQ(got["method"], "POST") << got["path"];
    ASSERT_EQ(got["parts"].size(), 2u) << got["path"];
    EXPECT_EQ(got["parts"][0]["data_base64"], base64_of(content)) << got["path"];
    EXPECT_EQ(got["parts"][1]["data_base64"], base64_of("image")) << got["path"];
  }
  EXPECT_EQ(all[1]["path"], "/api/ai/upload");
}

// A file that came through the byte channel is sent from the call's sealed memory file where it lies:
// the record holds the mapping, not a copy; the mapping outlives the call and its descriptor until the
// request ends, so a redirect that keeps the body (307, 308) sends the same bytes again from it; an
// empty file and one at the upload bound go as any other, one byte more is refused unsent.
TEST_F(ProxyStandIn, UploadSentFromTheCallsSealedFile) {
  constexpr std::size_t bound = 512 * 1024;
  config_.max_upload_bytes = bound;
  struct Case {
    const char* what;
    std::size_t size;
    int redirect;  // 0: none
    bool sent;
  };
  const Case cases[] = {
      {"307 keeps the body", 300 * 1024, 307, true},
      {"308 keeps the body", 300 * 1024, 308, true},
      {"an empty file", 0, 0, true},
      {"a file at the bound", bound, 0, true},
      {"one byte over the bound", bound + 1, 0, false},
  };
  for (const auto& c : cases) {
    svc_->control("DELETE", "requests");
    svc_->control("DELETE", "faults");
    std::string content(c.size, '\0');
    for (std::size_t i = 0; i < c.size; ++i) content[i] = static_cast<char>((i * 13 + i / 4096) % 251);
    const std::string other(300, 'o');  // an array ahead of the file's: the file lies past the mapping's start
    const std::span<const std::uint8_t> parts[] = {
        {reinterpret_cast<const std::uint8_t*>(other.data()), other.size()},
        {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}};
    base::Result<platform::UniqueFd> fd = platform::seal_parts("tq-test-call", parts);
    ASSERT_TRUE(fd) << fd.error();
    const std::uint64_t sizes[] = {other.size(), content.size()};
    base::Result<std::vector<fw::HeldBytes>> held = fw::byte_channel::map_call_bytes(fd->get(), sizes, 1, UINT64_MAX);
    ASSERT_TRUE(held) << held.error();
    fd.value() = platform::UniqueFd();  // the call's descriptor is closed once it has been read
    const std::uint8_t* mapped = held.value()[1].bytes.data();
    const std::string path = c.redirect ? "/api/test/moved" : "/api/ai/upload";
    if (c.redirect) svc_->fault({{"path", path}, {"status", c.redirect}, {"headers", {{"Location", "/api/ai/upload"}}}});
    const json text = {{"cmd", "upload"},
                       {"args", {{"req", {{"buf", {{"__tq_bytes", 1}}}, {"filename", "f.bin"}, {"path", path}, {"token", svc_->token()}}},
                                 {"x", {{"__tq_bytes", 0}}}}}};
    const std::string in_place[] = {"upload"};
    base::Result<fw::DecodedCall> call = fw::decode_held_call(text.dump(), std::move(held.value()), in_place);
    ASSERT_TRUE(call) << call.error();
    base::Result<UploadReq> req = take_upload_req(std::move(call.value().args["req"]), call.value().held);
    ASSERT_TRUE(req) << req.error();
    EXPECT_TRUE(req.value().buf.empty()) << c.what;
    EXPECT_EQ(req.value().file().size(), c.size) << c.what;
    if (c.size) {
      EXPECT_EQ(req.value().file().data(), mapped) << c.what << ": the bytes were copied";
    }
    call.value() = fw::DecodedCall{};  // the call is done with; only the request holds the mapping now
    std::promise<HttpResp> answered;
    proxy_upload(task_, std::move(req.value()), [&](HttpResp r) { answered.set_value(std::move(r)); }, config_);
    const HttpResp r = answered.get_future().get();
    const json all = requests();
    if (!c.sent) {
      EXPECT_EQ(r.status, 0) << c.what;
      EXPECT_EQ(data_of(r), (json{{"ok", false}, {"msg", "上传失败：文件大于 512 KiB"}})) << c.what;
      EXPECT_TRUE(all.empty()) << c.what;
      continue;
    }
    EXPECT_NE(r.status, 0) << c.what << ": " << r.data;
    ASSERT_EQ(all.size(), c.redirect ? 2u : 1u) << c.what;
    for (const json& got : all) {
      EXPECT_EQ(got["method"], "POST") << c.what << " " << got["path"];
      ASSERT_EQ(got["parts"].size(), 2u) << c.what << " " << got["path"];
      EXPECT_EQ(got["parts"][0]["filename"], "f.bin") << c.what;
      EXPECT_EQ(got["parts"][0]["data_base64"], base64_of(content)) << c.what << " " << got["path"];
    }
    EXPECT_EQ(all.back()["path"], "/api/ai/upload") << c.what;
  }
}

TEST_F(ProxyStandIn, UploadPathChoice) {
  struct Case {
    json req;
    std::string path;
  };
  const Case cases[] = {
      {{{"path", "/api/ai/upload"}, {"id", "9"}}, "/api/ai/upload"},
      {{{"path", ""}, {"id", "9"}}, "/"},
      {{{"id", "12"}}, "/api/memo/12/upload"},
      {{{"id", nullptr}}, "/api/memo//upload"},
      {json::object(), "/api/memo//upload"},
  };
  for (const auto& c : cases) {
    svc_->control("DELETE", "requests");
    json req = c.req;
    req["buf"] = json::array({1});
    upload(req);
    EXPECT_EQ(only_request()["path"], c.path) << c.req;
  }
}

TEST_F(ProxyStandIn, UploadParsesTheAnswerBytesAsTheyAre) {
  // A real upload to a to-do of the demo account, then its bytes come back through download.
  const std::string token = svc_->token();
  HttpResp stored = upload({{"buf", {1, 2, 3}}, {"filename", "a.bin"}, {"id", "2"}, {"token", token}});
  EXPECT_EQ(stored.status, 200);
  ASSERT_EQ(data_of(stored)["ok"], true) << data_of(stored).dump();
  DownloadResp back = download({{"aid", std::to_string(data_of(stored)["id"].get<int>())}, {"token", token}});
  EXPECT_EQ(back.buf, (std::vector<std::uint8_t>{1, 2, 3}));

  struct Case {
    const char* what;
    json fault;
    int status;
    json data;
  };
  const Case cases[] = {
      {"401 with a JSON body", {{"status", 401}, {"body", {{"ok", false}, {"msg", "未登录"}}}}, 401,
       {{"ok", false}, {"msg", "未登录"}}},
      {"413 with an HTML page", {{"status", 413}, {"html", true}}, 413, json::object()},
      {"204", {{"status", 204}}, 204, json::object()},
      {"JSON null", {{"body", "null"}}, 200, nullptr},
      {"a byte-order mark in front", {{"body_base64", base64_of("\xEF\xBB\xBF{\"ok\":true}")}}, 200, json::object()},
      {"GBK with Chinese text", {{"body", {{"msg", "中文"}}}, {"charset", "gbk"}}, 200, json::object()},
      {"UTF-16 with its mark", {{"body", {{"ok", true}}}, {"charset", "utf-16le"}, {"bom", true}}, 200, json::object()},
  };
  for (const auto& c : cases) {
    json fault = c.fault;
    fault["path"] = "/api/ai/upload";
    svc_->fault(fault);
    HttpResp r = upload({{"buf", {1}}, {"path", "/api/ai/upload"}});
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(data_of(r), c.data) << c.what << ": " << data_of(r).dump();
  }

  svc_->fault({{"path", "/api/ai/upload"}, {"delay_ms", 3000}});
  config_.timeout = std::chrono::milliseconds(300);
  HttpResp late = upload({{"buf", {1}}, {"path", "/api/ai/upload"}});
  EXPECT_EQ(late.status, 0);
  EXPECT_EQ(data_of(late)["msg"].get<std::string>().rfind("上传失败：error sending request for url (", 0), 0u)
      << data_of(late).dump();
}

// ---------------------------------------------------------------------------------------------
// The command rows

// One call through the command handler, answered from its task; the envelope it got.
json dispatched(fw::App& app, const std::string& cmd, json args) {
  auto answer = std::make_shared<std::promise<json>>();
  auto responder = std::make_shared<fw::Responder>([answer](json e) { answer->set_value(std::move(e)); });
  fw::Invocation inv{cmd, std::move(args), "main", responder};
  EXPECT_TRUE(dispatch_command(app, inv));
  inv.responder.reset();
  responder.reset();
  auto future = answer->get_future();
  EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << cmd;
  return future.get();
}

TEST(ProxyCommands, TheRowsAnswerWithTheRecordsOfTheirBodies) {
  // Requests the proxies refuse before sending, so no service is needed.
  TempHome home;
  FakeApp app;
  const std::string base = config::kServiceBaseUrl;
  EXPECT_EQ(dispatched(app, "http", {{"req", {{"method", "GET"}, {"path", "@elsewhere/x"}}}}),
            (json{{"v", {{"status", 0}, {"data", {{"ok", false}, {"msg", "网络错误：builder error for url (" + base + "@elsewhere/x)"}}}}}}));
  EXPECT_EQ(dispatched(app, "upload", {{"req", {{"buf", json::array()}, {"path", "x"}}}}),
            (json{{"v", {{"status", 0}, {"data", {{"ok", false}, {"msg", "上传失败：builder error for url (" + base + "x)"}}}}}}));
  EXPECT_EQ(dispatched(app, "download", {{"req", {{"aid", "1"}, {"token", "a\r\nb"}}}}),
            (json{{"v", {{"ok", false}, {"mime", ""}, {"buf", json::array()},
                         {"msg", "builder error for url (" + base + "/api/memo/attachment/1)"}}}}));
}

}  // namespace
}  // namespace tq
