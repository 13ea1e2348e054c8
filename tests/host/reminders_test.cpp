// The reminder ledger in settings.json and the notification command.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "answers.hpp"
#include "fake_app.hpp"
#include "fake_services.hpp"
#include "main/commands/dispatch.hpp"
#include "main/reminders/ledger.hpp"
#include "main/stores/stores.hpp"
#include "platform/notifier.hpp"

namespace tq {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using testing::FakeServices;
using testing::RecordingNotifier;
using testing::TempHome;
using Json = nlohmann::json;

constexpr std::int64_t kNow = 1700000000123;
constexpr std::int64_t kWeek = 604800000;

struct Fixture {
  TempHome home;
  FakeApp app;
  FakeServices fakes{home.root() / "tmp"};
  std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
  Fixture() {
    fakes.services->notifier = notifier;
    fakes.clock->set_millis(kNow);
    app.states().put<platform::Services>(fakes.services);
    app.states().put(std::make_shared<UnwrittenClaims>());
    app.states().put(std::make_shared<UnrungClaims>());
  }
  fs::path settings() const { return home.data_dir() / "settings.json"; }
  std::string settings_text() const {
    std::ifstream in(settings(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  Json stored() const { return Json::parse(settings_text()); }
  std::vector<std::string> claim(const std::vector<std::string>& ids) {
    base::Result<Json> r = remind_claim(app, ids);
    EXPECT_TRUE(r);
    return r ? r.value().at("fresh").get<std::vector<std::string>>() : std::vector<std::string>{};
  }
  using Keys = std::vector<std::string>;
};

TEST(RemindClaim, AKeyIsFreshOnceAndKeepsItsFirstClaimTime) {
  Fixture f;
  EXPECT_EQ(f.claim({"7@2024-05-01 09:00", "8@"}), (Fixture::Keys{"7@2024-05-01 09:00", "8@"}));
  EXPECT_EQ(f.stored(), (Json{{"reminded", {{"7@2024-05-01 09:00", kNow}, {"8@", kNow}}}}));

  f.fakes.clock->set_millis(kNow + 30000);
  EXPECT_EQ(f.claim({"7@2024-05-01 09:00", "8@", "9@"}), Fixture::Keys{"9@"});
  EXPECT_EQ(f.stored()["reminded"], (Json{{"7@2024-05-01 09:00", kNow}, {"8@", kNow}, {"9@", kNow + 30000}}));

  // Twice in one call: fresh at its first occurrence only.
  EXPECT_EQ(f.claim({"k", "9@", "k"}), Fixture::Keys{"k"});
  // Both windows asking for the same key one after the other: the second finds it taken.
  EXPECT_EQ(f.claim({"w"}), Fixture::Keys{"w"});
  EXPECT_EQ(f.claim({"w"}), Fixture::Keys{});
}

// Keys as the pages make them: a to-do's id, "@" and its reminder time.
std::string page_key(int i) { return "6f1c2a3b-4d5e-4f60-8a9b-" + std::to_string(100000000000 + i) + "@2026-12-16 09:30"; }

// However many keys the pages claim, the ledger keeps the newest kMaxLedgerEntries and so stays far
// inside the bound of a store; a ledger written larger before is read and cut down.
TEST(RemindClaim, TheLedgerKeepsItsNewestClaimsWithinItsBound) {
  Fixture f;
  // 100,000 claims of the last hours, one millisecond apart, the newest with the highest number.
  Json ledger = Json::object();
  for (int i = 0; i < 100000; ++i) ledger[page_key(i)] = kNow - 100000 + i;
  ASSERT_TRUE(write_json(f.settings(), Json{{"remindSound", {{"volume", 0.5}}}, {"reminded", ledger}}));
  // Found taken, so the ledger was read; "new@" is the newest of all.
  EXPECT_EQ(f.claim({page_key(99999), page_key(0), "new@"}), Fixture::Keys{"new@"});
  Json stored = f.stored();
  ASSERT_EQ(stored["reminded"].size(), kMaxLedgerEntries);
  EXPECT_EQ(stored["remindSound"], (Json{{"volume", 0.5}}));
  EXPECT_EQ(stored["reminded"]["new@"], kNow);
  EXPECT_TRUE(stored["reminded"].contains(page_key(99999)));
  EXPECT_TRUE(stored["reminded"].contains(page_key(100000 - kMaxLedgerEntries + 1)));
  EXPECT_FALSE(stored["reminded"].contains(page_key(100000 - kMaxLedgerEntries))) << "the oldest go";

  // A call that claims more than the ledger holds: every new key is fresh once, the ledger stays
  // at its bound, of this call's keys the first in key order go, and the older claims all go.
  f.fakes.clock->set_millis(kNow + 1000);
  std::vector<std::string> many;
  for (int i = 0; i < 100000; ++i) many.push_back("n" + std::to_string(100000 + i));
  EXPECT_EQ(f.claim(many).size(), many.size());
  stored = f.stored();
  ASSERT_EQ(stored["reminded"].size(), kMaxLedgerEntries);
  EXPECT_FALSE(stored["reminded"].contains("new@"));
  EXPECT_TRUE(stored["reminded"].contains(many.back()));
  EXPECT_FALSE(stored["reminded"].contains(many.front()));
  EXPECT_LT(fs::file_size(f.settings()), kMaxStoreBytes / 16);
}

TEST(RemindClaim, EntriesOlderThanSevenDaysGoAndRingAgain) {
  Fixture f;
  Json start = {{"reminded",
                 {{"edge", kNow - kWeek}, {"old", kNow - kWeek - 1}, {"future", kNow + 5000}, {"stale", kNow - 8 * 86400000LL}}}};
  f.home.write_store("settings.json", start.dump());
  // A key found in the ledger is not fresh, even when this call drops it as too old.
  EXPECT_EQ(f.claim({"stale", "new"}), Fixture::Keys{"new"});
  EXPECT_EQ(f.stored()["reminded"], (Json{{"edge", kNow - kWeek}, {"future", kNow + 5000}, {"new", kNow}}));
  EXPECT_EQ(f.claim({"stale", "edge"}), Fixture::Keys{"stale"});
  // One millisecond later the edge entry is past the cutoff.
  f.fakes.clock->set_millis(kNow + 1);
  EXPECT_EQ(f.claim({}), Fixture::Keys{});
  EXPECT_FALSE(f.stored()["reminded"].contains("edge"));
  EXPECT_TRUE(f.stored()["reminded"].contains("future"));
}

TEST(RemindClaim, OneValueThatIsNotAnIntegerEmptiesTheLedger) {
  const char* bad_values[] = {"1.5", "1700000000000.0", "1e3", "\"1700000000000\"", "null", "true", "[1]", "{}",
                              "9223372036854775808", "-9223372036854775809"};
  for (const char* bad : bad_values) {
    Fixture f;
    f.home.write_store("settings.json", std::string(R"({"reminded":{"a":1700000000000,"b":)") + bad + "}}");
    EXPECT_EQ(f.claim({"a", "b", "c"}), (Fixture::Keys{"a", "b", "c"})) << bad;
    EXPECT_EQ(f.stored()["reminded"], (Json{{"a", kNow}, {"b", kNow}, {"c", kNow}})) << bad;
  }
  // The integer range itself is fine, negative and unsigned forms included.
  Fixture f;
  f.home.write_store("settings.json", R"({"reminded":{"max":9223372036854775807,"neg":-5,"z":0}})");
  EXPECT_EQ(f.claim({"max", "neg"}), Fixture::Keys{});
  EXPECT_EQ(f.stored()["reminded"], (Json{{"max", INT64_MAX}}));
}

TEST(RemindClaim, KeepsEveryOtherSettingAndRewritesTheFileEachCall) {
  struct Case {
    const char* file;  // nullptr: no file
    std::string after;
  };
  const std::string ledger = R"("reminded":{"a":1700000000123})";
  const Case cases[] = {
      {nullptr, "{" + ledger + "}"},
      {"null", "{" + ledger + "}"},
      {"[1,2]", "{" + ledger + "}"},
      {"\"text\"", "{" + ledger + "}"},
      {R"({"remindSound":{"mode":"custom","volume":0.35},"zz":[1,{"b":2}],"reminded":"junk"})",
       R"({"remindSound":{"mode":"custom","volume":0.35},"reminded":{"a":1700000000123},"zz":[1,{"b":2}]})"},
  };
  for (const Case& c : cases) {
    Fixture f;
    if (c.file) f.home.write_store("settings.json", c.file);
    EXPECT_EQ(f.claim({"a"}), Fixture::Keys{"a"}) << (c.file ? c.file : "(none)");
    EXPECT_EQ(f.settings_text(), c.after) << (c.file ? c.file : "(none)");
  }
  // An empty call still writes the file, pruned.
  Fixture f;
  f.home.write_store("settings.json", R"({"reminded":{"gone":1}, "x" : 1})");
  EXPECT_EQ(f.claim({}), Fixture::Keys{});
  EXPECT_EQ(f.settings_text(), R"({"reminded":{},"x":1})");
  // Each window's next page load starts from the written file.
  EXPECT_TRUE(f.app.emitted().empty());
}

// A settings file that is there but cannot be read keeps its settings: the claim leaves it as it
// is and keeps its claims in memory, as when the file cannot be written.
TEST(RemindClaim, AFileThatCannotBeReadIsLeftAsItIsAndTheRunStillRingsOnce) {
  const std::string unreadable[] = {
      R"({"remindSound":{"volume":0.35},"reminded":{"a":1700000000000})",
      "{\"remindSound\":{}}" + std::string(kMaxStoreBytes, ' '),
  };
  for (const std::string& text : unreadable) {
    Fixture f;
    f.home.write_store("settings.json", text);
    EXPECT_EQ(f.claim({"a", "b"}), (Fixture::Keys{"a", "b"}));
    EXPECT_EQ(f.claim({"a", "b", "c"}), Fixture::Keys{"c"});
    EXPECT_TRUE(f.settings_text() == text) << "the file is left as it was (" << text.size() << " bytes)";
  }
}

TEST(RemindClaim, WhenTheFileCannotBeWrittenThisRunStillRingsOnce) {
  Fixture f;
  // A folder in the file's place: it reads as nothing and cannot be replaced.
  fs::create_directories(f.settings());
  EXPECT_EQ(f.claim({"a", "b"}), (Fixture::Keys{"a", "b"}));
  f.fakes.clock->set_millis(kNow + 30000);
  EXPECT_EQ(f.claim({"a", "b", "c"}), Fixture::Keys{"c"});
  EXPECT_TRUE(fs::is_directory(f.settings()));

  // Once the file can be written again it holds the claims of the run, with their first claim times.
  fs::remove(f.settings());
  f.fakes.clock->set_millis(kNow + 60000);
  EXPECT_EQ(f.claim({"a", "d"}), Fixture::Keys{"d"});
  EXPECT_EQ(f.stored(), (Json{{"reminded", {{"a", kNow}, {"b", kNow}, {"c", kNow + 30000}, {"d", kNow + 60000}}}}));

  // Claims kept in memory age out like stored ones.
  fs::remove(f.settings());
  fs::create_directories(f.settings());
  EXPECT_EQ(f.claim({"m"}), Fixture::Keys{"m"});
  f.fakes.clock->set_millis(kNow + 60000 + kWeek + 1);
  EXPECT_EQ(f.claim({"n"}), Fixture::Keys{"n"});
  f.fakes.clock->set_millis(kNow + 60000 + kWeek + 2);
  EXPECT_EQ(f.claim({"m"}), Fixture::Keys{"m"});
}

TEST(RemindClaim, ThroughTheDispatcherArgumentsAreCheckedBeforeAnythingIsRead) {
  Fixture f;
  f.home.write_store("settings.json", R"({"x":1})");
  for (const Json& args : {Json::object(), Json{{"ids", nullptr}}, Json{{"ids", {"a", 1}}}}) {
    testing::Answers answers;
    fw::Invocation inv{"remind_claim", args, "main", answers.responder()};
    ASSERT_TRUE(dispatch_command(f.app, inv));
    ASSERT_EQ(answers.now().size(), 1u);
    EXPECT_TRUE(answers.now()[0].contains("e")) << args;
  }
  EXPECT_EQ(f.settings_text(), R"({"x":1})");
  testing::Answers answers;
  fw::Invocation inv{"remind_claim", Json{{"ids", {"a"}}}, "widget", answers.responder()};
  ASSERT_TRUE(dispatch_command(f.app, inv));
  EXPECT_EQ(answers.now(), (std::vector<Json>{Json{{"v", {{"fresh", {"a"}}}}}}));
}

// A page whose web process ends before it could ring what it claimed gives the claim back, so that
// the page loaded in its place rings it; what a page rang, what another window's page claimed and a
// claim the page has dropped stay claimed.
TEST(GiveBackUnrung, ClaimsTheEndedPageHadNotRungAreForgottenOnFileAndInMemory) {
  struct Case {
    const char* what;
    bool file_writable;
    int rung;                  // notifications the claiming page sent before its process ended
    const char* claimed_by;    // the window whose page claimed "a@", "b@", "c@"
    std::int64_t ended_after;  // ms from the claim's answer to the end of the main page's process
    Fixture::Keys given_back;
  };
  const Case cases[] = {
      {"ended before ringing", true, 0, "main", 200, {"a@", "b@", "c@"}},
      {"ended after ringing the first", true, 1, "main", 200, {"b@", "c@"}},
      {"ended after ringing all", true, 3, "main", 200, {}},
      {"rang more than it claimed (another notification)", true, 5, "main", 200, {}},
      {"ended just within the time a page takes to ring", true, 0, "main", kRingWithinMs - 1, {"a@", "b@", "c@"}},
      {"ended once the page had dropped its answer", true, 0, "main", kRingWithinMs, {}},
      {"the other window's page claimed them", true, 0, "widget", 200, {}},
      // Without the file "old@" is fresh as well, and the first the page rings.
      {"claims kept only in memory (the file cannot be written)", false, 1, "main", 200, {"a@", "b@", "c@"}},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.home.write_store("settings.json", R"({"remindSound":{"volume":0.5},"reminded":{"old@":1700000000000}})");
    if (!c.file_writable) {
      fs::remove(f.settings());
      fs::create_directories(f.settings());
    }
    ASSERT_TRUE(remind_claim(f.app, {"old@", "a@", "b@", "c@"}, c.claimed_by)) << c.what;
    for (int i = 0; i < c.rung; ++i) note_rung(f.app, c.claimed_by);
    f.fakes.clock->set_millis(kNow + c.ended_after);
    EXPECT_EQ(give_back_unrung(f.app, "main"), c.given_back) << c.what;
    EXPECT_EQ(give_back_unrung(f.app, "main"), Fixture::Keys{}) << c.what << ": given back once";
    if (c.file_writable) {
      Json reminded = f.stored()["reminded"];
      for (const char* key : {"a@", "b@", "c@"}) {
        const bool back = std::find(c.given_back.begin(), c.given_back.end(), key) != c.given_back.end();
        EXPECT_EQ(reminded.contains(key), !back) << c.what << ": " << key;
      }
      EXPECT_TRUE(reminded.contains("old@")) << c.what;
      EXPECT_EQ(f.stored()["remindSound"], (Json{{"volume", 0.5}})) << c.what;
    }
    // The page loaded in its place claims them again: what was given back rings there, once.
    EXPECT_EQ(f.claim({"old@", "a@", "b@", "c@"}), c.given_back) << c.what;
    EXPECT_EQ(f.claim({"a@", "b@", "c@"}), Fixture::Keys{}) << c.what;
  }
}

TEST(GiveBackUnrung, ThroughTheDispatcherEachWindowsNotificationsMarkItsOwnClaimsRung) {
  Fixture f;
  auto call = [&f](const char* cmd, Json args, const char* window) {
    testing::Answers answers;
    fw::Invocation inv{cmd, std::move(args), window, answers.responder()};
    EXPECT_TRUE(dispatch_command(f.app, inv));
    return answers.now();
  };
  call("remind_claim", Json{{"ids", {"m1@", "m2@"}}}, "main");
  call("remind_claim", Json{{"ids", {"w1@"}}}, "widget");
  call("show_notification", Json{{"req", {{"title", "待办提醒"}, {"body", "m1"}}}}, "main");
  call("show_notification", Json{{"req", {{"title", "待办提醒"}, {"body", "w1"}}}}, "widget");
  EXPECT_EQ(give_back_unrung(f.app, "main"), Fixture::Keys{"m2@"});
  EXPECT_EQ(give_back_unrung(f.app, "widget"), Fixture::Keys{});
}

TEST(ShowNotification, TitleDefaultsToTheServiceNameAndTheAnswerIsAlwaysOk) {
  struct Case {
    NotifyReq req;
    std::pair<std::string, std::string> shown;
  };
  const Case cases[] = {
      {{std::nullopt, std::nullopt}, {"岚舟格", ""}},
      {{"", std::nullopt}, {"", ""}},
      {{"待办提醒", "交房租 <b>&</b>"}, {"待办提醒", "交房租 <b>&</b>"}},
      {{std::nullopt, "正文"}, {"岚舟格", "正文"}},
  };
  Fixture f;
  for (const Case& c : cases) EXPECT_EQ(show_notification(f.app, c.req), (Json{{"ok", true}}));
  ASSERT_EQ(f.notifier->shown.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(f.notifier->shown[i], cases[i].shown) << i;
  // Without a notification service nothing is shown and the answer is the same.
  f.fakes.services->notifier = nullptr;
  EXPECT_EQ(show_notification(f.app, {"t", "b"}), (Json{{"ok", true}}));
}

TEST(ShowNotification, ABodyForAServerThatReadsMarkupShowsAsWritten) {
  EXPECT_EQ(platform::escape_notification_body("a <b>&</b> 'q' \"d\""),
            "a &lt;b&gt;&amp;&lt;/b&gt; &apos;q&apos; &quot;d&quot;");
  EXPECT_EQ(platform::escape_notification_body("交房租"), "交房租");
  EXPECT_EQ(platform::escape_notification_body(""), "");
}

}  // namespace
}  // namespace tq
