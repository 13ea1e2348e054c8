/*
 * Exercises the way of a page's command message: decoding its text, judging origin and grant,
 * running a builtin or the application's handler, and sending back a single answer. The decoding
 * tests pass raw text to the framework and compare the result or its error. The routing test
 * builds an invocation around a responder from Answers and reads the envelope back, with "v" for a
 * value and "e" for an error. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <thread>

#include "answers.hpp"
#include "fake_app.hpp"
#include "framework/app.hpp"
#include "main/startup/app_context.hpp"

namespace {

using tq::testing::Answers;

// Both the name and the window label must match, so the routing table can break one condition at a
// time and see the same refusal.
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
    // The first answer wins; the reject and the second resolve after it must leave no trace in the
    // list.
    resp->resolve(1);
    resp->reject("late");
    resp->resolve(2);
  }
  {
    auto resp = r.responder();  // dropped without an answer: the page still gets one
  }
  // Read after both scopes have closed, because the second answer comes from the destruction of
  // its responder.
  const auto answers = r.now();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], (nlohmann::json{{"v", 1}}));
  EXPECT_TRUE(answers[1].contains("e"));
}

TEST(Responder, ConcurrentAnswersDeliverOne) {
  // Atomic because the sink runs on whichever thread answers; if two got through, a plain int
  // could lose a count and hide it.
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
  // An application command needs just a local origin, while a name starting with "plugin:" also
  // needs the grant. So "nope" is answered as not found, but the unknown "plugin:App|version" is
  // answered as not allowed, which is decided before any lookup could say more.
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
    // Returning false means the command is not this handler's, and the router turns that into the
    // not-found answer.
    if (inv.cmd != "echo") return false;
    inv.responder->resolve(inv.cmd);
    return true;
  };
  tq::testing::FakeApp app;
  for (const auto& c : cases) {
    Answers r;
    fw::Invocation inv{c.cmd, nlohmann::json::object(), c.window, r.responder()};
    fw::route_invocation(app, ctx, handler, inv, c.local);
    // Drops the test's own reference, so a call left unanswered would show up here as the
    // dropped-call error.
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
  base::Result<fw::DecodedCall> call = fw::decode_invocation(R"({"cmd":"http","args":{"req":{}}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->cmd, "http");
  EXPECT_EQ(call->args, (nlohmann::json{{"req", nlohmann::json::object()}}));
  // Absent args decode to an empty object, not to null, so handlers can look up keys without a
  // check.
  call = fw::decode_invocation(R"({"cmd":"app_version"})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->args, nlohmann::json::object());
  for (const char* bad : {"", "[]", R"({"cmd":1})", R"({"cmd":"x","args":[1]})", "{\"cmd\":\"x\""}) {
    base::Result<fw::DecodedCall> refused = fw::decode_invocation(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), "invalid command message") << bad;
    EXPECT_EQ(refused.error_code(), base::ErrorCode::invalid_input) << bad;
  }
}

// Objects nested `depth` levels deep: {"k":{"k":...{}}}.
std::string nested_objects(std::size_t depth) {
  std::string out;
  for (std::size_t i = 1; i < depth; ++i) out += "{\"k\":";
  out += "{}";
  // Closes the depth - 1 objects opened by the loop: depth 3 gives {"k":{"k":{}}}. Depth must be
  // at least 1, as the subtraction is unsigned.
  out.append(depth - 1, '}');
  return out;
}

TEST(Channel, ArgumentsNested128LevelsOrMoreAreRefusedAtDecoding) {
  struct Case {
    std::size_t depth;
    bool arrays;
    bool accepted;
  };
  const Case cases[] = {
      {127, false, true}, {127, true, true}, {128, false, false}, {128, true, false},
      {100000, false, false}, {100000, true, false},
  };
  for (const auto& c : cases) {
    const std::string value = c.arrays ? std::string(c.depth, '[') + std::string(c.depth, ']') : nested_objects(c.depth);
    // The limit applies to an argument's value, not to the message around it: a value of 127
    // levels sits inside two more objects, 129 in total, and is still accepted.
    const std::string text = R"({"cmd":"set_settings","args":{"other":1,"patch":)" + value + "}}";
    const std::string plugin_text = R"({"cmd":"plugin:event|emit","args":{"payload":)" + value + "}}";
    const std::string with_bytes = nlohmann::json::array({text}).dump();
    for (int path = 0; path < 3; ++path) {
      base::Result<fw::DecodedCall> decoded = path == 0   ? fw::decode_invocation(text)
                                              : path == 1 ? fw::decode_text_call(with_bytes)
                                                          : fw::decode_invocation(plugin_text);
      SCOPED_TRACE(std::to_string(c.depth) + (c.arrays ? " arrays" : " objects") + ", path " + std::to_string(path));
      if (c.accepted) {
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(fw::nesting_depth(decoded->args[path == 2 ? "payload" : "patch"]), c.depth);
        continue;
      }
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error(), path == 2 ? "invalid args `payload` for command `emit`: nested 128 levels deep or more"
                                           : "invalid args `patch` for command `set_settings`: nested 128 levels deep or more");
      EXPECT_EQ(decoded.error_code(), base::ErrorCode::invalid_input);
    }
  }
}

TEST(Channel, NestingDepthCountsContainersWithoutRecursion) {
  EXPECT_EQ(fw::nesting_depth(nlohmann::json(1)), 0u);
  EXPECT_EQ(fw::nesting_depth(nlohmann::json::array()), 1u);
  // The outer object is 1, the array under "a" 2, the object in it 3 and the array under "b" 4;
  // the shallower "c" does not matter.
  EXPECT_EQ(fw::nesting_depth(nlohmann::json::parse(R"({"a":[1,{"b":[]}],"c":{}})")), 4u);
  EXPECT_EQ(fw::nesting_depth(nlohmann::json::binary({1, 2})), 1u);
  nlohmann::json deep = nlohmann::json::parse(std::string(200000, '[') + std::string(200000, ']'));
  EXPECT_EQ(fw::nesting_depth(deep), 200000u);
  // With a limit the count stops there: 128 is returned for 200000 levels.
  EXPECT_EQ(fw::nesting_depth(deep, 128), 128u);
}

}  // namespace
