// Self-update: the Windows script texts, the download address, the download against the stand-in
// (progress, names, failures), the archive check and the extraction's refusals, the apply steps and
// the Linux updater run for real in a folder of the test's own.
#include <archive.h>
#include <archive_entry.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "fake_app.hpp"
#include "fake_services.hpp"
#include "file_text.hpp"
#include "main/update/update.hpp"
#include "main/update/update_key.hpp"
#include "main/update/update_scripts.hpp"
#include "platform/archive_extract.hpp"
#include "platform/update_signature.hpp"
#include "standin.hpp"

namespace tq {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::FakeApp;
using testing::read_file;
using testing::TempHome;

const fs::path kSignTool = fs::path(TQ_SOURCE_DIR) / "scripts/sign-update";
// The private key must belong to the public key that update_public_key() returns, or the archives
// signed with it would be refused.
const fs::path kTestKey = fs::path(TQ_TEST_KEY_DIR) / "update-key.pem";

void write_file(const fs::path& p, std::string_view bytes, unsigned mode = 0644) {
  // The temporary stream closes at the end of this statement, so the bytes are on file before the
  // mode is set. Setting it separately gives the exact mode whatever the umask, also for a file
  // that existed.
  std::ofstream(p, std::ios::binary) << bytes;
  ::chmod(p.c_str(), mode);
}

// Runs the signing tool; the test fails when it does.
void sign_tool(const std::string& args) {
  // Only the tool's path is quoted here; callers quote the paths inside args themselves. Standard
  // output is dropped, while errors still reach the test log.
  std::string cmd = "'" + kSignTool.string() + "' " + args + " >/dev/null";
  // In a helper like this a failed ASSERT leaves the helper only: the test is marked as failed,
  // but the caller continues.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// One entry to be written into a test archive. For a Symlink the content is the link's target; for
// a Dir or a Device it is not used.
struct ZipEntry {
  std::string path;
  std::string content;
  enum Kind { File, Dir, Symlink, Device } kind = File;
  unsigned mode = 0644;
};

// `stored`: the files' bytes as they are, not compressed.
void write_zip(const fs::path& file, const std::vector<ZipEntry>& entries, bool stored = false) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  if (stored) archive_write_zip_set_compression_store(a);
  ASSERT_EQ(archive_write_open_filename(a, file.c_str()), ARCHIVE_OK);
  for (const auto& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.path.c_str());
    archive_entry_set_perm(en, e.mode);
    std::string_view data;
    switch (e.kind) {
      case ZipEntry::File:
        archive_entry_set_filetype(en, AE_IFREG);
        // The size goes into the header and so must be set before the data is written.
        archive_entry_set_size(en, static_cast<la_int64_t>(e.content.size()));
        data = e.content;
        break;
      case ZipEntry::Dir:
        archive_entry_set_filetype(en, AE_IFDIR);
        break;
      case ZipEntry::Symlink:
        archive_entry_set_filetype(en, AE_IFLNK);
        archive_entry_set_symlink(en, e.content.c_str());
        break;
      case ZipEntry::Device:  // written as a file, made a device below: the ZIP writer has no devices
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_size(en, 0);
        break;
    }
    ASSERT_EQ(archive_write_header(a, en), ARCHIVE_OK) << archive_error_string(a);
    if (!data.empty()) archive_write_data(a, data.data(), data.size());
    archive_entry_free(en);
  }
  // Closing writes the central directory, which the patching below searches, so the file can be
  // read back only after this.
  archive_write_close(a);
  archive_write_free(a);
  // A device entry is a central directory record whose Unix mode (the external attributes' high half) says so.
  std::string bytes = read_file(file);
  bool patched = false;
  for (const auto& e : entries) {
    if (e.kind != ZipEntry::Device) continue;
    // Walks the central directory records by their signature. From its start a record holds the
    // name length at 28, the external attributes at 38 and the name at 46.
    for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
      // Two bytes, low one first. They are read as unsigned because a char above 127 would
      // otherwise turn negative and spoil the sum.
      std::size_t name_len = static_cast<unsigned char>(bytes[at + 28]) | (static_cast<unsigned char>(bytes[at + 29]) << 8);
      if (bytes.compare(at + 46, name_len, e.path) != 0) continue;
      // The mode 020644 is 0x21A4, which gives 0x21A40000 after the shift and is stored low byte
      // first as 00 00 A4 21.
      const std::uint32_t attrs = (S_IFCHR | 0644u) << 16;
      for (int i = 0; i < 4; ++i) bytes[at + 38 + i] = static_cast<char>((attrs >> (8 * i)) & 0xFF);
      patched = true;
    }
  }
  if (patched) write_file(file, bytes);
}

// Every event the fake application got, after the posted ones have run.
const std::vector<std::pair<std::string, Json>>& drained_events(FakeApp& app) {
  // Progress is posted rather than emitted at once, so reading emitted() without this step could
  // miss events. The returned reference points into the fake and grows with later calls.
  app.run_posted();
  return app.emitted();
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting makes the result comparable. A folder that does not
  // exist makes the iterator throw.
  std::sort(out.begin(), out.end());
  return out;
}

struct StartCall {
  std::string program;
  std::vector<std::string> args;
};

// A fake application, a temp folder, a program path in an installation folder and a recorded start.
struct Fixture {
  TempHome home;
  FakeApp app;
  // Refers to app, which is therefore declared above it and destroyed after it.
  fw::TaskContext task{app};  // what the command rows hand the bodies
  fs::path temp = home.root() / "tmp";
  fs::path install = home.root() / "install";
  std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
  std::shared_ptr<testing::FakeExecutablePath> exe = std::make_shared<testing::FakeExecutablePath>();
  // The requested starts of the updater, in order; no process is run for them.
  std::vector<StartCall> started;
  // When set, start_detached fails with this text, though the call has already been recorded in
  // started.
  std::string start_error;
  UpdateEnv env;

  Fixture() {
    fs::create_directories(install);
    // Only a path: no program is written there, so the installation folder starts empty, and the
    // refusal tests rely on that.
    exe->path = install / "tavmo-desktop";
    env.base_url = "http://127.0.0.1:9";
    // The key built into the program, so the archives have to pass the real signature check.
    env.public_key = std::string(update_public_key());
    env.clock = clock;
    env.temp = std::make_shared<testing::FakeTempFolder>(temp);
    env.executable = exe;
    // Captures this, so the callback is valid only as long as the Fixture itself stays where it
    // is.
    env.start_detached = [this](const std::string& program, const std::vector<std::string>& args) -> base::Status {
      started.push_back({program, args});
      if (!start_error.empty()) return base::Error{start_error};
      return base::Status::success();
    };
    // A fixed number that must turn up again as the last argument of the updater.
    env.host_pid = 4242;
  }

  // Events posted for this application run before it goes.
  ~Fixture() { drained_events(app); }

  // Writes the plain archive outside the temp folder and signs it into the temp folder under a
  // name like a download's, so only the signed file lies where the tests look for leftovers.
  fs::path signed_archive(const std::vector<ZipEntry>& entries, const fs::path& key = kTestKey, bool stored = false) {
    fs::path zip = home.root() / "plain.zip";
    fs::path out = temp / "tavmo_update_1.zip";
    write_zip(zip, entries, stored);
    sign_tool("sign '" + key.string() + "' '" + zip.string() + "' '" + out.string() + "'");
    return out;
  }
  // Looks for names that begin with the work folder's prefix directly in the temp folder. A folder
  // that the test made itself with that prefix would count too.
  bool work_folder_made() const {
    for (const auto& e : fs::directory_iterator(temp)) {
      if (e.path().filename().string().rfind("tavmo_upd_", 0) == 0) return true;
    }
    return false;
  }
};

// ---------------------------------------------------------------------------------------------
// Texts

TEST(UpdateScripts, PowerShellTextsEscapeEachPathForItsQuotes) {
  struct Case {
    // The path as given, then as it must read within single quotes and within double quotes.
    std::string path, single, dbl;
  };
  // PowerShell takes curly quotes for quotes as well. Within single quotes the straight one and
  // U+2018 to U+201B are doubled; within double quotes the dollar, the backtick, the straight
  // quote and U+201C to U+201E get a backtick before them. The last row mixes these: its single
  // quote is doubled only in the first form, its dollar, backtick and double quote are escaped
  // only in the second.
  const Case cases[] = {
      {"C:\\Users\\ann\\Temp\\x.zip", "C:\\Users\\ann\\Temp\\x.zip", "C:\\Users\\ann\\Temp\\x.zip"},
      {"C:\\Users\\O'Brien\\a", "C:\\Users\\O''Brien\\a", "C:\\Users\\O'Brien\\a"},
      {"C:\\\u2018q\u2019\u201A\u201B", "C:\\\u2018\u2018q\u2019\u2019\u201A\u201A\u201B\u201B", "C:\\\u2018q\u2019\u201A\u201B"},
      {"D:\\$env:x\\`tick`", "D:\\$env:x\\`tick`", "D:\\`$env:x\\``tick``"},
      {"E:\\\"q\"\u201Cx\u201D\u201E", "E:\\\"q\"\u201Cx\u201D\u201E", "E:\\`\"q`\"`\u201Cx`\u201D`\u201E"},
      {"F:\\$'`\"", "F:\\$''`\"", "F:\\`$'```\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ps_single_quoted(c.path), c.single) << c.path;
    EXPECT_EQ(ps_double_quoted(c.path), c.dbl) << c.path;
  }
  // The archive's path is passed as a literal one, so brackets in a folder name are not taken for
  // wildcards.
  EXPECT_EQ(ps_extraction_command("C:\\T\\O'B\\u.zip", "C:\\T\\tavmo_upd_5\\ext"),
            "Expand-Archive -LiteralPath 'C:\\T\\O''B\\u.zip' -DestinationPath 'C:\\T\\tavmo_upd_5\\ext' -Force");
  // The script must begin with the UTF-8 mark, without which Windows PowerShell would read other
  // than ASCII paths in the system's code page.
  EXPECT_EQ(ps_updater_script("C:\\T\\tavmo_upd_5\\ext\\win-unpacked", "D:\\Apps\\$a`b", "D:\\Apps\\$a`b\\tavmo.exe"),
            "\xEF\xBB\xBF"
            "$ErrorActionPreference=\"Stop\"\n"
            "Start-Sleep -Seconds 2\n"
            "Copy-Item -Path \"C:\\T\\tavmo_upd_5\\ext\\win-unpacked\\*\" -Destination \"D:\\Apps\\`$a``b\" -Recurse -Force\n"
            "Start-Process -FilePath \"D:\\Apps\\`$a``b\\tavmo.exe\"\n");
}

TEST(UpdateDownload, AddressIsTheUrlWhenItBeginsWithHttpElseTheBaseFollowedByIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://cdn.example/app.zip", "https://cdn.example/app.zip"},
      {"http://h/x", "http://h/x"},
      {"httpbogus", "httpbogus"},
      {"/dl/app.zip", "http://svc:1/dl/app.zip"},
      {"dl/app.zip", "http://svc:1dl/app.zip"},
      {"HTTP://h/x", "http://svc:1HTTP://h/x"},
      {"", "http://svc:1"},
      {"htt", "http://svc:1htt"},
  };
  for (const auto& [url, address] : cases) EXPECT_EQ(update_download_address(url, "http://svc:1"), address) << url;
}

TEST(UpdateDownload, StatusTextCarriesTheStandardReason) {
  EXPECT_EQ(status_with_reason(404), "404 Not Found");
  EXPECT_EQ(status_with_reason(500), "500 Internal Server Error");
  // A number without a standard reason still gets a text, so the message never ends after the bare
  // number.
  EXPECT_EQ(status_with_reason(599), "599 <unknown status code>");
}

// ---------------------------------------------------------------------------------------------
// Download against the stand-in

std::string pattern_bytes(std::size_t n) {
  std::string s(n, '\0');
  // Gives 7, 38, 69 and so on, a pattern that repeats only every 256 bytes. A lost or misplaced
  // piece therefore changes the content unless the shift is a multiple of 256.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + 7) & 0xFF);
  return s;
}

std::string base64(std::string_view in) {
  // GLib allocates the result, so it is copied into a string and then freed with g_free.
  gchar* b = g_base64_encode(reinterpret_cast<const guchar*>(in.data()), in.size());
  std::string out(b);
  g_free(b);
  return out;
}

TEST(UpdateDownloadStandIn, StreamsIntoANewFileWithOneEventPerPieceWithAndWithoutALength) {
  TQ_REQUIRE_STANDIN(svc);
  // 3 MiB, too much to arrive in one read, which the check for more than one event depends on.
  const std::string body = pattern_bytes(3 << 20);
  for (bool chunked : {false, true}) {
    // A new application and temp folder for each round: the events start from none and the file
    // name is free again.
    Fixture f;
    f.env.base_url = svc->url();
    // The body travels as base64 because arbitrary bytes do not fit into a JSON string.
    svc->fault({{"path", "/dl/app.zip"}, {"body_base64", base64(body)}, {"chunked", chunked}});
    Json answer = update_download(f.task, "/dl/app.zip", f.env);
    ASSERT_EQ(answer.value("ok", false), true) << answer.dump();
    EXPECT_EQ(answer.dump().substr(0, 14), "{\"ok\":true,\"pa");  // keys in ascending order
    const fs::path path = answer["path"].get<std::string>();
    // The number in the name is the fake clock's time in milliseconds, which stands still during
    // the test.
    EXPECT_EQ(path, f.temp / "tavmo_update_1700000000123.zip");
    EXPECT_EQ(answer["size"], body.size());
    EXPECT_EQ(read_file(path), body);
    struct stat st{};
    ::stat(path.c_str(), &st);
    // Readable and writable by the owner only, whatever the umask would have allowed.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const auto& events = drained_events(f.app);
    ASSERT_GT(events.size(), 1u) << "a 3 MiB body arrives in several pieces";
    std::uint64_t last = 0;
    for (const auto& [name, payload] : events) {
      EXPECT_EQ(name, "update-progress");
      // A chunked response announces no length, and an unknown total is reported as 0.
      EXPECT_EQ(payload["total"], chunked ? 0u : body.size());
      // Each event gives the sum so far, not the size of its piece, and must be greater than the
      // one before.
      EXPECT_GT(payload["received"].get<std::uint64_t>(), last);
      last = payload["received"].get<std::uint64_t>();
    }
    EXPECT_EQ(last, body.size());
    // No token goes with the download.
    Json req = svc->requests().back();
    EXPECT_FALSE(req["headers"].contains("authorization"));
  }
}

TEST(UpdateDownloadStandIn, TwoDownloadsInOneMillisecondAndAPlantedLinkGetNamesOfTheirOwn) {
  TQ_REQUIRE_STANDIN(svc);
  Fixture f;
  f.env.base_url = svc->url();
  const fs::path victim = f.home.root() / "victim";
  write_file(victim, "keep");
  // Takes the very name that the clock gives, so the first download has to move on to the suffix
  // _1 and the second, in the same millisecond, to _2.
  fs::create_symlink(victim, f.temp / "tavmo_update_1700000000123.zip");
  svc->fault({{"path", "/dl/a.zip"}, {"body", "first"}, {"count", 1}});
  svc->fault({{"path", "/dl/b.zip"}, {"body", "second"}, {"count", 1}});
  Json a = update_download(f.task, "/dl/a.zip", f.env);
  Json b = update_download(f.task, "/dl/b.zip", f.env);
  ASSERT_TRUE(a["ok"].get<bool>() && b["ok"].get<bool>()) << a << b;
  EXPECT_EQ(a["path"], (f.temp / "tavmo_update_1700000000123_1.zip").string());
  EXPECT_EQ(b["path"], (f.temp / "tavmo_update_1700000000123_2.zip").string());
  EXPECT_EQ(read_file(a["path"].get<std::string>()), "first");
  EXPECT_EQ(read_file(b["path"].get<std::string>()), "second");
  // Opening the planted name for writing would have followed the link and overwritten this file.
  EXPECT_EQ(read_file(victim), "keep");
}

TEST(UpdateDownloadStandIn, FailuresAnswerTheirMessagesAndLeaveNoFileBeforeTheBody) {
  TQ_REQUIRE_STANDIN(svc);
  // A null fault sets nothing up, for rows whose request fails on its own. file_left tells whether
  // the failure comes after the file was made, as with the body cut off after 100 of its 1000
  // bytes.
  struct Case {
    Json fault;
    std::string url;
    std::string msg_prefix;
    bool file_left;
  };
  const Case cases[] = {
      {{{"path", "/dl/x.zip"}, {"status", 404}}, "/dl/x.zip", "下载失败 HTTP 404 Not Found", false},
      {{{"path", "/dl/x.zip"}, {"status", 599}}, "/dl/x.zip", "下载失败 HTTP 599 <unknown status code>", false},
      {nullptr, "httpbogus", "下载失败：", false},
      {nullptr, "http://127.0.0.1:9/none.zip", "下载失败：error sending request for url (http://127.0.0.1:9/none.zip)", false},
      {{{"path", "/dl/x.zip"}, {"body_base64", base64(pattern_bytes(1000))}, {"truncate", true}, {"truncate_at", 100}}, "/dl/x.zip",
       "error decoding response body", true},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.env.base_url = svc->url();
    if (!c.fault.is_null()) svc->fault(c.fault);
    Json answer = update_download(f.task, c.url, f.env);
    EXPECT_EQ(answer["ok"], false) << c.url;
    // rfind with position 0 finds the prefix only at the very start, so a result of 0 means
    // "begins with". The rest of the message may vary.
    EXPECT_EQ(answer["msg"].get<std::string>().rfind(c.msg_prefix, 0), 0u) << answer["msg"];
    // Keys come in ascending order, so a failure begins with msg where a success begins with ok.
    EXPECT_EQ(answer.dump().rfind("{\"msg\"", 0), 0u);
    EXPECT_EQ(names_in(f.temp).size(), c.file_left ? 1u : 0u) << c.url;
  }
  // A whole body of nothing: an empty file and no event.
  Fixture f;
  f.env.base_url = svc->url();
  svc->fault({{"path", "/dl/empty.zip"}, {"status", 200}});
  Json answer = update_download(f.task, "/dl/empty.zip", f.env);
  ASSERT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(answer["size"], 0);
  EXPECT_TRUE(fs::exists(answer["path"].get<std::string>()));
  EXPECT_TRUE(drained_events(f.app).empty());
}

TEST(UpdateDownloadStandIn, StopsAtTheBuildsBoundWithTheDownloadFailureText) {
  TQ_REQUIRE_STANDIN(svc);
  // 65536 bytes, which the message expresses as 64 KiB.
  constexpr std::uint64_t kLimit = 64 << 10;
  struct Case {
    std::size_t body;
    bool chunked;
    bool ok;
    bool file_left;  // a declared length beyond the bound refuses before the file is made
  };
  // The bound itself is still allowed, and one byte more is not. With a declared length the
  // refusal comes before a file is made; a chunked body has to be counted as it arrives and so
  // leaves the part already written.
  const Case cases[] = {
      {kLimit, false, true, true},
      {kLimit, true, true, true},
      {kLimit + 1, false, false, false},
      {4 << 20, false, false, false},
      {kLimit + 1, true, false, true},
      {4 << 20, true, false, true},  // a body that goes on and on
  };
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.body) + (c.chunked ? " chunked" : " with length");
    Fixture f;
    f.env.base_url = svc->url();
    f.env.max_download_bytes = kLimit;
    svc->fault({{"path", "/dl/big.zip"}, {"body_base64", base64(pattern_bytes(c.body))}, {"chunked", c.chunked}});
    Json answer = update_download(f.task, "/dl/big.zip", f.env);
    EXPECT_EQ(answer["ok"], c.ok) << what << ": " << answer;
    if (!c.ok) {
      EXPECT_EQ(answer["msg"], "下载失败：更新包大于 64 KiB") << what;
    }
    const std::vector<std::string> files = names_in(f.temp);
    ASSERT_EQ(files.size(), c.file_left ? 1u : 0u) << what;
    // Stays 0 when the download is refused before the body, since no event is sent then.
    std::uint64_t last = 0;
    for (const auto& event : drained_events(f.app)) last = event.second["received"].get<std::uint64_t>();
    EXPECT_LE(last, kLimit) << what;
    if (c.file_left) {
      // Ties the events to the disk: the last reported sum is exactly what was written, also when
      // the download was stopped.
      EXPECT_EQ(fs::file_size(f.temp / files[0]), last) << what << ": no byte beyond the bound is written";
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Archive check and extraction

const std::vector<ZipEntry> kRelease = {
    {"win-unpacked/", "", ZipEntry::Dir, 0755},
    {"win-unpacked/tavmo-desktop", "#!/bin/sh\necho new\n", ZipEntry::File, 0755},
    {"win-unpacked/res/page.txt", "1.0.1", ZipEntry::File, 0644},
    {"README.txt", "not installed", ZipEntry::File, 0644},
};

// Makes the headers of the entry `name` (the local one, the central one and a data descriptor) say
// that its file unpacks to `told` bytes instead of `real`.
void lie_about_size(std::string& zip, std::string_view name, std::uint32_t real, std::uint32_t told) {
  // Reads four bytes, low one first, as ZIP headers store their numbers.
  auto le32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(zip[at + i])) << (8 * i);
    return v;
  };
  auto put = [&](std::size_t at) {
    // Overwrites only a field that holds the expected value. That leaves alone a local header
    // whose size is given later in a descriptor, and other places where the signature bytes occur
    // by chance.
    if (le32(at) != real) return;
    for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>((told >> (8 * i)) & 0xFF);
  };
  // Compares no more than the beginning, so the name must not be the start of another entry's
  // name.
  auto name_at = [&](std::size_t at) { return zip.compare(at, name.size(), name) == 0; };
  for (std::size_t at = zip.find("PK\x03\x04"); at != std::string::npos; at = zip.find("PK\x03\x04", at + 4)) {
    // In a local header the unpacked size is at 22 and the name at 30; in the central record below
    // they are at 24 and 46.
    if (name_at(at + 30)) put(at + 22);
  }
  for (std::size_t at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 4)) {
    if (name_at(at + 46)) put(at + 24);
  }
  // A data descriptor carries no name and is recognized by its size alone, so no other file in the
  // archive may unpack to `real` bytes.
  for (std::size_t at = zip.find("PK\x07\x08"); at != std::string::npos; at = zip.find("PK\x07\x08", at + 4)) put(at + 12);
}

TEST(UpdateApply, RefusesWhatIsNotASoundSignedArchiveAndKeepsRunning) {
  struct Case {
    std::string name;
    // Builds the archive and returns its path. It may also change the Fixture's env, which
    // update_apply sees only afterwards.
    std::function<fs::path(Fixture&)> make;
    std::string msg_part;
  };
  // The process id keeps parallel runs apart. Leftovers of an earlier process with the same id are
  // removed before the key is made.
  const fs::path other_keys = fs::temp_directory_path() / ("tq-other-key-" + std::to_string(::getpid()));
  fs::remove_all(other_keys);
  sign_tool("keygen '" + other_keys.string() + "'");
  const Case cases[] = {
      {"unsigned", [](Fixture& f) {
         fs::path p = f.temp / "u.zip";
         write_zip(p, kRelease);
         return p;
       }, "更新包没有签名"},
      {"one byte changed", [](Fixture& f) {
         fs::path p = f.signed_archive(kRelease);
         std::string bytes = read_file(p);
         // Flips one bit a third of the way in, so the signature is still found but no longer
         // matches the content.
         bytes[bytes.size() / 3] ^= 0x01;
         write_file(p, bytes);
         return p;
       }, "更新包签名无效"},
      {"another key", [&](Fixture& f) { return f.signed_archive(kRelease, other_keys / "update-key.pem"); },
       "更新包签名无效"},
      {"truncated", [](Fixture& f) {
         fs::path p = f.signed_archive(kRelease);
         std::string bytes = read_file(p);
         // The signature sits at the end: with the last 20 bytes gone it is not recognized at all,
         // hence the answer "not signed" instead of "invalid".
         write_file(p, bytes.substr(0, bytes.size() - 20));
         return p;
       }, "更新包没有签名"},
      {"missing", [](Fixture& f) { return f.temp / "none.zip"; }, "No such file or directory (os error 2)"},
      {"no key in this build", [](Fixture& f) {
         // The archive itself is properly signed; without a public key it is refused all the same
         // rather than accepted unchecked.
         f.env.public_key.clear();
         return f.signed_archive(kRelease);
       }, "未配置更新签名公钥"},
      {"../x", [](Fixture& f) { return f.signed_archive({{"ok.txt", "a"}, {"../x", "evil"}}); }, "不安全的路径 ../x"},
      {"absolute path", [](Fixture& f) {
         return f.signed_archive({{"ok.txt", "a"}, {(f.home.root() / "abs").string(), "evil"}});
       }, "不安全的路径"},
      {"symbolic link", [](Fixture& f) {
         return f.signed_archive({{"link", "/etc", ZipEntry::Symlink}, {"link/x", "evil"}});
       }, "不允许链接 link"},
      {"device", [](Fixture& f) { return f.signed_archive({{"ok.txt", "a"}, {"null", "", ZipEntry::Device}}); },
       "不允许的条目类型 null"},
      {"only folders", [](Fixture& f) { return f.signed_archive({{"d/", "", ZipEntry::Dir, 0755}}); }, "更新包中没有文件"},
      {"a name twice", [](Fixture& f) { return f.signed_archive({{"ok.txt", "a"}, {"x", "1"}, {"x", "2"}}); },
       "名称重复 x"},
      {"a folder twice", [](Fixture& f) {
         // A backslash separates folders too, so "d/" and "d\" are the same name d.
         return f.signed_archive({{"ok.txt", "a"}, {"d/", "", ZipEntry::Dir}, {"d\\", "", ZipEntry::Dir}});
       }, "名称重复 d"},
      {"a file and a folder of one name", [](Fixture& f) {
         return f.signed_archive({{"ok.txt", "a"}, {"d", "file"}, {"d/", "", ZipEntry::Dir}});
       }, "名称重复 d"},
      {"a file name later used as a folder", [](Fixture& f) {
         return f.signed_archive({{"ok.txt", "a"}, {"w/x", "file"}, {"w/x/y", "below a file"}});
       }, "文件名又用作文件夹 w/x"},
      {"a folder name later used for a file", [](Fixture& f) {
         // The reverse of the case before: x is known as a folder only through x/y when the file x
         // turns up.
         return f.signed_archive({{"ok.txt", "a"}, {"x/y", "in a folder"}, {"x", "file"}});
       }, "文件名又用作文件夹 x"},
      {"more entries than the bound", [](Fixture& f) {
         // Folders count as entries, so this archive has four.
         f.env.archive_limits.max_entries = 3;
         return f.signed_archive({{"ok.txt", "a"}, {"d/", "", ZipEntry::Dir}, {"d/b", "b"}, {"x", "c"}});
       }, "条目超过 3 个"},
      {"unpacks to more than the bound", [](Fixture& f) {
         f.env.archive_limits.max_unpacked_bytes = 1 << 20;
         // The zeros alone just meet the bound of 1048576 bytes; the one byte of ok.txt takes the
         // sum over it, so the bound is on the total and not on each file.
         return f.signed_archive({{"ok.txt", "a"}, {"x", std::string(1 << 20, '\0')}});
       }, "解压后超过 1 MiB"},
      {"headers that lie about a file's size", [](Fixture& f) {
         fs::path zip = f.home.root() / "lying.zip";
         write_zip(zip, {{"ok.txt", "a"}, {"x", "twelve bytes"}}, true);
         std::string bytes = read_file(zip);
         // Done before signing, so the signature is valid and it is the extraction that must
         // notice: the file has 12 bytes and its headers say 5.
         lie_about_size(bytes, "x", 12, 5);
         write_file(zip, bytes);
         fs::path out = f.temp / "tavmo_update_1.zip";
         sign_tool("sign '" + kTestKey.string() + "' '" + zip.string() + "' '" + out.string() + "'");
         return out;
       }, ""},
      {"a file larger than a download may be", [](Fixture& f) {
         f.env.max_download_bytes = 4096;
         // Stored uncompressed, because the repeating pattern would shrink below the 4096 bytes
         // allowed and the file would pass.
         return f.signed_archive({{"ok.txt", pattern_bytes(5000)}}, kTestKey, true);
       }, "更新包大于 4 KiB"},
  };
  for (const auto& c : cases) {
    Fixture f;
    fs::path zip = c.make(f);
    // Most of the unwelcome archives begin with a good ok.txt. If that were unpacked and left
    // behind before the bad entry is met, the search at the end of the loop would find it.
    Json answer = update_apply(f.task, zip.string(), f.env);
    EXPECT_EQ(answer["ok"], false) << c.name;
    EXPECT_NE(answer.value("msg", "").find(c.msg_part), std::string::npos) << c.name << ": " << answer.dump();
    EXPECT_TRUE(f.app.exits().empty()) << c.name;
    EXPECT_TRUE(f.started.empty()) << c.name;
    // Whether the refusal comes before the work folder is made or after, no such folder may
    // remain.
    EXPECT_FALSE(f.work_folder_made()) << c.name;
    // Nothing of the archive anywhere but inside ext, and not even there.
    EXPECT_FALSE(fs::exists(f.temp / "x")) << c.name;
    EXPECT_FALSE(fs::exists(f.home.root() / "abs")) << c.name;
    EXPECT_EQ(names_in(f.install).size(), 0u) << c.name;
    for (const auto& e : fs::recursive_directory_iterator(f.temp)) {
      if (e.path().filename() == "ok.txt" || e.path().filename() == "x") ADD_FAILURE() << c.name << " wrote " << e.path();
    }
  }
  fs::remove_all(other_keys);
}

TEST(UpdateApply, ProgramPathUnknownOrUpdaterNotStartedAnswersFalseAndKeepsRunning) {
  {
    Fixture f;
    // Simulates a system that cannot tell where the running program lies, without which there is
    // no folder to install into.
    f.exe->path.clear();
    Json answer = update_apply(f.task, f.signed_archive(kRelease).string(), f.env);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["msg"].get<std::string>().rfind("无法确定程序位置", 0), 0u) << answer;
    EXPECT_FALSE(f.work_folder_made());
    EXPECT_TRUE(f.app.exits().empty());
  }
  {
    Fixture f;
    f.start_error = "Permission denied (os error 13)";
    Json answer = update_apply(f.task, f.signed_archive(kRelease).string(), f.env);
    EXPECT_EQ(answer, (Json{{"ok", false}, {"msg", "无法启动更新程序：Permission denied (os error 13)"}}));
    // The updater was asked for once and is not tried again; the program keeps running because no
    // exit was requested.
    EXPECT_EQ(f.started.size(), 1u);
    EXPECT_TRUE(f.app.exits().empty());
  }
}

TEST(UpdateApply, UnpacksIntoANewWorkFolderStartsTheUpdaterAndAsksForTheExit) {
  for (bool windows_layout : {true, false}) {
    Fixture f;
    f.clock->set_millis(-5);  // before 1970: the folder is named with 0
    fs::create_directory(f.temp / "tavmo_upd_0");  // taken already: another name is used
    std::vector<ZipEntry> entries = windows_layout ? kRelease
                                                   : std::vector<ZipEntry>{{"tavmo-desktop", "new", ZipEntry::File, 0755}};
    // Bounds that the archive just meets.
    f.env.archive_limits.max_entries = entries.size();
    f.env.archive_limits.max_unpacked_bytes = 0;
    // For the release these are 4 entries and 19 + 5 + 13 = 37 bytes of content. Both bounds are
    // met exactly, so an archive at the bound must be accepted.
    for (const auto& e : entries) f.env.archive_limits.max_unpacked_bytes += e.content.size();
    Json answer = update_apply(f.task, f.signed_archive(entries).string(), f.env);
    ASSERT_EQ(answer, (Json{{"ok", true}}));
    EXPECT_EQ(f.app.exits(), std::vector<int>{0});
    // The name without a suffix is taken by the folder made above, which must stay empty and not
    // be reused.
    const fs::path work = f.temp / "tavmo_upd_0_1";
    EXPECT_EQ(names_in(f.temp / "tavmo_upd_0").size(), 0u);
    struct stat st{};
    ::stat(work.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // If the archive has a win-unpacked folder, only its contents are installed; otherwise
    // everything that was unpacked is.
    const fs::path source = windows_layout ? work / "ext/win-unpacked" : work / "ext";
    ASSERT_EQ(f.started.size(), 1u);
    EXPECT_EQ(f.started[0].program, "/bin/sh");
    // The order is a contract with the script: after the script's own path come the source, the
    // installation folder, the program to start and the process to wait for.
    EXPECT_EQ(f.started[0].args, (std::vector<std::string>{(work / "updater.sh").string(), source.string(),
                                                            f.install.string(), (f.install / "tavmo-desktop").string(),
                                                            "4242"}));
    EXPECT_EQ(read_file(work / "updater.sh"), sh_updater_script());
    if (windows_layout) {
      EXPECT_EQ(read_file(source / "res/page.txt"), "1.0.1");
      // Unpacked beside win-unpacked and so outside the source folder, which means that the
      // updater does not copy it.
      EXPECT_EQ(read_file(work / "ext/README.txt"), "not installed");
      ::stat((source / "tavmo-desktop").c_str(), &st);
      // The mode stored in the archive must survive, or the new program could not be started.
      EXPECT_EQ(st.st_mode & 0777, 0755u);
    } else {
      EXPECT_EQ(read_file(source / "tavmo-desktop"), "new");
    }
  }
}

// A small file system of its own mounted over a folder, for as long as the object lives.
class SmallDisk {
 public:
  SmallDisk(const fs::path& at, std::size_t bytes) : at_(at) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    // A failed mount is kept as text instead of thrown, so the test can report the reason.
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) error_ = std::strerror(errno);
  }
  ~SmallDisk() {
    // Unmounts only what was mounted. Detaching works even if something still has a file open
    // there.
    if (error_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
  }
  // Why it could not be mounted, or empty.
  const std::string& error() const { return error_; }

 private:
  fs::path at_;
  std::string error_;
};

TEST(UpdateApply, RefusesBeforeWritingWhenTheTempFolderLacksTheSpace) {
  struct Case {
    std::size_t file;
    bool fits;
  };
  // The disk holds 1 MiB; the signed archive (files of zeros compress to almost nothing) is in it too.
  for (const Case& c : {Case{2 << 20, false}, Case{1 << 20, false}, Case{256 << 10, true}}) {
    Fixture f;
    // Mounted over the Fixture's temp folder before the archive is signed, so the signed file
    // lands on the small disk. Being declared later, it is also unmounted before the home folder
    // goes.
    SmallDisk disk(f.temp, 1 << 20);
    ASSERT_EQ(disk.error(), "") << "mounting a 1 MiB tmpfs needs root";
    Json answer = update_apply(f.task, f.signed_archive({{"tavmo-desktop", std::string(c.file, '\0')}}).string(), f.env);
    EXPECT_EQ(answer["ok"], c.fits) << c.file << ": " << answer;
    if (c.fits) continue;
    EXPECT_EQ(answer["msg"].get<std::string>().rfind("临时文件夹空间不足：解压需要 ", 0), 0u) << answer;
    EXPECT_FALSE(f.work_folder_made());
    EXPECT_TRUE(f.started.empty());
  }
}

// Peak memory, from the kernel's count of this process's resident pages.
std::uint64_t status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    // The lines read like "VmRSS:   1234 kB". The number parser skips the spaces in front and
    // stops at the unit, so only the field name has to be cut off.
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::strlen(field)));
  }
  return 0;
}

TEST(UpdateApply, HoldsTheArchiveFileInMemoryOnce) {
  Fixture f;
  constexpr std::size_t kSize = 32 << 20;
  std::string content(kSize, '\0');
  std::uint32_t x = 2463534242u;  // bytes that do not compress
  for (char& c : content) {
    // A xorshift generator, which gives the same bytes on each run. Its state must not be zero, as
    // it would then stay zero and the content would compress.
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  const fs::path zip = f.signed_archive({{"tavmo-desktop", content}}, kTestKey, true);
  // Releases the test's own 32 MiB before the baseline is measured.
  content = std::string();
  const std::uint64_t file_kib = fs::file_size(zip) >> 10;
  ASSERT_GE(file_kib, kSize >> 10);
  // Resets the peak to what is resident now.
  std::ofstream("/proc/self/clear_refs") << "5";
  const std::uint64_t before = status_kib("VmRSS:");
  // Making and signing the archive used much memory. If that earlier peak were still recorded, the
  // growth measured below would say nothing about update_apply.
  ASSERT_LE(status_kib("VmHWM:"), before + 1024) << "the peak could not be reset";
  Json answer = update_apply(f.task, zip.string(), f.env);
  ASSERT_EQ(answer, (Json{{"ok", true}}));
  const std::uint64_t grown = status_kib("VmHWM:") - before;
  // With a file of 32 MiB growth may reach about 48 MiB: one copy and working space fit, a second
  // whole copy does not.
  EXPECT_LT(grown, file_kib * 3 / 2) << "peak grew by " << grown << " KiB for a file of " << file_kib << " KiB";
}

TEST(UpdateApply, ArchivePathRuleTable) {
  const std::pair<const char*, bool> cases[] = {
      {"a", true},      {"a/b/c.txt", true}, {"a/", true},   {"..a/b..", true}, {"", false},     {"/etc/x", false},
      {"\\x", false},   {"C:x", false},      {"../x", false}, {"a/../../x", false}, {"a\\..\\x", false},
      {"a/./b", false}, {"..", false},
  };
  // Two dots are refused only as a whole path part, so "..a/b.." passes while "a/../../x" does
  // not. Backslashes separate parts as well, a drive letter is refused like a leading slash, and a
  // final slash, which marks a folder, is allowed.
  for (const auto& [path, safe] : cases) EXPECT_EQ(platform::archive_path_is_safe(path), safe) << path;
}

// ---------------------------------------------------------------------------------------------
// The Linux updater itself

// Runs the real updater script against an installation of the test's own, with a stand-in "host"
// process that ends only when the test lets it.
TEST(Updater, WaitsForTheHostThenReplacesFilesAndStartsTheProgramAgainEvenWhenTheCopyFails) {
  for (bool copy_fails : {false, true}) {
    TempHome home;
    // The installation path holds a space, a dollar, a backtick and a quote, so the script works
    // only if it keeps its arguments quoted throughout.
    const fs::path src = home.root() / "src", dst = home.root() / "inst dir $`'";
    fs::create_directories(src / "sub");
    fs::create_directories(dst);
    const fs::path marker = home.root() / "started";
    // The program records the path it was started by; the comment line appended below tells the
    // old copy from the new without changing what it does.
    const std::string program_text = "#!/bin/sh\necho \"$0\" > '" + marker.string() + "'\n";
    write_file(src / "prog", program_text + "# new\n", 0755);
    write_file(src / "sub" / "data", "new data");
    write_file(dst / "prog", program_text + "# old\n", 0755);
    write_file(dst / "kept", "old only");
    // A folder cannot be copied over a file of the same name, so this one part of the copy fails
    // while the others can succeed.
    if (copy_fails) write_file(dst / "sub", "a file where the update has a folder");
    const fs::path script = home.root() / "updater.sh";
    write_file(script, sh_updater_script(), 0700);

    // This child does nothing until a signal ends it, which lets the test decide when the host is
    // gone.
    pid_t host = ::fork();
    if (host == 0) {
      ::pause();
      _exit(0);
    }
    pid_t updater = ::fork();
    if (updater == 0) {
      execl("/bin/sh", "sh", script.c_str(), src.c_str(), dst.c_str(), (dst / "prog").c_str(),
            std::to_string(host).c_str(), static_cast<char*>(nullptr));
      // Reached only if the shell could not be started. _exit keeps the child from running the
      // test program's own exit handlers.
      _exit(127);
    }
    // Gives the updater time to do something too early. A pass shows only that nothing happened
    // within these 600 milliseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_FALSE(fs::exists(marker)) << "nothing happens while the host runs";
    EXPECT_NE(read_file(dst / "prog").find("# old"), std::string::npos);
    ::kill(host, SIGTERM);
    ::waitpid(host, nullptr, 0);
    // The host has been reaped by now. Until then a killed child still holds its process id, and
    // that id is what the updater was given to wait for.
    int status = 0;
    ::waitpid(updater, &status, 0);
    EXPECT_TRUE(fs::exists(marker)) << "the program is started again";
    EXPECT_EQ(read_file(marker), (dst / "prog").string() + "\n");
    // Expected in both rounds: the failed folder does not keep the other files from being
    // replaced.
    EXPECT_NE(read_file(dst / "prog").find("# new"), std::string::npos);
    // Files that the update does not contain stay, since the copy goes over the old installation
    // and does not clear it first.
    EXPECT_EQ(read_file(dst / "kept"), "old only");
    if (copy_fails) {
      EXPECT_EQ(read_file(dst / "sub"), "a file where the update has a folder");
    } else {
      EXPECT_EQ(read_file(dst / "sub" / "data"), "new data");
    }
  }
}

}  // namespace
}  // namespace tq
