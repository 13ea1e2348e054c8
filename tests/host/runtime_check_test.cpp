/*
 * Tests the start-up step that looks for the WebView2 runtime and, when it is missing, downloads
 * and runs its installer. Fixture joins fake services with a runtime that runs tasks inline, so by
 * the time ensure() returns, the download, the installer, the pauses and the message boxes have
 * all happened and can be read from the fakes. The early tests cover the version rule, the
 * decoding of registry values and the lookup order; the later ones drive the whole path through
 * its failures and outcomes. One test uses the real Linux system services in place of the fakes.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "fake_app.hpp"
#include "fake_services.hpp"
#include "main/startup/runtime_check.hpp"

namespace tq {
namespace {

namespace fs = std::filesystem;
using platform::Hive;
using platform::kWebView2NativeKey;
using platform::kWebView2Wow64Key;
using platform::RegType;
using testing::FakeRegistry;
using testing::FakeServices;
using testing::TempHome;

// Runs tasks on the calling thread: the tests see every step in order.
class InlineRuntime final : public fw::Runtime {
 public:
  // Counts before running the task, so a task that spawns another is counted first.
  void spawn(std::function<void()> task) override {
    spawned++;
    task();
  }
  // Goes through spawn, so blocking tasks raise the same counter; true tells the caller that the
  // task was taken.
  bool spawn_blocking(std::function<void()> task) override {
    spawn(std::move(task));
    return true;
  }
  // The delay is dropped and the task runs at once, without being counted in spawned.
  void after(std::chrono::milliseconds, std::function<void()> task) override { task(); }
  int spawned = 0;
};

// The defaults describe a download that succeeds, so a test changes just the part it is about.
// home must stay declared before fakes, because members are built in declaration order and fakes
// takes its temporary folder from home.
struct Fixture {
  TempHome home;
  FakeServices fakes{home.root() / "tmp"};
  InlineRuntime runtime;
  // Must name the same folder that is handed to fakes, since the tests look here for the
  // downloaded installer and for its removal.
  fs::path setup() const { return home.root() / "tmp" / "MicrosoftEdgeWebview2Setup.exe"; }
  Fixture() {
    fakes.response.status = 200;
    fakes.response.body = "MZ bootstrapper";
  }
  bool ensure() { return ensure_webview2_runtime(*fakes.services, runtime); }
};

TEST(RuntimeCheck, OnlyVersionsAboveTheZeroVersionCount) {
  const std::pair<const char*, bool> cases[] = {
      {"0.0.0.0", false}, {"", false},    {"0", false},       {"0.0.0", false}, {"0.0.0.1", true},
      {"1", true},        {"00", true},   {"120.0.2210.91", true}, {"0.0.0.0.0", true}, {"-1", false},
  };
  for (auto [pv, installed] : cases) {
    EXPECT_EQ(is_real_version(pv), installed) << pv;
    FakeRegistry reg;
    // Just this one place is filled, so the lookup's answer depends on this value alone.
    reg.set_pv(Hive::LocalMachine, kWebView2NativeKey, pv);
    EXPECT_EQ(webview2_installed(reg), installed) << pv;
  }
}

TEST(RuntimeCheck, ReadsOnlyTextTypesDecodedFromUtf16) {
  using V = platform::RegValue;
  struct Case {
    const char* what;
    V value;
    // nullopt means that the type is not read as text at all, which differs from an empty text.
    std::optional<std::string> text;
  };
  // NULs at the end are dropped and one in the middle becomes a line break, so "1", NUL, "x", NUL
  // reads as "1\nx". Bytes are little-endian UTF-16: 9a 5c is U+5C9A. The REG_BINARY case holds
  // bytes that would decode to "1", which shows that the type decides and not the content.
  const Case cases[] = {
      {"REG_SZ", V{RegType::Sz, FakeRegistry::utf16("1.2")}, "1.2"},
      {"REG_SZ without a NUL", V{RegType::Sz, FakeRegistry::utf16("1.2", false)}, "1.2"},
      {"trailing NULs", V{RegType::Sz, FakeRegistry::utf16(std::string("9\0\0", 3))}, "9"},
      {"REG_EXPAND_SZ", V{RegType::ExpandSz, FakeRegistry::utf16("3")}, "3"},
      {"REG_MULTI_SZ", V{RegType::MultiSz, FakeRegistry::utf16(std::string("1\0x\0", 4))}, "1\nx"},
      {"non-ASCII", V{RegType::Sz, {0x9a, 0x5c, 0x00, 0x00}}, "岚"},
      {"REG_DWORD", V{RegType::Dword, {1, 0, 0, 0}}, std::nullopt},
      {"REG_QWORD", V{RegType::Qword, {1, 0, 0, 0, 0, 0, 0, 0}}, std::nullopt},
      {"REG_BINARY", V{RegType::Binary, FakeRegistry::utf16("1")}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(registry_text(c.value), c.text) << c.what;
}

TEST(RuntimeCheck, TriesTheFourPlacesInOrderAndGoesOnPastUnusableValues) {
  // The machine-wide places come before the user's, and in each hive the native key before the
  // 32-bit one.
  const std::vector<FakeRegistry::Place> order = {{Hive::LocalMachine, std::string(kWebView2NativeKey)},
                                                  {Hive::LocalMachine, std::string(kWebView2Wow64Key)},
                                                  {Hive::CurrentUser, std::string(kWebView2NativeKey)},
                                                  {Hive::CurrentUser, std::string(kWebView2Wow64Key)}};
  struct Case {
    const char* what;
    std::function<void(FakeRegistry&)> arrange;
    bool installed;
    // How many places of the order are tried before the search ends. It stops at the first real
    // version, so a zero version in the first place and 120.0 in the third give 3.
    std::size_t opens;
  };
  const Case cases[] = {
      {"nothing registered", [](FakeRegistry&) {}, false, 4},
      {"HKLM native", [](FakeRegistry& r) { r.set_pv(Hive::LocalMachine, kWebView2NativeKey, "1.0"); }, true, 1},
      {"only HKCU 32-bit", [](FakeRegistry& r) { r.set_pv(Hive::CurrentUser, kWebView2Wow64Key, "120.0"); }, true, 4},
      {"zero version does not hide a real one",
       [](FakeRegistry& r) {
         r.set_pv(Hive::LocalMachine, kWebView2NativeKey, "0.0.0.0");
         r.set_pv(Hive::CurrentUser, kWebView2NativeKey, "120.0");
       },
       true, 3},
      {"numeric pv is skipped",
       [](FakeRegistry& r) {
         // A pv that exists but is a number has no text, so the search must go on to the next
         // place instead of ending here.
         r.keys[{Hive::LocalMachine, std::string(kWebView2NativeKey)}]["pv"] = {RegType::Dword, {7, 0, 0, 0}};
         r.set_pv(Hive::LocalMachine, kWebView2Wow64Key, "2");
       },
       true, 2},
      {"a key without pv is skipped",
       [](FakeRegistry& r) {
         // The key opens, but its value has another name; this must read like a missing key and
         // not as an installed runtime.
         r.keys[{Hive::LocalMachine, std::string(kWebView2NativeKey)}]["version"] = {RegType::Sz, FakeRegistry::utf16("9")};
       },
       false, 4},
  };
  for (const auto& c : cases) {
    FakeRegistry reg;
    c.arrange(reg);
    EXPECT_EQ(webview2_installed(reg), c.installed) << c.what;
    EXPECT_EQ(reg.opened, std::vector<FakeRegistry::Place>(order.begin(), order.begin() + c.opens)) << c.what;
    // opened also records tries at keys that do not exist, while a close is due just for keys that
    // were really opened. With nothing registered that makes four tries and no close; a key left
    // open would make the counts differ.
    EXPECT_EQ(static_cast<std::size_t>(reg.closed),
              std::count_if(reg.opened.begin(), reg.opened.end(), [&](auto& p) { return reg.keys.count(p); }))
        << c.what;
  }
}

TEST(RuntimeCheck, APresentRuntimeGoesOnAtOnce) {
  Fixture f;
  f.fakes.registry->set_pv(Hive::LocalMachine, kWebView2NativeKey, "120.0");
  EXPECT_TRUE(f.ensure());
  // No task means that no download was begun, so a normal start pays nothing for this check.
  EXPECT_EQ(f.runtime.spawned, 0);
  EXPECT_TRUE(f.fakes.requests.empty());
  EXPECT_TRUE(f.fakes.boxes->shown.empty());
  EXPECT_TRUE(f.fakes.sleeper->slept.empty());
}

TEST(RuntimeCheck, TheLinuxStandInReportsTheWebEngineOnTheFirstTry) {
  // These are the real services of the platform, not the fakes, so the test covers what a Linux
  // start really sees.
  auto system = platform::system_services("com.tavmo.desktop", "岚舟格桌面版");
  EXPECT_TRUE(webview2_installed(*system->registry));
  std::unique_ptr<platform::RegistryKey> key = system->registry->open_read(Hive::LocalMachine, kWebView2NativeKey);
  ASSERT_TRUE(key);
  std::optional<platform::RegValue> pv = key->value("pv");
  ASSERT_TRUE(pv);
  std::optional<std::string> text = registry_text(*pv);
  ASSERT_TRUE(text);
  EXPECT_TRUE(is_real_version(*text)) << *text;
  // Two dots mean a version of three parts, such as 1.2.3.
  EXPECT_EQ(std::count(text->begin(), text->end(), '.'), 2) << *text;
  EXPECT_FALSE(key->value("other"));
  for (auto [hive, path] : {std::pair{Hive::LocalMachine, kWebView2Wow64Key}, {Hive::CurrentUser, kWebView2NativeKey},
                            {Hive::CurrentUser, kWebView2Wow64Key}}) {
    // With the other three places absent, the answer can come from the first place alone.
    EXPECT_EQ(system->registry->open_read(hive, path), nullptr);
  }
}

TEST(RuntimeCheck, AFailedDownloadShowsMessageAAndRunsNothing) {
  using E = platform::HttpErrorKind;
  struct Case {
    const char* what;
    std::function<void(Fixture&)> arrange;
  };
  // The cases follow the download from building the client to checking the signature. Status 300
  // lies just outside the 2xx range, whose 201 is accepted in the download test below.
  const Case cases[] = {
      {"the client cannot be built", [](Fixture& f) { f.fakes.client_error = "no TLS"; }},
      {"a transport error or the time limit",
       [](Fixture& f) {
         f.fakes.failure = platform::HttpError{E::send, "https://example.invalid/", "timed out", std::nullopt};
       }},
      {"404", [](Fixture& f) { f.fakes.response.status = 404; }},
      {"300", [](Fixture& f) { f.fakes.response.status = 300; }},
      {"too many redirects",
       [](Fixture& f) { f.fakes.failure = platform::HttpError{E::redirect, "https://example.invalid/", {}, std::nullopt}; }},
      {"the body broke off",
       [](Fixture& f) { f.fakes.failure = platform::HttpError{E::body, "https://example.invalid/", {}, f.fakes.response}; }},
      {"the file cannot be written", [](Fixture& f) { f.fakes.temp->path_ = f.home.root() / "gone"; }},
      {"the signature is not Microsoft's", [](Fixture& f) { f.fakes.trust->trusted = false; }},
  };
  for (const auto& c : cases) {
    Fixture f;
    c.arrange(f);
    EXPECT_FALSE(f.ensure()) << c.what;
    EXPECT_EQ(f.runtime.spawned, 1) << c.what;  // the download ran as a task the main thread waited for
    EXPECT_EQ(f.fakes.boxes->shown, std::vector<std::string>{kRuntimeDownloadFailedText}) << c.what;
    // The two seconds belong to the message box; a failed download adds no waiting for a
    // registration, since no installer ran.
    EXPECT_EQ(f.fakes.sleeper->slept, std::vector<long>{2}) << c.what;
    EXPECT_TRUE(f.fakes.processes->ran.empty()) << c.what;
    EXPECT_FALSE(fs::exists(f.setup())) << c.what;  // nothing left that could be started
  }
}

TEST(RuntimeCheck, TheDownloadAsksForTheLinkWithTheTimeLimitAndChecksTheWrittenFile) {
  Fixture f;
  f.fakes.response.status = 201;
  // Called directly instead of through ensure(), which would delete the file before its content
  // could be read.
  EXPECT_TRUE(download_webview2_bootstrapper(*f.fakes.services, f.setup()));
  ASSERT_EQ(f.fakes.client_options.size(), 1u);
  EXPECT_EQ(f.fakes.client_options[0].timeout, std::chrono::seconds(120));
  ASSERT_EQ(f.fakes.requests.size(), 1u);
  EXPECT_EQ(f.fakes.requests[0].method, "GET");
  EXPECT_EQ(f.fakes.requests[0].url, "https://go.microsoft.com/fwlink/p/?LinkId=2124703");
  EXPECT_TRUE(f.fakes.requests[0].headers.empty());
  EXPECT_EQ(f.fakes.trust->checked, std::vector<fs::path>{f.setup()});
  // The signature check has to see the finished file on disk; checking before the write would say
  // nothing about what is later run.
  EXPECT_TRUE(f.fakes.trust->existed_when_checked);
  std::ifstream in(f.setup(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "MZ bootstrapper");
}

TEST(RuntimeCheck, TheInstallerRunsSilentlyAndTheOutcomeDecidesOnlyWhenNothingIsFound) {
  struct Case {
    const char* what;
    base::Result<int> installer;  // the exit code, or why it did not start
    // Check 1 comes right after the installer ends and check n after n - 1 pauses, so 11 means ten
    // pauses of one second.
    int found_on_check;  // 0: never
    bool result;
    std::vector<std::string> boxes;
    std::size_t sleeps;  // one-second pauses before the box (the box's own 2 s come after)
  };
  // The exit code matters just when the runtime is not found after 15 pauses: exit 0 then gives
  // the "not detected" text, and a non-zero code or a failed start gives the "install failed"
  // text. Code 1602 with a runtime found at check 3 is still a success.
  const Case cases[] = {
      {"exit 0, registered 10 s later", 0, 11, true, {}, 10},
      {"exit 0, found at once", 0, 1, true, {}, 0},
      {"declined, found anyway", 1602, 3, true, {}, 2},
      {"cannot start", base::Error{"Permission denied"}, 0, false, {kRuntimeInstallFailedText}, 15},
      {"non-zero exit, never found", 5, 0, false, {kRuntimeInstallFailedText}, 15},
      {"exit 0, never found", 0, 0, false, {kRuntimeNotDetectedText}, 15},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.fakes.processes->outcome = c.installer;
    int sleeps = 0;
    auto appear = [&] { f.fakes.registry->set_pv(Hive::CurrentUser, kWebView2NativeKey, "120.0"); };
    f.fakes.processes->on_run = [&] {
      if (c.found_on_check == 1) appear();
    };
    f.fakes.sleeper->on_sleep = [&] {
      // Registers the runtime during pause n - 1, so that check n finds it: for 3, in the second
      // pause. For 0 and 1 the comparison is with -1 and 0, which the counter, being at least 1
      // here, does not meet.
      if (++sleeps == c.found_on_check - 1) appear();
    };
    EXPECT_EQ(f.ensure(), c.result) << c.what;
    ASSERT_EQ(f.fakes.processes->ran.size(), 1u) << c.what;
    EXPECT_EQ(f.fakes.processes->ran[0].first, f.setup().string()) << c.what;
    EXPECT_EQ(f.fakes.processes->ran[0].second, (std::vector<std::string>{"/silent", "/install"})) << c.what;
    EXPECT_TRUE(f.fakes.processes->existed_when_run) << c.what;
    EXPECT_FALSE(fs::exists(f.setup())) << c.what;  // deleted whatever the outcome
    EXPECT_EQ(f.fakes.boxes->shown, c.boxes) << c.what;
    // For a runtime that is not found this builds fifteen ones followed by a 2, so both the length
    // and the order of the waits are checked.
    std::vector<long> slept(c.sleeps, 1);
    if (!c.boxes.empty()) slept.push_back(2);
    EXPECT_EQ(f.fakes.sleeper->slept, slept) << c.what;
  }
}

TEST(RuntimeCheck, AnUndeletableInstallerIsPassedOver) {
  Fixture f;
  // The installer replaces its file with a folder that the delete cannot remove.
  f.fakes.processes->on_run = [&] {
    fs::remove(f.setup());
    // A folder with something in it is not removed by a plain file delete, which makes the
    // clean-up fail.
    fs::create_directories(f.setup() / "busy");
  };
  f.fakes.registry->keys.clear();
  // The runtime appears during the first pause, so a failed clean-up is the one thing that could
  // still spoil the result.
  f.fakes.sleeper->on_sleep = [&] { f.fakes.registry->set_pv(Hive::LocalMachine, kWebView2NativeKey, "1"); };
  EXPECT_TRUE(f.ensure());
  EXPECT_TRUE(f.fakes.boxes->shown.empty());
}

TEST(RuntimeCheck, TheMessageBoxGetsTheTextUnchangedAndTheCallerWaitsTwoSeconds) {
  Fixture f;
  // Quotes, a line break and non-ASCII text would show any escaping or re-encoding on the way to
  // the box.
  const std::string text = "It's 'quoted'\n第二行";
  show_message_box(*f.fakes.services, text);
  EXPECT_EQ(f.fakes.boxes->shown, std::vector<std::string>{text});
  EXPECT_EQ(f.fakes.sleeper->slept, std::vector<long>{2});
}

// The other tests compare with the constants themselves and would pass whatever these said; here
// the wording itself is pinned.
TEST(RuntimeCheck, TheMessagesAreTheFixedTexts) {
  EXPECT_STREQ(kRuntimeDownloadFailedText,
               "检测到系统缺少 WebView2 运行时，且自动下载安装器失败（请检查网络）。\n"
               "请到微软官网搜索「WebView2 Runtime」手动安装后再打开本程序。");
  EXPECT_STREQ(kRuntimeInstallFailedText,
               "WebView2 运行时安装未完成（可能取消了管理员确认）。\n"
               "请手动安装 WebView2 Runtime（微软官网下载）后再打开本程序。");
  EXPECT_STREQ(kRuntimeNotDetectedText, "WebView2 运行时已安装但暂未检测到，请重新打开本程序。");
}

}  // namespace
}  // namespace tq
