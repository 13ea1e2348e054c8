// Texts from outside (redirect addresses, headers, the library's and the system's words) in the
// commands' answers: whatever bytes they hold, every answer is valid JSON in its command's own form,
// and nothing thrown while an answer is made ends the process. (Redirects to such addresses from
// the stand-in service: proxy_test.cpp.)
#include <glib.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fake_app.hpp"
#include "framework/base64.hpp"
#include "main/commands/dispatch.hpp"
#include "main/records/records.hpp"
#include "main/service/proxy.hpp"
#include "framework/runtime.hpp"
#include "platform/http_client.hpp"

namespace tq {
namespace {

using nlohmann::json;
using testing::FakeApp;
using testing::TempHome;

std::string base64_of(std::string_view bytes) { return fw::base64_encode(fw::Bytes(bytes.begin(), bytes.end())); }

// The text read strictly, as the page's JSON.parse would: a discarded value when it is not valid
// JSON or not UTF-8.
json strictly(const std::string& text) {
  try {
    return json::parse(text);
  } catch (const json::exception&) {
    return json(json::value_t::discarded);
  }
}

// Byte strings no address or message should hold, and any others: every byte above 0x7F alone,
// the malformed sequences that matter, control bytes, and seeded random runs.
std::vector<std::string> odd_texts() {
  std::vector<std::string> out = {
      "",
      "\xFF:\xFE@127.0.0.1:1/",
      "\xC0\xAF",                  // an overlong "/"
      "\xED\xA0\x80",              // a lone surrogate
      "\xE4\xB8",                  // cut short
      "\xF8\x88\x80\x80\x80",      // five bytes
      "\xF4\x90\x80\x80",          // past U+10FFFF
      std::string("\x01\x1B\x7F\0z", 5),
      "\xEF\xBB\xBF\xE4\xB8\xAD",  // a byte-order mark, then valid text
  };
  for (int b = 0x80; b <= 0xFF; ++b) out.push_back(std::string(1, static_cast<char>(b)) + "x");
  std::mt19937 random(42);
  for (int i = 0; i < 200; ++i) {
    std::string s(random() % 64, '\0');
    for (char& c : s) c = static_cast<char>(random() & 0xFF);
    out.push_back(std::move(s));
  }
  return out;
}

using Sent = base::Result<platform::HttpResponse, platform::HttpError>;

// What the transfer may end with, each outside text in every place it can reach the answer.
std::vector<Sent> ends_with(const std::string& odd) {
  using platform::HttpErrorKind;
  const platform::HttpResponse head{200, {{"Content-Type", odd}, {odd, odd}}, odd};
  std::vector<Sent> out;
  for (HttpErrorKind kind : {HttpErrorKind::builder, HttpErrorKind::send, HttpErrorKind::redirect,
                             HttpErrorKind::body, HttpErrorKind::oversize}) {
    out.emplace_back(platform::HttpError{kind, "http://h/" + odd, odd, std::nullopt});
    out.emplace_back(platform::HttpError{kind, odd, "cause " + odd, head});
  }
  out.emplace_back(head);
  return out;
}

TEST(OutsideTexts, TheProxyAnswersAreJsonInTheirFormWhateverBytesTheTransferBrought) {
  for (const std::string& odd : odd_texts()) {
    for (const Sent& sent : ends_with(odd)) {
      const std::string what = "bytes " + base64_of(odd) + (sent ? " in an answer" : " in a failure");
      for (auto answer : {http_answer, upload_answer}) {
        json page = strictly(serialize_http_resp(answer(sent, 1 << 20)));
        ASSERT_FALSE(page.is_discarded()) << what;
        if (sent) continue;  // an answer's body is its data, JSON or {}
        EXPECT_EQ(page["data"]["ok"], false) << what;
        EXPECT_TRUE(page["data"]["msg"].is_string()) << what;
      }
      DownloadResp d = download_answer(sent, 1 << 20);
      json page = strictly(serialize_download_resp(d, fw::bytes_placeholder(0)));
      ASSERT_FALSE(page.is_discarded()) << what;
      EXPECT_TRUE(page["msg"].is_string()) << what;
      EXPECT_TRUE(page["mime"].is_string()) << what;
      if (!sent) {
        EXPECT_EQ(page["ok"], false) << what;
      }
    }
  }
}

// One call of the row through the dispatcher, over the text channel the pages' answers take.
std::string answered_text(fw::App& app, const Command& row) {
  auto text = std::make_shared<std::promise<std::string>>();
  auto responder = fw::Responder::over_text([text](std::string t) { text->set_value(std::move(t)); });
  fw::Invocation inv{std::string(row.name), json::object(), "main", responder};
  responder.reset();
  run_command(app, row, inv);
  inv.responder.reset();
  auto future = text->get_future();
  EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << row.name;
  return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? future.get() : std::string();
}

// Each command's answer as its body would make it, carrying `odd` where its texts from outside go.
Answer failure_carrying(std::string_view cmd, const std::string& odd) {
  if (cmd == "http" || cmd == "upload") {
    return Answer::json_text(serialize_http_resp(http_answer(platform::HttpError{platform::HttpErrorKind::send, odd, odd, std::nullopt}, 1)));
  }
  if (cmd == "download") return Answer::json_text(serialize_download_resp({false, "", {}, odd}));
  if (cmd == "save_and_open") return Answer::json_text(serialize_save_open_resp({false, odd, "已保存 " + odd}));
  if (cmd == "export_memos") return Answer::json_text(serialize_export_resp({false, false, odd, 0, odd}));
  return Answer(json{{"ok", false}, {"msg", odd}, {"path", odd}});
}

// The commands whose failures are answers, with the word their failure form starts with.
struct FailureForm {
  std::string_view cmd;
  const char* word;
};
constexpr FailureForm kFailureForms[] = {
    {"http", "请求失败："},       {"upload", "上传失败："},        {"download", "下载失败："},
    {"save_and_open", "保存失败："}, {"export_memos", "导出失败："},    {"pick_sound_file", "选择提示音失败："},
    {"update_download", "下载失败："}, {"update_apply", "更新失败："},
};

// The failure message in a command's answer, wherever its form keeps it.
std::string failure_msg(std::string_view cmd, const json& v) {
  const json& at = (cmd == "http" || cmd == "upload") ? v["data"] : v;
  EXPECT_EQ(at["ok"], false) << cmd << " " << v.dump();
  return at.contains("msg") && at["msg"].is_string() ? at["msg"].get<std::string>() : std::string();
}

TEST(OutsideTexts, EachCommandAnswersOddBytesAsJsonAndAnAnswerNotMadeInItsFailureForm) {
  TempHome home;
  FakeApp app;
  const std::vector<std::string> odds = odd_texts();
  for (const FailureForm& form : kFailureForms) {
    const std::string cmd(form.cmd);
    // A body that answers with the odd bytes, of each kind of row.
    for (std::size_t i = 0; i < odds.size(); i += 7) {
      const std::string odd = odds[i];
      const Command rows[] = {
          {form.cmd, InlineBody([&](CommandCall&) { return failure_carrying(cmd, odd); })},
          {form.cmd, TaskBody([&](TaskCall&) { return failure_carrying(cmd, odd); })},
          {form.cmd, StartedBody([&](TaskCall&, Finish finish) {
             std::thread([finish, cmd, odd] { finish.made([&] { return failure_carrying(cmd, odd); }); }).detach();
           })},
      };
      for (const Command& row : rows) {
        json page = strictly(answered_text(app, row));
        ASSERT_FALSE(page.is_discarded()) << cmd << " " << base64_of(odd);
        ASSERT_TRUE(page.contains("v")) << cmd << " " << page.dump();
      }
    }
    // An answer that could not be made: thrown by the body, by the making of the answer where the
    // work ended, or with bytes that are not UTF-8 in what was thrown.
    const Command rows[] = {
        {form.cmd, InlineBody([](CommandCall&) -> Answer { throw std::runtime_error("\xFF bad"); })},
        {form.cmd, TaskBody([](TaskCall&) -> Answer { throw json::type_error::create(316, "invalid UTF-8 byte", nullptr); })},
        {form.cmd, TaskBody([](TaskCall&) -> Answer { throw 316; })},
        {form.cmd, StartedBody([](TaskCall&, Finish) { throw std::bad_alloc(); })},
        {form.cmd, StartedBody([](TaskCall&, Finish finish) {
           std::thread([finish] { finish.made([]() -> Answer { throw std::runtime_error("\xFE"); }); }).detach();
         })},
    };
    for (const Command& row : rows) {
      json page = strictly(answered_text(app, row));
      ASSERT_FALSE(page.is_discarded()) << cmd;
      ASSERT_TRUE(page.contains("v")) << cmd << " " << page.dump();
      EXPECT_EQ(failure_msg(cmd, page["v"]), form.word + std::string("无法生成应答")) << cmd << " " << page.dump();
    }
  }
  // A command error is still the call's rejection; a command without a failure form is rejected
  // with what was thrown, made UTF-8.
  EXPECT_EQ(strictly(answered_text(app, {"http", TaskBody([](TaskCall&) -> Answer { throw CommandError("invalid args"); })})),
            (json{{"e", "invalid args"}}));
  EXPECT_EQ(strictly(answered_text(app, {"auth_set", InlineBody([](CommandCall&) -> Answer { throw std::runtime_error("\xFF"); })})),
            (json{{"e", "\xEF\xBF\xBD"}}));
}

// Behind the commands' own answers: a task that throws anyway ends no thread of the runtime and no
// turn of the main loop; the work after it runs.
TEST(OutsideTexts, ATaskThatThrowsEndsNoThreadAndTheWorkAfterItRuns) {
  using Post = std::function<void(std::function<void()>)>;
  fw::Runtime& runtime = fw::shared_runtime();
  const std::pair<const char*, Post> ways[] = {
      {"spawn", [&](std::function<void()> f) { runtime.spawn(std::move(f)); }},
      {"spawn_blocking", [&](std::function<void()> f) { ASSERT_TRUE(runtime.spawn_blocking(std::move(f))); }},
      {"after", [&](std::function<void()> f) { runtime.after(std::chrono::milliseconds(1), std::move(f)); }},
      {"post_to_main", [](std::function<void()> f) { fw::post_to_main(std::move(f)); }},
  };
  for (const auto& [name, post] : ways) {
    auto ran = std::make_shared<std::promise<void>>();
    // More throwing tasks than the loop has threads, so that a thread they ended would be missed.
    for (int i = 0; i < 16; ++i) post([] { throw json::type_error::create(316, "invalid UTF-8 byte", nullptr); });
    post([ran] { ran->set_value(); });
    std::future<void> done = ran->get_future();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < limit) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
    }
    EXPECT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready) << name;
  }
}

}  // namespace
}  // namespace tq
