#include <gtest/gtest.h>

#include <thread>

#include "answers.hpp"
#include "fake_app.hpp"
#include "framework/app.hpp"
#include "main/startup/app_context.hpp"

namespace {

using tq::testing::Answers;

class AllowListed final : public fw::AccessControl {
 public:
  bool allows_builtin(std::string_view name, const fw::CallSite& site) const override {
    return name == "plugin:app|version" && site.window_label == "main";
  }
};

TEST(Responder, AnswersExactlyOnce) {
  Answers r;
  {
    auto resp = r.responder();
    resp->resolve(1);
    resp->reject("late");
    resp->resolve(2);
  }
  {
    auto resp = r.responder();  // dropped without an answer: the page still gets one
  }
  const auto answers = r.now();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], (nlohmann::json{{"v", 1}}));
  EXPECT_TRUE(answers[1].contains("e"));
}

TEST(Responder, ConcurrentAnswersDeliverOne) {
  std::atomic<int> delivered{0};
  auto resp = std::make_shared<fw::Responder>([&](nlohmann::json) { delivered++; });
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([resp, i] { resp->resolve(i); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(delivered.load(), 1);
}

TEST(Channel, RoutesByOriginGrantAndHandler) {
  struct Case {
    const char* cmd;
    const char* window;
    bool local;
    nlohmann::json answer;
  };
  const Case cases[] = {
      {"echo", "main", true, {{"v", "echo"}}},
      {"nope", "main", true, {{"e", "Command nope not found"}}},
      {"echo", "main", false, {{"e", "Command echo not allowed by ACL"}}},
      {"plugin:app|version", "main", true, {{"v", "builtin"}}},
      {"plugin:app|version", "other", true, {{"e", "Command plugin:app|version not allowed by ACL"}}},
      {"plugin:app|version", "main", false, {{"e", "Command plugin:app|version not allowed by ACL"}}},
      {"plugin:App|version", "main", true, {{"e", "Command plugin:App|version not allowed by ACL"}}},
      {"plugin:", "main", true, {{"e", "Command plugin: not allowed by ACL"}}},
      {"throws", "main", true, {{"e", "body failed"}}},
  };
  fw::RunContext ctx;
  ctx.access = std::make_shared<AllowListed>();
  ctx.builtins["plugin:app|version"] = [](fw::App&, fw::Invocation& inv) { inv.responder->resolve("builtin"); };
  fw::CommandHandler handler = [](fw::App&, fw::Invocation& inv) {
    if (inv.cmd == "throws") throw std::runtime_error("body failed");
    if (inv.cmd != "echo") return false;
    inv.responder->resolve(inv.cmd);
    return true;
  };
  tq::testing::FakeApp app;
  for (const auto& c : cases) {
    Answers r;
    fw::Invocation inv{c.cmd, nlohmann::json::object(), c.window, r.responder()};
    fw::route_invocation(app, ctx, handler, inv, c.local);
    inv.responder.reset();
    const auto answers = r.now();
    ASSERT_EQ(answers.size(), 1u) << c.cmd;
    EXPECT_EQ(answers[0], c.answer) << c.cmd << " from " << c.window;
  }
}

TEST(Channel, LocalOriginIsTheEmbeddedPagesOnly) {
  struct Case {
    const char* url;
    bool local;
  };
  const Case cases[] = {
      {"tq://app/renderer/index.html", true}, {"tq://app", true},
      {"tq://app?x", true},                   {"tq://app.evil/renderer/index.html", false},
      {"tq://apps/x", false},                 {"http://127.0.0.1:8080/x.html", false},
      {"about:blank", false},                 {"", false},
      {"TQ://app/renderer/index.html", false},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::is_local_page_url(tq::app_names(), c.url), c.local) << c.url;
}

TEST(Channel, DecodesOnlyTheMessageForm) {
  std::string cmd;
  nlohmann::json args;
  EXPECT_TRUE(fw::decode_invocation(R"({"cmd":"http","args":{"req":{}}})", cmd, args));
  EXPECT_EQ(cmd, "http");
  EXPECT_EQ(args, (nlohmann::json{{"req", nlohmann::json::object()}}));
  EXPECT_TRUE(fw::decode_invocation(R"({"cmd":"app_version"})", cmd, args));
  EXPECT_EQ(args, nlohmann::json::object());
  for (const char* bad : {"", "[]", R"({"cmd":1})", R"({"cmd":"x","args":[1]})", "{\"cmd\":\"x\""}) {
    EXPECT_FALSE(fw::decode_invocation(bad, cmd, args)) << bad;
  }
}

}  // namespace
