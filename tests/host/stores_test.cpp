#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <fstream>
#include <iterator>
#include <thread>

#include "fake_app.hpp"
#include "no_data_dir_app.hpp"
#include "main/startup/app_main.hpp"
#include "main/windows/main_window.hpp"
#include "main/stores/stores.hpp"
#include "main/widget/widget_store.hpp"
#include "widget_fakes.hpp"

namespace tq {
namespace {

using testing::FakeApp;
using testing::NoDataDirApp;
using testing::TempHome;
namespace fs = std::filesystem;

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The names in a folder, without the stores' lock files (which hold nothing).
std::vector<std::string> files_but_locks(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename();
    if (!(name.starts_with(".") && name.ends_with(".lock"))) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Runs `body` in a child process, as an unprivileged user when the test runs as root (root may write
// anywhere), with everything below `owned` given to that user first. Answers the child's exit code;
// what it wrote to its pipe end lands in `said`.
int in_child_as_user(const fs::path& owned, const std::function<int(int out)>& body, std::string* said = nullptr) {
  constexpr uid_t kNobody = 65534;
  const bool root = ::geteuid() == 0;
  if (root) {
    ::chown(owned.c_str(), kNobody, kNobody);
    for (const auto& e : fs::recursive_directory_iterator(owned)) ::lchown(e.path().c_str(), kNobody, kNobody);
  }
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::close(fds[0]);
    if (root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(100);
    ::_exit(body(fds[1]));
  }
  ::close(fds[1]);
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  if (said) *said = text;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ReadJson, IsStrict) {
  struct Case {
    std::string bytes;
    std::optional<Json> expected;
  };
  const Case cases[] = {
      {R"({"a":1})", Json{{"a", 1}}},
      {" \t\r\n[1,\"岚\"] \n\t\r", Json{1, "岚"}},
      {"null", Json(nullptr)},
      {"\"text\"", Json("text")},
      {"0", Json(0)},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"\xEF\xBB\xBF{}", std::nullopt},
      {"{\"a\":\"\xC3\"}", std::nullopt},      // cut UTF-8 sequence
      {"{\"a\":\"\xED\xA0\x80\"}", std::nullopt},  // encoded surrogate
      {"{\"a\":\"\\ud800\"}", Json{{"a", "\xEF\xBF\xBD"}}},  // lone escaped surrogate: U+FFFD
      {"{} {}", std::nullopt},
      {"{}x", std::nullopt},
      {"{}\f", std::nullopt},
      {std::string("{}\0", 3), std::nullopt},
      {"{'a':1}", std::nullopt},
      {"[1,]", std::nullopt},
      {nested_arrays(127), Json::parse(nested_arrays(127))},
      {nested_arrays(128), std::nullopt},
      {"{\"s\":\"[[[[\"," + std::string("\"d\":") + nested_arrays(126) + "}", Json::parse("{\"s\":\"[[[[\",\"d\":" + nested_arrays(126) + "}")},
  };
  for (const Case& c : cases) {
    TempHome home;
    home.write_store("settings.json", c.bytes);
    EXPECT_EQ(read_json(home.data_dir() / "settings.json"), c.expected) << c.bytes;
  }
  TempHome home;
  EXPECT_EQ(read_json(home.data_dir() / "missing.json"), std::nullopt);
  EXPECT_EQ(read_json(home.root()), std::nullopt);  // a folder
}

// The peak memory this process has held, in KiB.
long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}

// In a child process: reads the store at `path`, bounded in what it may wait and take should it read
// what it must not; ends with 0 when it read nothing and took no memory for it.
[[noreturn]] void read_outside_input(const fs::path& path) {
  ::alarm(20);  // a reader that waits on a pipe ends here
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  statm >> pages;
  rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
  rlimit lim{now + (512 << 20), now + (512 << 20)};
  ::setrlimit(RLIMIT_AS, &lim);
  const long before = peak_kib();
  std::optional<Json> read = read_json(path);
  std::_Exit(!read && peak_kib() - before < 8 * 1024 ? 0 : 1);
}

TEST(ReadJson, AFileOfTheLargestStoreSizeReads) {
  TempHome home;
  home.write_store("settings.json", "{}" + std::string(kMaxStoreBytes - 2, ' '));
  EXPECT_EQ(read_json(home.data_dir() / "settings.json"), Json::object());
}

TEST(ReadJsonDeathTest, APipeADeviceOrALargerFileIsNotAStore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"a pipe with no writer", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"a file one byte over the limit",
       [](const fs::path& p) { std::ofstream(p, std::ios::binary) << "{}" << std::string(kMaxStoreBytes - 1, ' '); }},
      {"a folder", [](const fs::path& p) { fs::create_directories(p); }},
  };
  for (const Case& c : cases) {
    TempHome home;
    fs::create_directories(home.data_dir());
    const fs::path store = home.data_dir() / "settings.json";
    c.make(store);
    EXPECT_EXIT(read_outside_input(store), ::testing::ExitedWithCode(0), "") << c.what;
  }
}

TEST(DeepMerge, EdgeRules) {
  struct Case {
    const char* base;
    const char* patch;
    const char* merged;
  };
  const Case cases[] = {
      {R"({"remindSound":{"enabled":true,"volume":0.85},"reminded":{"k":1}})", R"({"remindSound":{"volume":0.5}})",
       R"({"remindSound":{"enabled":true,"volume":0.5},"reminded":{"k":1}})"},
      {R"({"a":1})", "null", R"({"a":1})"},
      {R"({"a":1})", "[]", R"({"a":1})"},
      {R"({"a":1})", "3", R"({"a":1})"},
      {R"({"a":1})", R"("x")", R"({"a":1})"},
      {R"({"a":1,"b":2})", R"({"a":null})", R"({"a":null,"b":2})"},
      {R"({"a":[1,2,3]})", R"({"a":[9]})", R"({"a":[9]})"},
      {R"({"a":{"x":1}})", R"({"a":[9]})", R"({"a":[9]})"},
      {R"({"a":[1]})", R"({"a":{"x":1}})", R"({"a":[1]})"},  // an array under the key takes no members
      {R"({"a":5})", R"({"a":{"x":1}})", R"({"a":5})"},
      {R"({"a":null})", R"({"a":{"x":1}})", R"({"a":{"x":1}})"},
      {R"({"a":null})", R"({"a":{}})", R"({"a":null})"},
      {R"({})", R"({"a":{}})", R"({"a":{}})"},
      {R"({"a":{"b":{"c":1,"d":2}}})", R"({"a":{"b":{"c":{"e":3}}}})", R"({"a":{"b":{"c":1,"d":2}}})"},
      {R"({"a":{"b":{"c":{"x":0},"d":2}}})", R"({"a":{"b":{"c":{"e":3}}}})", R"({"a":{"b":{"c":{"e":3,"x":0},"d":2}}})"},
      {"null", R"({"a":1})", R"({"a":1})"},
      {"null", "{}", "null"},
      {"[1]", R"({"a":1})", "[1]"},
      {R"("text")", R"({"a":1})", R"("text")"},
  };
  for (const Case& c : cases) {
    Json base = Json::parse(c.base), patch = Json::parse(c.patch);
    const Json base_before = base, patch_before = patch;
    EXPECT_EQ(deep_merge(base, patch), Json::parse(c.merged)) << c.base << " + " << c.patch;
    EXPECT_EQ(base, base_before);
    EXPECT_EQ(patch, patch_before);
  }
}

TEST(DeepMerge, APatchTooDeepToStoreChangesNothingAndNothingRecursesThroughIt) {
  const Json base = {{"keep", 1}};
  for (std::size_t depth : {128u, 100000u}) {
    std::string patch_text;
    for (std::size_t i = 1; i < depth; ++i) patch_text += "{\"k\":";
    patch_text += "{}" + std::string(depth - 1, '}');
    Json patch = Json::parse(patch_text);
    EXPECT_EQ(deep_merge(base, patch), base) << depth;
    // Nor is a value that deep ever written out as text.
    EXPECT_EQ(to_compact_json(patch), std::nullopt) << depth;
    EXPECT_EQ(to_compact_json(Json::parse(nested_arrays(static_cast<int>(depth)))), std::nullopt) << depth;
  }
  Json patch = Json::parse(nested_arrays(126));
  EXPECT_EQ(deep_merge(base, Json{{"a", patch}}), (Json{{"keep", 1}, {"a", patch}}));
  EXPECT_EQ(to_compact_json(Json{{"a", patch}}), "{\"a\":" + nested_arrays(126) + "}");
}

TEST(SetSettings, WritesSendsAndAnswersTheMerge) {
  struct Case {
    const char* stored;  // null: no file
    const char* patch;
    const char* file;  // what settings.json holds afterwards, also the answer and the event's data
  };
  const Case cases[] = {
      {R"({"remindSound":{"enabled":true,"volume":0.85},"reminded":{"r1":1700000000000}})", R"({"remindSound":{"volume":0.5}})",
       R"({"remindSound":{"enabled":true,"volume":0.5},"reminded":{"r1":1700000000000}})"},
      // Patches that are not objects change nothing, yet the file is rewritten (compact) and announced.
      {R"( {"remindSound":{"volume":0.85}} )", "null", R"({"remindSound":{"volume":0.85}})"},
      {R"( {"remindSound":{"volume":0.85}} )", "[]", R"({"remindSound":{"volume":0.85}})"},
      {R"( {"remindSound":{"volume":0.85}} )", "3", R"({"remindSound":{"volume":0.85}})"},
      {nullptr, "{}", "{}"},
      {"null", R"({"a":1})", R"({"a":1})"},
      {"[1]", R"({"remindSound":{"volume":0.5}})", "[1]"},
  };
  for (const Case& c : cases) {
    TempHome home;
    if (c.stored) home.write_store("settings.json", c.stored);
    FakeApp app;
    base::Result<Json> answer = set_settings(app, Json::parse(c.patch));
    ASSERT_TRUE(answer.ok()) << c.patch;
    EXPECT_EQ(file_text(home.data_dir() / "settings.json"), c.file) << c.patch;
    EXPECT_EQ(answer.value(), Json::parse(c.file));
    ASSERT_EQ(app.emitted().size(), 1u);
    EXPECT_EQ(app.emitted()[0].first, "tq-sync");
    EXPECT_EQ(app.emitted()[0].second, (Json{{"type", "settings"}, {"data", Json::parse(c.file)}}));
  }
}

// A store that is there but cannot be read is never taken for an empty one: every change of it
// fails with a reason that names the file, sends nothing and leaves the file as it is. Only a new
// session replaces what auth.json held, since it keeps nothing of it.
TEST(Stores, AChangeOfAStoreThatCannotBeReadFailsAndLeavesIt) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* why;
  };
  const Case cases[] = {
      {"one byte over the bound",
       [](const fs::path& p) { std::ofstream(p, std::ios::binary) << "{}" << std::string(kMaxStoreBytes - 1, ' '); },
       "文件大于 16 MiB"},
      {"cut off", [](const fs::path& p) { std::ofstream(p, std::ios::binary) << R"({"remindSound":{"volume":0.35})"; },
       "不是有效的 JSON"},
      {"a byte-order mark", [](const fs::path& p) { std::ofstream(p, std::ios::binary) << "\xEF\xBB\xBF{}"; },
       "不是有效的 JSON"},
      {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "Invalid argument"},
      {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, "Is a directory"},
  };
  using Change = std::function<base::Result<Json>(FakeApp&)>;
  const std::pair<const char*, Change> changes[] = {
      {"settings.json", [](FakeApp& a) { return set_settings(a, Json{{"remindSound", {{"volume", 0.5}}}}); }},
      {"widget.json", [](FakeApp& a) { return widget_set(a, Json{{"alphaIdx", 1}}); }},
      {"widget.json", [](FakeApp& a) { return widget_set_locked(a, true); }},
      {"widget.json", [](FakeApp& a) { return widget_set_collapsed(a, true, nullptr); }},
  };
  for (const Case& c : cases) {
    for (const auto& [name, change] : changes) {
      SCOPED_TRACE(std::string(c.what) + " at " + name);
      TempHome home;
      FakeApp app;
      fs::create_directories(home.data_dir());
      const fs::path store = home.data_dir() / name;
      c.make(store);
      const std::string before = fs::is_regular_file(store) ? file_text(store) : "";
      base::Result<Json> r = change(app);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().rfind("无法读取 " + std::string(name) + "（", 0), 0u) << r.error();
      EXPECT_NE(r.error().find(c.why), std::string::npos) << r.error();
      EXPECT_TRUE(r.error().ends_with("），未作更改")) << r.error();
      EXPECT_TRUE(app.emitted().empty());
      if (fs::is_regular_file(store)) {
        EXPECT_EQ(file_text(store), before);
      } else {
        EXPECT_TRUE(fs::is_fifo(store) || fs::is_directory(store / "inside"));
      }
      EXPECT_EQ(files_but_locks(home.data_dir()), std::vector<std::string>{name}) << "no temporary file stays";
    }
  }
  // A new session keeps nothing of the old file: it replaces it, readable or not.
  TempHome home;
  home.write_store("auth.json", "{\"token\":");
  FakeApp app;
  ASSERT_TRUE(auth_set(app, "t", nullptr).ok());
  EXPECT_EQ(file_text(home.data_dir() / "auth.json"), R"({"token":"t","user":null})");
}

// What would be longer than the bound of the reader is not written, so it can never come back as a
// store that reads as empty: the command fails with a Chinese reason, sends nothing and the file
// keeps what it held. A store of exactly the bound is written and read back.
TEST(Stores, AWriteLongerThanTheReadBoundIsRefusedAndChangesNothing) {
  TempHome home;
  FakeApp app;
  ASSERT_TRUE(set_settings(app, Json{{"remindSound", {{"volume", 0.85}, {"repeat", 3}}}}).ok());
  ASSERT_TRUE(auth_set(app, "token", Json{{"username", "demo"}}).ok());
  const std::string settings = file_text(home.data_dir() / "settings.json");
  const std::string auth = file_text(home.data_dir() / "auth.json");
  const std::size_t sent = app.emitted().size();

  const std::string big(17 << 20, 'x');
  const std::string refused = "内容大于 16 MiB，无法保存 ";
  base::Result<Json> r = set_settings(app, Json{{"note", big}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), refused + "settings.json，未作更改");
  r = auth_set(app, "token2", Json{{"username", "demo"}, {"bio", big}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), refused + "auth.json，未作更改");
  r = widget_set(app, Json{{"colors", big}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), refused + "widget.json，未作更改");
  EXPECT_EQ(app.emitted().size(), sent);
  EXPECT_EQ(file_text(home.data_dir() / "settings.json"), settings);
  EXPECT_EQ(file_text(home.data_dir() / "auth.json"), auth);
  EXPECT_FALSE(fs::exists(home.data_dir() / "widget.json"));
  // The next change starts from what was kept.
  r = set_settings(app, Json{{"remindSound", {{"volume", 0.5}}}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), (Json{{"remindSound", {{"repeat", 3}, {"volume", 0.5}}}}));

  // The largest store there can be: its text exactly the bound long.
  const std::string overhead = R"({"note":""})";
  const Json largest = {{"note", std::string(kMaxStoreBytes - overhead.size(), 'y')}};
  ASSERT_TRUE(write_json(home.data_dir() / "widget.json", largest));
  EXPECT_EQ(fs::file_size(home.data_dir() / "widget.json"), kMaxStoreBytes);
  EXPECT_EQ(read_json(home.data_dir() / "widget.json"), largest);
  const Json one_more = {{"note", std::string(kMaxStoreBytes - overhead.size() + 1, 'y')}};
  EXPECT_FALSE(write_json(home.data_dir() / "widget.json", one_more));
  EXPECT_EQ(read_json(home.data_dir() / "widget.json"), largest);
}

TEST(AuthStore, SetAndClearWriteAndAnnounce) {
  TempHome home;
  FakeApp app;
  const fs::path file = home.data_dir() / "auth.json";

  base::Result<Json> set = auth_set(app, "t", nullptr);
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set.value(), (Json{{"token", "t"}, {"user", nullptr}}));
  EXPECT_EQ(file_text(file), R"({"token":"t","user":null})");
  ASSERT_EQ(app.emitted().size(), 1u);  // no widget window: no widget-refresh
  EXPECT_EQ(app.emitted()[0], std::make_pair(std::string("tq-auth"), set.value()));

  Json user = Json::parse(R"({"username":"张三","avatar":"a\"b","id":7,"extra":{"z":1,"a":2}})");
  ASSERT_TRUE(auth_set(app, "", user).ok());
  EXPECT_EQ(file_text(file), R"({"token":"","user":{"avatar":"a\"b","extra":{"a":2,"z":1},"id":7,"username":"张三"}})");

  // Once the widget window exists (shown or not), both commands also send widget-refresh.
  ASSERT_TRUE(app.create_window(fw::WindowBuilder("widget", "renderer/widget.html").visible(false).options()).ok());
  app.fake("widget")->set_visible(false);
  std::size_t before = app.emitted().size();
  base::Result<Json> cleared = auth_clear(app);
  ASSERT_TRUE(cleared.ok());
  EXPECT_EQ(cleared.value(), Json::object());
  EXPECT_EQ(file_text(file), "{}");
  ASSERT_EQ(app.emitted().size(), before + 2);
  EXPECT_EQ(app.emitted()[before], std::make_pair(std::string("tq-auth"), Json::object()));
  EXPECT_EQ(app.emitted()[before + 1], std::make_pair(std::string("widget-refresh"), Json(nullptr)));
  ASSERT_TRUE(auth_set(app, "t2", nullptr).ok());
  EXPECT_EQ(app.emitted().back().first, "widget-refresh");

  // Once it is gone again, no more widget-refresh.
  app.remove_window("widget");
  before = app.emitted().size();
  ASSERT_TRUE(auth_clear(app).ok());
  EXPECT_EQ(app.emitted().size(), before + 1);
}

TEST(Stores, WithoutDataFolderNothingIsWrittenOrSent) {
  TempHome home;
  NoDataDirApp app;
  for (base::Result<Json> r : {auth_set(app, "t", nullptr), auth_clear(app), set_settings(app, Json{{"a", 1}})}) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "无法获取 app data 目录");
  }
  EXPECT_TRUE(app.emitted.empty());
  EXPECT_TRUE(fs::is_empty(home.root() / "data"));
}

TEST(Stores, EveryWriteRenewsEveryWindowsInitScript) {
  TempHome home;
  FakeApp app;
  ASSERT_TRUE(build_main_window(app, std::make_shared<std::atomic<bool>>(false)));
  ASSERT_TRUE(app.create_window(fw::WindowBuilder("widget", "renderer/widget.html").init_script("old").options()).ok());

  const std::pair<const char*, std::function<void()>> writes[] = {
      {"auth_set", [&] { (void)auth_set(app, "tok", Json{{"username", "u"}}); }},
      {"set_settings", [&] { (void)set_settings(app, Json{{"remindSound", {{"volume", 0.5}}}}); }},
      {"write_store", [&] { write_store(app, *widget_path(app.info()), Json{{"alphaIdx", 2}}); }},
      {"auth_clear", [&] { (void)auth_clear(app); }},
  };
  for (const auto& [what, write] : writes) {
    write();
    std::optional<std::string> now = inject_init_script(app);
    ASSERT_TRUE(now);
    for (const char* label : {"main", "widget"}) {
      EXPECT_EQ(app.fake(label)->init_scripts(), std::vector<std::string>{*now}) << what << " in " << label;
    }
  }
  EXPECT_EQ(inject_init_script(app),
            R"(window.__TQ_INIT__={auth:{},settings:{"remindSound":{"volume":0.5}},widget:{"alphaIdx":2}};)");

  // A write on a worker thread hands its script to the main thread; a script that arrives there
  // after the script of a later write is dropped.
  auto on_worker = [&](int alpha) {
    std::thread([&] { update_store(app, *widget_path(app.info()), [&](auto) { return Json{{"alphaIdx", alpha}}; }); }).join();
  };
  auto scripts_are = [&](const std::string& script) {
    for (const char* label : {"main", "widget"}) EXPECT_EQ(app.fake(label)->init_scripts(), std::vector<std::string>{script}) << label;
  };
  const std::string before = inject_init_script(app).value();
  on_worker(1);
  scripts_are(before);
  app.run_posted();
  scripts_are(inject_init_script(app).value());
  on_worker(0);
  ASSERT_TRUE(set_settings(app, Json{{"later", true}}).ok());
  const std::string later = inject_init_script(app).value();
  app.run_posted();
  scripts_are(later);
  EXPECT_NE(later.find(R"("later":true)"), std::string::npos);
}

TEST(WriteJson, ReadersNeverSeeATornFile) {
  TempHome home;
  FakeApp app;
  ASSERT_TRUE(auth_set(app, "start", nullptr).ok());
  const fs::path file = home.data_dir() / "auth.json";
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      std::optional<Json> v = read_json(file);
      if (!v || !v->is_object() || !v->contains("token")) torn++;
      reads++;
    }
  });
  Json user = {{"username", std::string(2000, 'x')}};
  for (int i = 0; i < 1000; ++i) (void)auth_set(app, "token-" + std::to_string(i), user);
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
  EXPECT_EQ(read_json(file)->at("token"), "token-999");
  // No temporary file is left behind.
  EXPECT_EQ(files_but_locks(home.data_dir()), std::vector<std::string>{"auth.json"});
}

TEST(WriteJson, FailedWriteKeepsTheOldContent) {
  TempHome home;
  home.write_store("settings.json", R"({"keep":1})");
  home.write_store("auth.json", R"({"token":"old","user":null})");
  const fs::path dir = home.data_dir();

  // The folder is read-only for the writer. Root may write anywhere, so then the writes run in a
  // child process as an unprivileged user.
  auto attempt = [&] {
    FakeApp app;
    bool settings_written = write_json(dir / "settings.json", Json{{"new", 1}}).ok();
    (void)set_settings(app, Json{{"new", 2}});
    (void)auth_clear(app);
    return settings_written;
  };
  if (::geteuid() == 0) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      ::_exit(attempt() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  } else {
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(attempt());
    fs::permissions(dir, fs::perms::owner_all);
  }
  EXPECT_EQ(file_text(dir / "settings.json"), R"({"keep":1})");
  EXPECT_EQ(file_text(dir / "auth.json"), R"({"token":"old","user":null})");

  // A value too deep to be read back is not written either.
  EXPECT_FALSE(write_json(dir / "settings.json", Json::parse(nested_arrays(128))));
  EXPECT_TRUE(write_json(dir / "settings.json", Json::parse(nested_arrays(127))));
  EXPECT_EQ(file_text(dir / "settings.json"), nested_arrays(127));
}

TEST(WriteJson, FailedLogoutWriteDeletesTheSession) {
  TempHome home;
  home.write_store("auth.json", R"({"token":"secret","user":{"username":"u"}})");
  FakeApp app;
  // Writes of more than one byte fail; deleting still works.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit tiny{1, old.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  base::Result<Json> cleared = auth_clear(app);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);

  ASSERT_TRUE(cleared.ok());
  EXPECT_EQ(cleared.value(), Json::object());
  EXPECT_FALSE(fs::exists(home.data_dir() / "auth.json"));
  EXPECT_EQ(files_but_locks(home.data_dir()), std::vector<std::string>{});
  ASSERT_EQ(app.emitted().size(), 1u);
  EXPECT_EQ(app.emitted()[0].second, Json::object());
}

TEST(AuthStore, LogoutInAReadOnlyFolderIsWrittenOverInPlace) {
  struct Case {
    const char* what;
    mode_t file_mode;
    int code;             // 0: cleared, 1: rejected
    std::string said;     // the rejection's text
    std::string left;     // auth.json afterwards
  };
  const std::string session = R"({"token":"secret","user":{"username":"u"}})";
  const Case cases[] = {
      {"the file can be written", 0600, 0, "", "{}"},
      {"the file cannot be written either", 0400, 1, "Permission denied (os error 13)", session},
  };
  for (const auto& c : cases) {
    TempHome home;
    home.write_store("auth.json", session);
    const fs::path dir = home.data_dir();
    ::chmod((dir / "auth.json").c_str(), c.file_mode);
    ::chmod(dir.c_str(), 0500);  // neither a new file nor a removal
    std::string said;
    int code = in_child_as_user(home.root(), [](int out) {
      FakeApp app;
      base::Result<Json> cleared = auth_clear(app);
      if (!cleared.ok()) {
        (void)!::write(out, cleared.error().data(), cleared.error().size());
        return app.emitted().empty() ? 1 : 3;
      }
      return cleared.value() == Json::object() && app.emitted().size() == 1 ? 0 : 2;
    }, &said);
    ::chmod(dir.c_str(), 0700);
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_EQ(said, c.said) << c.what;
    EXPECT_EQ(file_text(dir / "auth.json"), c.left) << c.what;
  }
}

TEST(Stores, TwoProcessesLoseNoUpdate) {
  constexpr int kEach = 300;
  // One update of the store by the process named by `prefix`: it adds the member prefix + i, and
  // every update also changes a member both write, so that each one reads and rewrites the file.
  using Update = std::function<bool(FakeApp& app, const std::string& prefix, int i)>;
  struct Case {
    const char* store;
    Update update;
    std::size_t others;  // the members beside those the updates add
  };
  const Case cases[] = {
      {"settings.json",
       [](FakeApp& app, const std::string& prefix, int i) {
         return set_settings(app, Json{{prefix + std::to_string(i), i}, {"last", prefix}}).ok();
       },
       1},
      // The page's patch, then in turn each of the widget's other writers, which must keep the
      // other process's members as well.
      {"widget.json",
       [](FakeApp& app, const std::string& prefix, int i) {
         if (!widget_set(app, Json{{prefix + std::to_string(i), i}}).ok()) return false;
         switch (i % 3) {
           case 0: return widget_set_locked(app, i % 2 == 0).ok();
           case 1: return widget_set_collapsed(app, false, nullptr).ok();
           default: {
             testing::FakeWidgetWindow window(widget_path(app.info()).value());
             window.size = PixelSize{360, 400 + i};
             window.position = fw::Point{i, i};
             save_widget_bounds(app, window);
             return true;
           }
         }
       },
       4},  // bounds, collapsed, expandedHeight, locked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.store);
    TempHome home;
    home.write_store(c.store, "{}");
    auto writer = [&c](const std::string& prefix) {
      return [&c, prefix](int) {
        FakeApp app;
        for (int i = 0; i < kEach; ++i) {
          if (!c.update(app, prefix, i)) return 1;
        }
        return 0;
      };
    };
    int code_a = -1, code_b = -1;
    std::thread a([&] { code_a = in_child_as_user(home.root(), writer("a")); });
    std::thread b([&] { code_b = in_child_as_user(home.root(), writer("b")); });
    a.join();
    b.join();
    EXPECT_EQ(code_a, 0);
    EXPECT_EQ(code_b, 0);
    std::optional<Json> stored = read_json(home.data_dir() / c.store);
    ASSERT_TRUE(stored);
    int lost = 0;
    for (int i = 0; i < kEach; ++i) {
      for (const char* prefix : {"a", "b"}) {
        if (stored->value(prefix + std::to_string(i), -1) != i) ++lost;
      }
    }
    EXPECT_EQ(lost, 0) << "of " << 2 * kEach;
    EXPECT_EQ(stored->size(), 2u * kEach + c.others);
  }
}

TEST(Stores, LeftoverTemporaryFilesGoAtStartAndBeforeEachWrite) {
  TempHome home;
  home.write_store("auth.json", R"({"token":"t","user":null})");
  const fs::path dir = home.data_dir();
  ::chmod(dir.c_str(), 0755);
  // What writes cut off between the temporary file and the rename leave, beside a file of someone else.
  for (const char* name : {".auth.json.Ab12Cd", ".settings.json.x9Y8z7", ".widget.json.QQQQQQ", ".auth.json.ab",
                           "auth.json.Ab12Cd", "notes.txt"}) {
    std::ofstream(dir / name) << R"({"token":"leaked"})";
  }
  FakeApp app;
  tidy_data_dir(app);
  EXPECT_EQ(files_but_locks(dir), (std::vector<std::string>{".auth.json.ab", "auth.json", "auth.json.Ab12Cd", "notes.txt"}));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  std::ofstream(dir / ".settings.json.k1k2k3") << "{}";
  ASSERT_TRUE(set_settings(app, Json{{"a", 1}}).ok());
  std::ofstream(dir / ".auth.json.k1k2k3") << R"({"token":"leaked"})";
  ASSERT_TRUE(auth_clear(app).ok());
  EXPECT_EQ(files_but_locks(dir),
            (std::vector<std::string>{".auth.json.ab", "auth.json", "auth.json.Ab12Cd", "notes.txt", "settings.json"}));
}

TEST(Stores, LeftoverCustomSoundTemporariesGoAtStart) {
  TempHome home;
  const fs::path sounds = home.data_dir() / "sounds";
  fs::create_directories(sounds);
  // A pick of a custom sound killed at its rename leaves its copy under a hidden name, beside the
  // sound in use and files that are not such copies.
  for (const char* name : {".custom.mp3.Ab12Cd", ".custom.flac.x9Y8z7", ".custom.m4a.QQQQQQ", ".custom.mp3.ab",
                           ".custom.txt.Ab12Cd", "custom.mp3", "custom.mp3.Ab12Cd"}) {
    std::ofstream(sounds / name) << "ID3";
  }
  FakeApp app;
  tidy_data_dir(app);
  EXPECT_EQ(files_but_locks(sounds),
            (std::vector<std::string>{".custom.mp3.ab", ".custom.txt.Ab12Cd", "custom.mp3", "custom.mp3.Ab12Cd"}));
}

TEST(WriteJson, NewFolderIs0700AndFilesAre0600) {
  TempHome home;
  mode_t old_mask = ::umask(022);
  FakeApp app;
  ASSERT_TRUE(auth_set(app, "t", nullptr).ok());
  ASSERT_TRUE(set_settings(app, Json::object()).ok());
  ::umask(old_mask);
  auto mode = [](const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode(home.data_dir()), 0700u);
  EXPECT_EQ(mode(home.data_dir() / "auth.json"), 0600u);
  EXPECT_EQ(mode(home.data_dir() / "settings.json"), 0600u);

  // An existing store written by something else with a wider mode becomes 0600 at the next write.
  home.write_store("widget.json", "{}");
  ::chmod((home.data_dir() / "widget.json").c_str(), 0644);
  ASSERT_TRUE(write_json(home.data_dir() / "widget.json", Json{{"locked", true}}));
  EXPECT_EQ(mode(home.data_dir() / "widget.json"), 0600u);
}

}  // namespace
}  // namespace tq
