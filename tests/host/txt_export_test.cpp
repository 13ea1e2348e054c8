// The to-do export: the dialog's name and filter per kind, the text file's exact bytes, and the
// answer of every outcome with all five keys.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>

#include "fake_app.hpp"
#include "main/records/records.hpp"
#include "main/export/txt_export.hpp"
#include "widget_fakes.hpp"

namespace tq {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// The elements may be of any JSON type, which lets the tests mix in strings and arrays. Text that
// is not a JSON array throws.
std::vector<Json> rows(const char* json) { return Json::parse(json).get<std::vector<Json>>(); }

// Writes bytes as two hex digits each with single spaces between, so 0xEF 0xBB gives "EF BB". The
// loop variable is unsigned because a negative char would index before the start of digits.
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The answer as the page gets it, checked to carry every key in its order with its type.
Json answer(const ExportResp& resp) {
  const std::string text = serialize_export_resp(resp);
  const Json j = Json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [k, _] : j.items()) keys.push_back(k);
  // Order is checked on the raw text, since the parsed object sorts its keys and would hide a
  // wrong order. The first six characters are the brace, the quoted ok and the colon.
  EXPECT_EQ(text.substr(0, 6), R"({"ok":)") << text;
  EXPECT_LT(text.find("\"canceled\""), text.find("\"path\"")) << text;
  EXPECT_LT(text.find("\"path\""), text.find("\"count\"")) << text;
  EXPECT_LT(text.find("\"count\""), text.find("\"msg\"")) << text;
  // With the size fixed at five and each key looked up below, an extra key fails as surely as a
  // missing one.
  EXPECT_EQ(j.size(), 5u) << text;
  EXPECT_TRUE(j["ok"].is_boolean() && j["canceled"].is_boolean() && j["path"].is_string() &&
              j["count"].is_number_unsigned() && j["msg"].is_string())
      << text;
  return j;
}

TEST(TxtExport, TheDialogsNameAndFilterFollowTheKind) {
  struct Case {
    const char* kind;
    const char* name;
    const char* filter;
    const char* ext;
  };
  // Only the exact lower-case "xlsx" selects the spreadsheet; any other spelling, and the empty
  // string, falls back to text.
  const Case cases[] = {
      {"xlsx", "待办-20240509.xlsx", "Excel 工作簿", "xlsx"},
      {"txt", "待办-20240509.txt", "文本文件", "txt"},
      {"XLSX", "待办-20240509.txt", "文本文件", "txt"},
      {"Xlsx", "待办-20240509.txt", "文本文件", "txt"},
      {"", "待办-20240509.txt", "文本文件", "txt"},
  };
  for (const Case& c : cases) {
    // The rows stay empty because the dialog depends on the kind and the name alone.
    const ExportDialog d = export_dialog(ExportReq{c.kind, {}, "待办-20240509"});
    EXPECT_EQ(d.default_name, c.name) << c.kind;
    EXPECT_EQ(d.filter_name, c.filter) << c.kind;
    EXPECT_EQ(d.extensions, std::vector<std::string>{c.ext}) << c.kind;
  }
  // The extension is simply appended, so the slash, the dot and the outer spaces of " a/b. " all
  // survive.
  EXPECT_EQ(export_dialog(ExportReq{"txt", {}, " a/b. "}).default_name, " a/b. .txt") << "nothing trimmed or replaced";
}

TEST(TxtExport, TheFileHoldsTheMarkTheContentsAndCrLfAfterEveryLine) {
  struct Case {
    const char* rows;
    const char* bytes;
  };
  // A row without a string content still takes a line, so the five odd rows give five CR LF pairs.
  // An empty list gives one pair as well. A line feed inside a content stays a bare 0A, and date
  // and status are not written.
  const Case cases[] = {
      {"[]", "EF BB BF 0D 0A"},
      {R"([{"content":"a"},{"content":"b"}])", "EF BB BF 61 0D 0A 62 0D 0A"},
      {R"([{"content":"a"},{"content":5},{"content":"c"}])", "EF BB BF 61 0D 0A 0D 0A 63 0D 0A"},
      {R"([{"content":null},"x",{},[1],{"date":"2024-05-06","status":"进行中"}])", "EF BB BF 0D 0A 0D 0A 0D 0A 0D 0A 0D 0A"},
      {R"([{"content":" a\nb "}])", "EF BB BF 20 61 0A 62 20 0D 0A"},
      {R"([{"content":"岚","status":"已完成"}])", "EF BB BF E5 B2 9A 0D 0A"},
  };
  for (const Case& c : cases) EXPECT_EQ(hex(txt_export_bytes(rows(c.rows))), c.bytes) << c.rows;
}

TEST(TxtExport, EveryOutcomeAnswersAllFiveKeys) {
  testing::TempHome home;
  const fs::path dir = home.root() / "out";
  fs::create_directories(dir);
  // The middle content is a number: its line comes out empty, yet the row still counts, hence the
  // 3 expected below.
  const std::vector<Json> three = rows(R"([{"content":"甲"},{"content":7},{"content":"丙"}])");

  // Cancelled, also for the spreadsheet kind.
  for (const char* kind : {"txt", "xlsx"}) {
    // No chosen path means cancelled, and that is decided before the kind is looked at: "xlsx"
    // gets no refusal text here.
    EXPECT_EQ(answer(finish_export({kind, three, "待办"}, std::nullopt)),
              (Json{{"ok", false}, {"canceled", true}, {"path", ""}, {"count", 0}, {"msg", ""}}));
  }

  // The spreadsheet kind is refused after the choice, and the file is left alone.
  const fs::path chosen = dir / "待办.xlsx";
  EXPECT_EQ(answer(finish_export({"xlsx", three, "待办"}, chosen)),
            (Json{{"ok", false}, {"canceled", false}, {"path", ""}, {"count", 0}, {"msg", "xlsx 暂未支持，请选 TXT（纯文本）导出"}}));
  EXPECT_FALSE(fs::exists(chosen));

  // Written: odd, zero and two rows; an existing longer file is replaced whole.
  const fs::path txt = dir / "待办-20240509.txt";
  { std::ofstream(txt, std::ios::binary) << std::string(100, 'x'); }
  // The count is that of rows, not of lines: the empty list answers 0 although its file holds one
  // line end.
  struct Written {
    std::vector<Json> rows;
    std::uint64_t count;
    const char* bytes;
  };
  const Written written[] = {
      {three, 3, "EF BB BF E7 94 B2 0D 0A 0D 0A E4 B8 99 0D 0A"},
      {{}, 0, "EF BB BF 0D 0A"},
      {rows(R"([{"content":"a"},{"content":"b"}])"), 2, "EF BB BF 61 0D 0A 62 0D 0A"},
  };
  // Each round writes to the same path. The longest result is 15 bytes, so any remainder of the
  // 100 old ones would show in the comparison.
  for (const Written& w : written) {
    EXPECT_EQ(answer(finish_export({"txt", w.rows, "待办-20240509"}, txt)),
              (Json{{"ok", true}, {"canceled", false}, {"path", txt.string()}, {"count", w.count}, {"msg", ""}}));
    EXPECT_EQ(hex(testing::file_bytes(txt)), w.bytes);
  }
  // Any kind but exactly "xlsx" is the text kind.
  EXPECT_TRUE(finish_export({"XLSX", three, "n"}, dir / "upper.xlsx").ok);
  // Eight characters of hex text are the three bytes of the mark.
  EXPECT_EQ(hex(testing::file_bytes(dir / "upper.xlsx")).substr(0, 8), "EF BB BF");
}

TEST(TxtExport, AFailedWriteAnswersTheSystemsText) {
  testing::TempHome home;
  const fs::path dir = home.root() / "ro";
  fs::create_directories(dir);
  struct Case {
    fs::path path;
    std::string msg;
  };
  // An empty path fails like a missing folder. The third row names the folder itself, which
  // answers "Is a directory" even when its mode has been cut down below.
  std::vector<Case> cases = {
      {home.root() / "missing" / "a.txt", "No such file or directory (os error 2)"},
      {"", "No such file or directory (os error 2)"},
      {dir, "Is a directory (os error 21)"},
  };
  if (::geteuid() != 0) {
    // Permissions bind everyone but root.
    ::chmod(dir.c_str(), 0500);
    // Added only once the folder has lost its write bit, since making a new file in it is what
    // must fail. The mode is put back after the loop.
    cases.push_back({dir / "a.txt", "Permission denied (os error 13)"});
  }
  for (const Case& c : cases) {
    // The answer to a failed write carries no path and a count of 0, although one row was given.
    EXPECT_EQ(answer(finish_export({"txt", rows(R"([{"content":"a"}])"), "n"}, c.path)),
              (Json{{"ok", false}, {"canceled", false}, {"path", ""}, {"count", 0}, {"msg", c.msg}}))
        << c.path;
  }
  ::chmod(dir.c_str(), 0700);
}

// What stands at the chosen name is replaced by a new file, never written through: a link goes and
// its target stays as it was; a pipe or device, and a place that takes no new file, are refused.
TEST(TxtExport, TheChosenNameIsReplacedNeverWrittenThrough) {
  testing::TempHome home;
  const fs::path dir = home.root() / "out";
  fs::create_directories(dir);
  const fs::path victim = home.root() / "victim.txt";
  { std::ofstream(victim, std::ios::binary) << "precious"; }
  // Set explicitly, so the 0644 expected for the hard link does not depend on the umask in force
  // when the file was made.
  fs::permissions(victim, fs::perms(0644));
  const std::vector<Json> one = rows(R"([{"content":"a"}])");

  // One thing that may already stand at the chosen name: make puts it there, and mode is what the
  // file must have after the export.
  struct Replaced {
    const char* what;
    std::function<void(const fs::path&)> make;
    unsigned mode = 0644;
  };
  const Replaced replaced[] = {
      {"a link to a file", [&](const fs::path& p) { fs::create_symlink(victim, p); }},
      {"a link to nothing", [&](const fs::path& p) { fs::create_symlink(home.root() / "planted.txt", p); }},
      {"a hard link", [&](const fs::path& p) { fs::create_hard_link(victim, p); }},
      {"nothing", [](const fs::path&) {}},
      {"a file of this user's alone", [](const fs::path& p) {
         std::ofstream(p) << "old";
         // Differs from the 0644 of a new file, so the check can tell a kept mode from a fresh
         // one.
         fs::permissions(p, fs::perms(0600));
       },
       0600},
  };
  // With this mask a file created as 0666 ends up as 0644, whatever mask the test was started
  // with. The old one is restored after the loop because it belongs to the whole process.
  const mode_t old_mask = ::umask(022);
  for (const Replaced& c : replaced) {
    const fs::path target = dir / (std::string(c.what) + ".txt");
    c.make(target);
    EXPECT_EQ(answer(finish_export({"txt", one, "n"}, target)),
              (Json{{"ok", true}, {"canceled", false}, {"path", target.string()}, {"count", 1}, {"msg", ""}}))
        << c.what;
    // A write through the link would leave the link in place, so its absence shows that the name
    // itself was replaced.
    EXPECT_FALSE(fs::is_symlink(target)) << c.what;
    EXPECT_EQ(hex(testing::file_bytes(target)), "EF BB BF 61 0D 0A") << c.what;
    // A new file has the mode any program gives it; a file written again keeps its own.
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(c.mode)) << c.what;
  }
  ::umask(old_mask);
  // Checked after both the symbolic and the hard link have been exported over: neither export
  // reached the file behind them.
  EXPECT_EQ(testing::file_bytes(victim), "precious");
  // Writing through the dangling link would have created this file.
  EXPECT_FALSE(fs::exists(home.root() / "planted.txt"));

  struct Refused {
    const char* what;
    fs::path path;
    std::function<void(const fs::path&)> make;
    std::string msg;
  };
  std::vector<Refused> refused = {
      {"a pipe", dir / "pipe.txt", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "Invalid argument (os error 22)"},
      // A file of /proc that a write would change: no new file can be made beside it.
      {"a process's name", fs::path("/proc") / std::to_string(::getpid()) / "comm", [](const fs::path&) {},
       "No such file or directory (os error 2)"},
  };
  // Making a device node needs root, so this case is added only then, and the list of remaining
  // files below allows for it in the same way.
  if (::geteuid() == 0) {
    refused.push_back({"a device", dir / "null.txt",
                       [](const fs::path& p) { ASSERT_EQ(::mknod(p.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0); },
                       "Invalid argument (os error 22)"});
  }
  // The process's own name is read before the refusals and compared after them, to show that the
  // export to /proc changed nothing.
  const std::string comm = testing::file_bytes(fs::path("/proc/self/comm"));
  for (const Refused& c : refused) {
    // An ASSERT inside one of these lambdas leaves only the lambda; the loop goes on, with the
    // failure recorded.
    c.make(c.path);
    // Looks at the name itself without following a link, and is taken before the export so the
    // type can be compared afterwards.
    const fs::file_type kind = fs::symlink_status(c.path).type();
    // The answer comes without waiting: a pipe without a reader would otherwise hold the export.
    auto exported = std::async(std::launch::async, [&] { return finish_export({"txt", one, "n"}, c.path); });
    // The export runs on a thread of its own because a blocked call could not be timed from here.
    // Twenty seconds is just a generous bound: a refusal should come at once.
    if (exported.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << c.what << ": the export waited";
      // Opening the read end lets a writer blocked in open() go on. The wait that follows is
      // needed because the thread uses one and c by reference.
      int reader = ::open(c.path.c_str(), O_RDONLY | O_NONBLOCK);  // lets it go
      exported.wait();
      ::close(reader);
      continue;
    }
    EXPECT_EQ(answer(exported.get()),
              (Json{{"ok", false}, {"canceled", false}, {"path", ""}, {"count", 0}, {"msg", c.msg}}))
        << c.what;
    // The pipe or device must still be what it was, as a refusal may not remove it first and fail
    // later.
    EXPECT_EQ(fs::symlink_status(c.path).type(), kind) << c.what << ": replaced";
  }
  EXPECT_EQ(testing::file_bytes(fs::path("/proc/self/comm")), comm);
  std::vector<std::string> left;
  // A folder is listed in no fixed order, so both lists are sorted before they are compared.
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = {"a file of this user's alone.txt", "a hard link.txt", "a link to a file.txt",
                                       "a link to nothing.txt", "nothing.txt", "pipe.txt"};
  if (::geteuid() == 0) expected.push_back("null.txt");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected) << "no temporary file stays";
}

// The command over a scripted save dialog: what the dialog is asked, and each answer it gives.
TEST(TxtExport, TheCommandAsksTheSaveDialogAndAnswersItsChoice) {
  testing::TempHome home;
  const fs::path dir = home.root() / "out";
  fs::create_directories(dir);
  const ExportReq txt{"txt", rows(R"([{"content":"a"},{"content":"b"}])"), "待办-20261216"};
  const ExportReq xlsx{"xlsx", txt.rows, "待办-20261216"};
  const ExportReq upper{"XLSX", txt.rows, "待办-20261216"};

  // The answers are used up in the order pushed, one for each dialog, so the six pushes must stay
  // in step with the six export_memos calls below.
  platform::ScriptedFileDialogs dialogs;
  dialogs.push(dir / "a.txt");
  dialogs.push(std::nullopt);
  dialogs.push_closed();
  dialogs.push(dir / "b.xlsx");
  dialogs.push(std::nullopt);
  dialogs.push(dir / "c.txt");

  EXPECT_EQ(answer(export_memos(&dialogs, txt)),
            (Json{{"ok", true}, {"canceled", false}, {"path", (dir / "a.txt").string()}, {"count", 2}, {"msg", ""}}));
  EXPECT_EQ(hex(testing::file_bytes(dir / "a.txt")), "EF BB BF 61 0D 0A 62 0D 0A");
  // The one answer shared by a dismissed dialog, a channel that closes without an answer, and a
  // missing dialog service.
  const Json canceled = {{"ok", false}, {"canceled", true}, {"path", ""}, {"count", 0}, {"msg", ""}};
  EXPECT_EQ(answer(export_memos(&dialogs, txt)), canceled);
  EXPECT_EQ(answer(export_memos(&dialogs, txt)), canceled) << "a channel closed without an answer";
  // The spreadsheet kind: refused once a file was chosen, and nothing is written; cancelled when not.
  EXPECT_EQ(answer(export_memos(&dialogs, xlsx)),
            (Json{{"ok", false}, {"canceled", false}, {"path", ""}, {"count", 0}, {"msg", kXlsxRefusedText}}));
  EXPECT_FALSE(fs::exists(dir / "b.xlsx"));
  EXPECT_EQ(answer(export_memos(&dialogs, xlsx)), canceled);
  // "XLSX" is not the spreadsheet kind, so it takes the last pushed path and writes text.
  EXPECT_EQ(answer(export_memos(&dialogs, upper))["ok"], true);
  EXPECT_TRUE(fs::exists(dir / "c.txt"));

  const std::vector<platform::ScriptedFileDialogs::Asked> asked = dialogs.asked();
  ASSERT_EQ(asked.size(), 6u);
  for (std::size_t i = 0; i < asked.size(); ++i) {
    SCOPED_TRACE(i);
    // The fourth and fifth calls were the spreadsheet ones. The sixth, with the upper-case kind,
    // must have asked for a text file.
    const bool sheet = i == 3 || i == 4;
    EXPECT_TRUE(asked[i].save);
    EXPECT_EQ(asked[i].options.title, "");
    EXPECT_EQ(asked[i].options.default_name, sheet ? "待办-20261216.xlsx" : "待办-20261216.txt");
    ASSERT_EQ(asked[i].options.filters.size(), 1u);
    EXPECT_EQ(asked[i].options.filters[0].name, sheet ? "Excel 工作簿" : "文本文件");
    EXPECT_EQ(asked[i].options.filters[0].extensions, std::vector<std::string>{sheet ? "xlsx" : "txt"});
  }
  // No dialog service at all: cancelled, nothing written.
  EXPECT_EQ(answer(export_memos(nullptr, txt)), canceled);
}

TEST(TxtExport, ThePathIsAnsweredAsUtf8WithBadBytesReplaced) {
  EXPECT_EQ(path_text("/home/u/待办.txt"), "/home/u/待办.txt");
  // The byte FF can never occur in UTF-8 and turns into EF BF BD, the replacement character. The
  // literal is split because the b after it would otherwise be read as part of the hex escape.
  EXPECT_EQ(path_text(fs::path(std::string("/tmp/a\xFF" "b.txt"))), "/tmp/a\xEF\xBF\xBD" "b.txt");
  // Bytes that happen to be a byte order mark are part of the name here and stay.
  EXPECT_EQ(path_text(fs::path(std::string("\xEF\xBB\xBF" "x"))), "\xEF\xBB\xBF" "x");
}

}  // namespace
}  // namespace tq
