/*
 * Runs the host commands against fakes and a temporary home, then checks the answer, the files on
 * disk and the calls the fakes recorded. A Fixture ties these together: commands that take the
 * application find the services in its states, while save_and_open gets the same services
 * directly. Table rows that need a Fixture build a new one, so taken names and recorded calls do
 * not carry over. The helpers build small files of many kinds, because opening depends on both
 * name and content. Some autostart tests swap in the system's own service, and the last test goes
 * through dispatch_command.
 */
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

#include "answers.hpp"
#include "fake_app.hpp"
#include "fake_services.hpp"
#include "file_text.hpp"
#include "main/commands/dispatch.hpp"
#include "main/commands/host_commands.hpp"
#include "main/windows/main_window.hpp"

namespace tq {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using testing::FakeServices;
using testing::read_file;
using testing::TempHome;

// Copies by length, so NUL bytes inside the text survive, and a char such as \xFF becomes the byte
// 0xFF.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

unsigned mode_of(const fs::path& p) {
  // Zeroed first: if lstat fails, the result is mode 0, which cannot pass for the 0600 the tests
  // expect. lstat also reports on a link itself, not on its target.
  struct stat st{};
  ::lstat(p.c_str(), &st);
  // Drops the file type bits, so a regular file of mode 0600 compares equal to plain 0600.
  return st.st_mode & 07777;
}

// A fake application with fake services whose temp folder is the test's own.
struct Fixture {
  // Must stay above fakes, whose initializer calls home.root(). Members are built in this order
  // and destroyed in reverse, so the folder's owner also outlives the fakes.
  TempHome home;
  FakeApp app;
  FakeServices fakes{home.root() / "tmp"};
  // The application and the test share one Services object. Tests rely on this when they replace a
  // service after construction and expect set_auto_launch, which is given just the application, to
  // use the new one.
  Fixture() { app.states().put<platform::Services>(fakes.services); }
  fs::path temp() const { return home.root() / "tmp"; }
  // Assumes the clock still stands at the fakes' starting time. A test that moves the clock has to
  // spell out its prefix. The prefix is 20 bytes long, which counts towards the length limit for
  // file names.
  std::string ms_prefix() const { return "tavmo_1700000000123_"; }
};

// Asked twice, so that a first call which changed or used up the value would show in the second.
TEST(SmallCommands, VersionIsTheConfigurationsOnEveryCall) {
  EXPECT_EQ(app_version(), "1.0.0");
  EXPECT_EQ(app_version(), "1.0.0");
}

TEST(SaveAndOpen, CleansTheNameIntoATempFileAndOpensIt) {
  struct Case {
    std::string name;
    std::string file;  // after the prefix and the milliseconds
  };
  const Case cases[] = {
      {"a/b:c?.pdf", "a_b_c_.pdf"},
      {"", ""},
      {"\\/:*?\"<>|", "_________"},
      {std::string("x\0y.txt", 7), "x_y.txt"},
      {"..", ".."},
      {"报告 2024.docx", "报告 2024.docx"},
      {"tab\there.txt", "tab\there.txt"},
      {"archive.tar.gz", "archive.tar.gz"},
  };
  for (const auto& c : cases) {
    Fixture f;
    // As plain text, so that every cleaned name is one that opens.
    SaveOpenResp r = save_and_open(*f.fakes.services, SaveOpenReq{bytes("content"), c.name + ".txt", "text/plain"});
    // For the first row this is tavmo_1700000000123_a_b_c_.pdf.txt: the added .txt is the
    // extension that counts, and .pdf is just part of the stem.
    fs::path expected = f.temp() / (f.ms_prefix() + c.file + ".txt");
    EXPECT_TRUE(r.ok) << c.name;
    EXPECT_EQ(r.path, expected.string()) << c.name;
    EXPECT_EQ(r.msg, "") << c.name;
    EXPECT_EQ(read_file(expected), "content") << c.name;
    // The attachment is private to the user, whatever the folder's own permissions are.
    EXPECT_EQ(mode_of(expected), 0600u) << c.name;
    EXPECT_EQ(f.fakes.opener->opened, std::vector<std::string>{expected.string()}) << c.name;
    // Nothing else is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(f.temp()), fs::directory_iterator()), 1) << c.name;
  }
}

TEST(SaveAndOpen, MillisecondsComeFromTheClockAndClampAtZero) {
  Fixture f;
  // A clock before 1970 gives a negative count; the name then carries 0, not a minus sign.
  f.fakes.clock->set_millis(-5000);
  EXPECT_EQ(save_and_open(*f.fakes.services, SaveOpenReq{{}, "n.txt", {}}).path, (f.temp() / "tavmo_0_n.txt").string());
  f.fakes.clock->set_millis(42);
  EXPECT_EQ(save_and_open(*f.fakes.services, SaveOpenReq{{}, "n.txt", {}}).path, (f.temp() / "tavmo_42_n.txt").string());
}

TEST(SaveAndOpen, TheSameMillisecondAndNameGetFilesOfTheirOwn) {
  Fixture f;
  // The first content is longer than the second on purpose: writing the second over it without
  // truncating would leave the tail of the first behind.
  SaveOpenResp first = save_and_open(*f.fakes.services, SaveOpenReq{bytes("first, longer"), "same.txt", {}});
  SaveOpenResp second = save_and_open(*f.fakes.services, SaveOpenReq{bytes("second"), "same.txt", {}});
  SaveOpenResp third = save_and_open(*f.fakes.services, SaveOpenReq{bytes("third"), "same.txt", {}});
  EXPECT_EQ(first.path, (f.temp() / (f.ms_prefix() + "same.txt")).string());
  EXPECT_EQ(second.path, (f.temp() / (f.ms_prefix() + "same_1.txt")).string()) << "the number goes before the extension";
  EXPECT_EQ(third.path, (f.temp() / (f.ms_prefix() + "same_2.txt")).string());
  // Read back after the third save, so a later save that touched an earlier file would show here.
  EXPECT_EQ(read_file(first.path), "first, longer");
  EXPECT_EQ(read_file(second.path), "second");
  EXPECT_EQ(read_file(third.path), "third");
  EXPECT_EQ(f.fakes.opener->opened, (std::vector<std::string>{first.path, second.path, third.path}));
}

TEST(SaveAndOpen, AnEmptyBufferIsAnEmptyFileOpened) {
  Fixture f;
  SaveOpenResp r = save_and_open(*f.fakes.services, SaveOpenReq{{}, "empty.txt", {}});
  // ASSERT, because on failure the path is empty and file_size would throw on it.
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(fs::file_size(r.path), 0u);
  EXPECT_EQ(f.fakes.opener->opened, std::vector<std::string>{r.path});
}

TEST(SaveAndOpen, AFailedWriteAnswersTheSystemsTextAndOpensNothing) {
  struct Case {
    const char* what;
    // Changes the fixture after it is built and before the command runs, so a row can break just
    // the part it is about.
    std::function<void(Fixture&)> arrange;
    std::string name;
    std::string msg;
  };
  // The temp service is pointed at a subfolder that does not exist. The answer is the system's
  // text for ENOENT with its number, and the command is not expected to create the folder.
  const Case cases[] = {
      {"missing temp folder", [](Fixture& f) { f.fakes.temp->path_ = f.temp() / "gone"; }, "a.pdf",
       "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    Fixture f;
    c.arrange(f);
    SaveOpenResp r = save_and_open(*f.fakes.services, SaveOpenReq{bytes("x"), c.name, {}});
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.path, "") << c.what;
    EXPECT_EQ(r.msg, c.msg) << c.what;
    EXPECT_TRUE(f.fakes.opener->opened.empty()) << c.what;
    // Looks at the parent of the missing folder, so this also fails if the command had created
    // "gone" to get its file written.
    EXPECT_TRUE(fs::is_empty(f.temp())) << c.what;
  }
}

// A file the desktop found no program for (or whose program is missing) is kept and named, so the
// user can open it by hand; the opener is given a limit for its answer.
TEST(SaveAndOpen, AFileNoProgramCouldOpenIsNamedInTheAnswer) {
  struct Case {
    const char* what;
    std::function<void(Fixture&)> arrange;
  };
  // The two failures come at different times: error stands for an opener that does not start,
  // wait_error for one that starts and then reports failure. Both have to lead to the same answer,
  // without the opener's own text in it.
  const Case cases[] = {
      {"the opener found no program", [](Fixture& f) { f.fakes.opener->wait_error = "xdg-open exit code 3"; }},
      {"no opener to start", [](Fixture& f) { f.fakes.opener->error = "Failed to execute child process “xdg-open”"; }},
  };
  for (const auto& c : cases) {
    Fixture f;
    c.arrange(f);
    SaveOpenResp r = save_and_open(*f.fakes.services, SaveOpenReq{bytes("note"), "note.txt", "text/plain"});
    const fs::path written = f.temp() / (f.ms_prefix() + "note.txt");
    EXPECT_FALSE(r.ok) << c.what;
    // The path field is filled on success alone; here the message is where the user learns the
    // file's place.
    EXPECT_EQ(r.path, "") << c.what;
    EXPECT_EQ(r.msg, "文件已保存为 " + written.string() + "，但没有程序能打开它。") << c.what;
    EXPECT_EQ(read_file(written), "note") << c.what;
    // One wait with the command's limit is recorded in both rows, even when the opener does not
    // start.
    EXPECT_EQ(f.fakes.opener->waited, std::vector<std::chrono::milliseconds>{kOpenerVerdictWait}) << c.what;
  }
}

// Whatever someone put at the names in the shared folder stays as it is: the attachment is written
// to a new file under the next free number, readable by the user alone, and opened there.
TEST(SaveAndOpen, NamesPlantedInTheTempFolderAreNeverWrittenThroughOrOver) {
  struct Case {
    const char* what;
    // Puts something at the path `at`. The rows that plant links point them at victim or at a name
    // derived from it; the other two ignore it.
    std::function<void(const fs::path& at, const fs::path& victim)> plant;
  };
  // A dangling link needs a row of its own: a plain existence check follows it and finds nothing,
  // so the name looks free although creating a file through it would make one elsewhere.
  const Case cases[] = {
      {"a link to another file", [](const fs::path& at, const fs::path& victim) { fs::create_symlink(victim, at); }},
      {"a dangling link", [](const fs::path& at, const fs::path& victim) { fs::create_symlink(victim.string() + ".none", at); }},
      {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
      {"another's file", [](const fs::path& at, const fs::path&) { std::ofstream(at) << "theirs"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    const fs::path victim = f.home.root() / "victim.txt";
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the command runs.
    std::ofstream(victim) << "precious";
    // The name, and the first numbers after it, are taken.
    std::vector<fs::path> planted = {f.temp() / (f.ms_prefix() + "a.txt")};
    // With the plain name and _1 to _30 taken, 31 names in all, the first free one is a_31.txt.
    for (int n = 1; n <= 30; ++n) planted.push_back(f.temp() / (f.ms_prefix() + "a_" + std::to_string(n) + ".txt"));
    for (const fs::path& p : planted) c.plant(p, victim);
    SaveOpenResp r = save_and_open(*f.fakes.services, SaveOpenReq{bytes("attachment"), "a.txt", {}});
    ASSERT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(r.path, (f.temp() / (f.ms_prefix() + "a_31.txt")).string());
    EXPECT_EQ(read_file(r.path), "attachment");
    EXPECT_EQ(mode_of(r.path), 0600u);
    EXPECT_EQ(f.fakes.opener->opened, std::vector<std::string>{r.path});
    // Writing through a planted link would have changed this file.
    EXPECT_EQ(read_file(victim), "precious");
    // Had the dangling link been written through, its missing target would now exist.
    EXPECT_FALSE(fs::exists(victim.string() + ".none"));
    for (const fs::path& p : planted) {
      // symlink_status does not follow links, so a dangling link still counts as present.
      EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << p;
      // Skips links and folders; in the row with another's file the old content must still be
      // there.
      if (fs::is_regular_file(fs::symlink_status(p))) {
        EXPECT_EQ(read_file(p), "theirs");
      }
    }
  }
}

std::string from_hex(std::string_view hex) {
  std::string out;
  // Takes two digits at a time, so "4749" becomes "GI". The condition i + 1 < size drops a last
  // unpaired digit, and stoi throws when a pair does not start with a hex digit.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// Small but real files of each kind, as far as the desktop's content typing looks.
const std::string kPng = from_hex(
    "89504e470d0a1a0a0000000d494844520000000100000001010300000025db56ca00000003504c5445ff000019e20937"
    "0000000a4944415408d76360000000020001e221bc330000000049454e44ae426082");
const std::string kGif = from_hex("47494638396101000100f00000ff000000000021f90400000000002c00000000010001000002024401003b");
// The length 14 is given because the literal holds NUL bytes and would be cut at the first one.
// With the 413 zeros after it the file has 427 bytes.
const std::string kMp3 = std::string("ID3\x04\0\0\0\0\0\0\xFF\xFB\x90\x64", 14) + std::string(413, '\0');
const std::string kPdf = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";

// A 16-bit mono PCM WAVE file of `samples` silent samples.
std::string wav(std::uint32_t samples) {
  // Writes the n low bytes of v, least significant first, as RIFF wants its numbers: le(16, 4)
  // gives 10 00 00 00 in hex.
  auto le = [](std::uint32_t v, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
  };
  // Two bytes per 16-bit sample, so wav(64) carries 128 bytes of sound.
  const std::uint32_t data = samples * 2;
  // The header takes 44 bytes. The RIFF size leaves out its own first 8, hence 36 plus the data:
  // for wav(64) it is 164 and the whole file has 172 bytes. The byte rate, 16000, is 8000 samples
  // of 2 bytes.
  return "RIFF" + le(36 + data, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(8000, 4) + le(16000, 4) +
         le(2, 2) + le(16, 2) + "data" + le(data, 4) + std::string(data, '\0');
}

// The local headers of a zip archive whose entries are these empty stored files, in this order.
std::string zip_of(std::initializer_list<std::string_view> names) {
  std::string out;
  for (std::string_view name : names) {
    // The fixed part of a local header is 30 bytes: these 26, one for the name's length and three
    // zeros. The zeros after the signature leave checksum and sizes at 0, as fits an empty stored
    // file.
    out += std::string("PK\x03\x04\x14\0", 6) + std::string(20, '\0');
    // Just the low byte of a two-byte length, with the high byte among the zeros that follow, so a
    // name must be shorter than 256 bytes.
    out += static_cast<char>(name.size());
    out += std::string(3, '\0');
    // The name ends the entry, so a caller can append content right after the last one, as the
    // slides.odp row does with its media type.
    out += name;
  }
  return out;
}

TEST(SaveAndOpen, OnlyDocumentsAndMediaAreWrittenAndOpened) {
  struct Case {
    std::string name;
    std::string content;
  };
  // The type is read from the extension without regard to case, and a trailing space does not hide
  // it, as photo.PNG and "table.csv " show. In clip.mp4 the literal is split after \x18, because
  // the f of ftyp is a hex digit and would join the escape.
  const Case cases[] = {
      {"photo.PNG", kPng},
      {"photo.jpg", "\xFF\xD8\xFF\xE0...."},
      {"anim.gif", kGif},
      {"voice.mp3", kMp3},
      {"voice.wav", wav(64)},
      {"voice.amr", "#!AMR\n..."},
      {"song.flac", "fLaC..."},
      {"clip.mp4", std::string("\0\0\0\x18" "ftypmp42", 12)},
      {"clip.webm", from_hex("1a45dfa39f4286810142f7810142f2810442f381084282847765626d4287810442858102")},
      {"report.pdf", kPdf},
      {"报告.docx", zip_of({"[Content_Types].xml", "_rels/.rels", "word/document.xml"})},
      {"slides.odp", zip_of({"mimetype"}) + "application/vnd.oasis.opendocument.presentation"},
      {"notes.txt", "第一行\n第二行"},
      {"latin1.txt", "caf\xE9 au lait"},  // text in another encoding is still text
      {"table.csv ", "a,b\n1,2"},
  };
  for (const auto& c : cases) {
    Fixture f;
    SaveOpenResp r = save_and_open(*f.fakes.services, SaveOpenReq{bytes(c.content), c.name, {}});
    // Uses the row's name as it is, so a new row needs a name that cleaning leaves alone. The
    // trailing space of "table.csv " is kept on disk too.
    fs::path written = f.temp() / (f.ms_prefix() + c.name);
    EXPECT_TRUE(r.ok) << c.name;
    EXPECT_EQ(r.path, written.string()) << c.name;
    EXPECT_EQ(read_file(written), c.content) << c.name;
    EXPECT_EQ(f.fakes.opener->opened, std::vector<std::string>{written.string()}) << c.name;
  }
}

TEST(SaveAndOpen, EverythingElseIsWrittenButNotOpened) {
  struct Case {
    std::string name;
    std::string content;
  };
  // Either half is enough to refuse: no-extension holds the start of a PDF but has no listed type,
  // and image.jpg has a listed type but holds a GIF. Trailing dots and spaces, as in "A.EXE." and
  // "setup.msi ", do not get a name past the check. A new row's name must need no cleaning, since
  // the expected path uses it unchanged.
  const Case cases[] = {
      // Programs, scripts, packages and shortcuts.
      {"run.sh", "echo hi"},         {"A.EXE.", "MZ"},       {"x.desktop", "[Desktop Entry]"},
      {"setup.msi ", "x"},           {"tool.AppImage", "x"}, {"a.PS1", "x"},
      // Types that no list of runnable types names: web pages, images with scripts, packages, disk images.
      {"page.html", "<p>x</p>"},     {"icon.svg", "<svg/>"}, {"saved.mht", "MIME-Version: 1.0"},
      {"app.flatpak", "x"},          {"app.snap", "x"},      {"tool.pyz", "PK"},
      {"console.msc", "<?xml?>"},    {"deploy.application", "<?xml?>"}, {"explorer.scf", "[Shell]"},
      {"driver.inf", "[Version]"},   {"disk.iso", "CD001"},  {"app.apk", "PK\x03\x04"},
      {"no-extension", "%PDF-1.7"},  {"", "text"},
      // A document type whose content is something else.
      {"notes.pdf", "#!/bin/sh\nrm -rf ~"}, {"image.png", "\x7f" "ELF\x02"}, {"image.jpg", "GIF89a"},
      {"page.txt", "  <html><script>x()</script>"}, {"run.txt", "#!/bin/sh\nx"},
      {"bin.txt", std::string("a\0b", 3)}, {"macro.docx", "not a zip"}, {"sheet.xls", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1..."},
      // A web page behind the first bytes of a medium: the desktop types it by its content and hands
      // it to the browser.
      {"photo.bmp", "BM<html><body><script>alert(1)</script></body></html>"},
      {"voice.mp3", "ID3<html><body><script>alert(1)</script></body></html>"},
      {"photo.png", "\x89PNG\r\n\x1A\n<html><script>alert(1)</script></html>"},
      {"icon.png", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>"},
  };
  for (const auto& c : cases) {
    Fixture f;
    SaveOpenResp r = save_and_open(*f.fakes.services, SaveOpenReq{bytes(c.content), c.name, {}});
    fs::path written = f.temp() / (f.ms_prefix() + c.name);
    // ok tells whether the file was opened, not whether it was saved: here it is false although
    // the file is on disk.
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.path, "") << c.name;
    // Names the saved file, as the answer for a missing program does, but gives another reason, so
    // the two outcomes can be told apart.
    EXPECT_EQ(r.msg, "文件已保存为 " + written.string() + "，出于安全考虑未自动打开。") << c.name;
    EXPECT_EQ(read_file(written), c.content) << c.name;
    EXPECT_TRUE(f.fakes.opener->opened.empty()) << c.name;
  }
}

// An archive of the given format and filter (libarchive's setters) holding `files` (name, content).
std::string archive_of(int (*format)(archive*), int (*filter)(archive*),
                       std::initializer_list<std::pair<std::string, std::string>> files) {
  // A fixed 64 KiB for libarchive to write into. The finished archive has to fit, and the string
  // must not be resized before the archive is closed, since libarchive holds a pointer to its
  // bytes.
  std::string out(1 << 16, '\0');
  std::size_t used = 0;
  archive* a = archive_write_new();
  // Format and filter have to be set before the archive is opened for writing.
  format(a);
  // Null means no compression filter: the zip and 7z rows pass it because these formats compress
  // inside, the plain tar row because it wants none.
  if (filter) filter(a);
  EXPECT_EQ(archive_write_open_memory(a, out.data(), out.size(), &used), ARCHIVE_OK) << archive_error_string(a);
  for (const auto& [name, content] : files) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // The size goes in before the header is written, because a tar header states the length of the
    // content that follows it.
    archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    EXPECT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
  }
  // Closing writes what is still buffered and the archive's end, so `used` is final from here on
  // and the cut to that length has to come later.
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

// A compound document (the container of the WPS and older office formats): its header, one
// allocation sector and one directory sector holding the root entry.
std::string compound_document() {
  // Three blocks of 512 bytes: the header at 0, the allocation sector at 512 and the directory
  // sector at 1024. Bytes not set below stay zero.
  std::string doc(1536, '\0');
  // Both writers store the low byte first whatever the host's byte order: put16(28, 0xFFFE) leaves
  // FE at 28 and FF at 29. They do not check the position, so it must lie inside the string.
  auto put16 = [&](std::size_t at, std::uint16_t v) { doc[at] = static_cast<char>(v & 0xFF), doc[at + 1] = static_cast<char>(v >> 8); };
  auto put32 = [&](std::size_t at, std::uint32_t v) { for (int i = 0; i < 4; ++i) doc[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF); };
  doc.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
  put16(24, 0x3E), put16(26, 3), put16(28, 0xFFFE), put16(30, 9), put16(32, 6);
  put32(44, 1), put32(48, 1), put32(56, 4096), put32(60, 0xFFFFFFFE), put32(68, 0xFFFFFFFE), put32(76, 0);
  // Fills the 108 slots after the one at 76, from offset 80 up to the header's end at 512.
  for (int i = 1; i < 109; ++i) put32(76 + 4 * i, 0xFFFFFFFF);
  // Covers the whole allocation sector, so the two entries that differ must be set after this
  // loop.
  for (std::size_t i = 512; i < 1024; i += 4) put32(i, 0xFFFFFFFF);
  put32(512, 0xFFFFFFFD), put32(516, 0xFFFFFFFE);
  const std::u16string root = u"Root Entry";
  // Stores the name as UTF-16 with the low byte first, two bytes per character.
  for (std::size_t i = 0; i < root.size(); ++i) put16(1024 + 2 * i, root[i]);
  // The length is in bytes and counts the closing zero character: ten characters give 2 * 10 + 2 =
  // 22. That zero is already there from the zero-filled string.
  put16(1024 + 64, static_cast<std::uint16_t>(2 * root.size() + 2));
  doc[1024 + 66] = 5, doc[1024 + 67] = 1;
  // Entries are 128 bytes, so the sector holds four; the three links at 68, 72 and 76 are filled
  // in the unused entries as well as in the root.
  for (int k = 0; k < 4; ++k) put32(1024 + 128 * k + 68, 0xFFFFFFFF), put32(1024 + 128 * k + 72, 0xFFFFFFFF), put32(1024 + 128 * k + 76, 0xFFFFFFFF);
  put32(1024 + 116, 0xFFFFFFFE);
  return doc;
}

TEST(SaveAndOpen, ArchivesOfficeAndTextTypesOpenOnlyWhenTheirContentAgrees) {
  const std::string zip = archive_of(archive_write_set_format_zip, nullptr, {{"a.txt", "第一行"}});
  const std::string seven = archive_of(archive_write_set_format_7zip, nullptr, {{"a.txt", "第一行"}});
  const std::string tar = archive_of(archive_write_set_format_ustar, nullptr, {{"a.txt", "x"}});
  const std::string tgz = archive_of(archive_write_set_format_ustar, archive_write_add_filter_gzip, {{"a.txt", "x"}});
  const std::string tbz = archive_of(archive_write_set_format_ustar, archive_write_add_filter_bzip2, {{"a.txt", "x"}});
  const std::string txz = archive_of(archive_write_set_format_ustar, archive_write_add_filter_xz, {{"a.txt", "x"}});
  // An empty archive in the RAR 4 format (no library writes RAR): its marker, main and end blocks.
  const std::string rar("Rar!\x1A\x07\x00\xCF\x90\x73\x00\x00\x0D\x00\x00\x00\x00\x00\x00\x00\xC4\x3D\x7B\x00\x40\x07\x00", 27);
  // A jar and an apk are zip archives too, told apart by their entries; their rows below expect
  // them to stay closed although a plain zip opens.
  const std::string jar = archive_of(archive_write_set_format_zip, nullptr, {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}});
  const std::string apk = archive_of(archive_write_set_format_zip, nullptr, {{"AndroidManifest.xml", "x"}, {"classes.dex", "dex\n035"}});
  // Lengths are given because of the NUL bytes; the parts add up to 16 + 4 + 44 = 64 bytes.
  const std::string elf = std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(9, '\0') + std::string("\x02\0\x3e\0", 4) +
                          std::string(44, '\0');
  const std::string exe = std::string("MZ\x90\0\x03\0\0\0\x04\0\0\0\xFF\xFF", 14) + std::string(50, '\0') + "PE\0\0";
  struct Case {
    std::string name;
    std::string content;
    bool opens;
  };
  // The content has to match its own extension, not just some listed one: a zip named a.7z or
  // 文档.wps stays closed. Empty content passes for a listed extension, so empty.zip opens, while
  // disk.iso is refused by its name even when empty.
  const Case cases[] = {
      {"资料.zip", zip, true},         {"资料.7z", seven, true},      {"资料.RAR", rar, true},
      {"a.tar", tar, true},            {"a.tar.gz", tgz, true},       {"a.tgz", tgz, true},
      {"a.tar.bz2", tbz, true},        {"a.tar.xz", txz, true},
      {"文档.wps", compound_document(), true}, {"表格.et", compound_document(), true},
      {"演示.dps", compound_document(), true},
      {"data.json", "{\"a\":[1,2,\"中文\"]}\n", true}, {"data.xml", "<?xml version=\"1.0\"?>\n<a><b/></a>\n", true},
      {"bare.xml", "<a><b/></a>", true},  {"table.csv", "名称,数量\n苹果,3\n", true},
      {"readme.md", "# 标题\n\n正文 *强调*\n", true},
      // An empty file of any listed type.
      {"empty.pdf", "", true},  {"empty.zip", "", true},  {"empty.wps", "", true},
      {"empty.json", "", true}, {"empty.png", "", true},  {"empty.md", "", true},
      // Content typed as a program, a script, a package, a web page or SVG, whatever the extension.
      {"资料.zip", exe, false},
      {"a.7z", elf, false},            {"a.rar", exe, false},         {"a.7z", zip, false},
      {"文档.wps", zip, false},        {"data.json", "<!DOCTYPE html><html><body>x</body></html>", false},
      {"data.xml", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>", false},
      {"data.xml", "<!DOCTYPE html><html><body><script>x()</script></body></html>", false},
      // XML that a browser shows as a web page or an image, though libmagic calls it XML.
      {"data.xml", "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><script>x()</script></html>", false},
      {"data.xml", "<?xml version=\"1.0\"?>\n<?xml-stylesheet type=\"text/xsl\" href=\"a.xsl\"?><a/>", false},
      {"readme.md", "#!/bin/sh\necho hi\n", false}, {"table.csv", "#!/usr/bin/python3\nprint(1)\n", false},
      {"a.tar.gz", elf, false},
      // Types that stay closed: packages, installers, disk images, desktop entries, HTML, SVG.
      {"app.jar", jar, false},  {"app.apk", apk, false},   {"setup.exe", exe, false},
      {"disk.iso", "", false},  {"x.desktop", "", false},  {"page.html", "", false},
      {"icon.svg", "", false},  {"run.sh", "", false},     {"a.deb", "!<arch>\ndebian-binary   ", false},
  };
  for (const auto& c : cases) {
    Fixture f;
    SaveOpenResp r = save_and_open(*f.fakes.services, SaveOpenReq{bytes(c.content), c.name, {}});
    fs::path written = f.temp() / (f.ms_prefix() + c.name);
    // Several rows share a name, data.xml for one, so the outcome and the size are added to tell
    // them apart in a failure.
    const std::string label = c.name + (c.opens ? " opens" : " stays closed") + " (" + std::to_string(c.content.size()) + " bytes)";
    EXPECT_EQ(r.ok, c.opens) << label << ": " << r.msg;
    // Holds for both outcomes: the decision about opening does not change what is saved.
    EXPECT_EQ(read_file(written), c.content) << label;
    EXPECT_EQ(f.fakes.opener->opened.size(), c.opens ? 1u : 0u) << label;
  }
}

TEST(FitFileName, ALongNameIsCutOnACharacterBoundaryKeepingItsExtension) {
  const std::string han = "报";  // three bytes
  struct Case {
    std::string name;
    // Counted in bytes, not characters, and including the extension.
    std::size_t max;
    std::string fitted;
  };
  // The extension is set aside and the stem cut to what is left: 13 bytes less 4 for .pdf leave 9,
  // "abcdefghi". Four Han characters and .docx make 17 bytes; a limit of 16 leaves 11 for the
  // stem, which holds three characters, so the result has 14 bytes. A result may thus be shorter
  // than the limit. A name that fits exactly, as with 14, is unchanged.
  const Case cases[] = {
      {"short.pdf", 20, "short.pdf"},
      {"abcdefghij.pdf", 14, "abcdefghij.pdf"},
      {"abcdefghij.pdf", 13, "abcdefghi.pdf"},
      // Three-byte characters: never half of one.
      {han + han + han + han + ".docx", 16, han + han + han + ".docx"},
      {han + han + han + han + ".docx", 15, han + han + han + ".docx"},
      {han + han + han + han + ".docx", 13, han + han + ".docx"},
      {"a" + han + han + ".txt", 9, "a" + han + ".txt"},
      // No extension, or a "dot" that starts a long tail: the whole name is cut.
      {"abcdefghij", 4, "abcd"},
      {han + han + han, 7, han + han},
      {"a." + std::string(40, 'x'), 10, "a.xxxxxxxx"},
      // A name that is only an extension longer than the room: cut like any other.
      {".pdf", 3, ".pd"},
  };
  for (const auto& c : cases) {
    const std::string fitted = fit_file_name(c.name, c.max);
    EXPECT_EQ(fitted, c.fitted) << c.name << " in " << c.max;
    // Checks the limit apart from the expected text, so a row whose own expectation is too long
    // fails as well.
    EXPECT_LE(fitted.size(), c.max) << c.name;
  }
}

TEST(SaveAndOpen, ANameOverTheFileSystemsLimitIsShortenedAndStillOpens) {
  std::string chinese;
  for (int i = 0; i < 100; ++i) chinese += "附件名称很长";  // 1,800 bytes
  struct Case {
    std::string name;
    // The case is kept: .JPEG must not come back as .jpeg.
    std::string ext;  // what the saved name ends with
  };
  const Case cases[] = {
      {chinese + ".pdf", ".pdf"},
      {chinese + "x.docx", ".docx"},
      {std::string(300, 'a') + ".txt", ".txt"},
      {"x" + chinese + ".JPEG", ".JPEG"},
  };
  for (const auto& c : cases) {
    Fixture f;
    // The PDF row has real content; the others are empty, which is accepted for a listed type, so
    // these rows depend on the extension surviving the cut.
    const std::string content = c.ext == ".pdf" ? kPdf : "";
    SaveOpenResp r = save_and_open(*f.fakes.services, SaveOpenReq{bytes(content), c.name, {}});
    ASSERT_TRUE(r.ok) << c.name.size() << " bytes: " << r.msg;
    const fs::path saved(r.path);
    const std::string file = saved.filename().string();
    EXPECT_EQ(saved.parent_path(), f.temp());
    // 255 bytes is the usual limit for one name. Five are kept back for a suffix such as _1, so
    // that numbering a taken name does not push it over the limit again.
    EXPECT_LE(file.size(), 255u - 5u) << "room for the number a taken name gets";
    // Allows 245 to 250 bytes, since a cut on a character boundary can lose a little. With the
    // 20-byte prefix and .pdf, 250 leaves 226 bytes, which hold 75 three-byte characters: 249 in
    // all.
    EXPECT_GT(file.size(), 255u - 5u - 6u) << "only what does not fit goes";
    EXPECT_TRUE(file.starts_with(f.ms_prefix())) << file;
    EXPECT_TRUE(file.ends_with(c.ext)) << file;
    // What stands between prefix and extension must be the beginning of the original name, so the
    // cut takes from its end and changes nothing before that.
    EXPECT_TRUE(c.name.starts_with(file.substr(f.ms_prefix().size(), file.size() - f.ms_prefix().size() - c.ext.size())));
    EXPECT_EQ(read_file(saved), content);
    EXPECT_EQ(f.fakes.opener->opened, std::vector<std::string>{r.path});
  }
}

TEST(OpenUrl, OnlyWebAddressesReachTheOpenerAsOneArgument) {
  struct Case {
    std::string url;
    bool opened;
  };
  const Case cases[] = {
      {"https://x/y", true},
      {"HTTP://x", true},
      {"http://127.0.0.1:8080/a b?c=1#d", true},
      {"https://例子.cn/路径", true},
      {"file:///etc/passwd", false},
      {"-h", false},
      {"--help", false},
      {"javascript:alert(1)", false},
      {"mailto:a@b", false},
      {"ftp://x/y", false},
      {"", false},
      {"https:", false},
      {"https://", false},
      {"http:///etc/passwd", false},
      {" https://x", false},
      {"https://x/\nfile:///etc/passwd", false},
      {"/tmp/x.html", false},
  };
  const nlohmann::json refused = {{"ok", false}, {"msg", "只能打开网页地址"}};
  for (const auto& c : cases) {
    Fixture f;
    // Success is JSON null rather than an object with ok set; a refusal carries ok and a message.
    EXPECT_EQ(open_url(f.app, c.url), c.opened ? nlohmann::json(nullptr) : refused) << c.url;
    std::vector<std::string> expected;
    if (c.opened) expected.push_back(c.url);
    // The opener gets the address exactly as it came in, with its spaces unescaped, as a single
    // entry.
    EXPECT_EQ(f.fakes.opener->opened, expected) << c.url;
  }
}

TEST(OpenUrl, AnOpenerThatCannotStartIsReported) {
  Fixture f;
  // The address itself is a valid one, so this failure can come from the opener alone, and its
  // text is appended to the message.
  f.fakes.opener->error = "Failed to execute child process “xdg-open” (No such file or directory)";
  EXPECT_EQ(open_url(f.app, "https://x/y"),
            (nlohmann::json{{"ok", false},
                            {"msg", "无法打开地址：Failed to execute child process “xdg-open” (No such file or directory)"}}));
}

TEST(SetAutoLaunch, OpensThePlaceThenWritesOrRemovesTheEntry) {
  struct Case {
    const char* what;
    bool on;
    std::string open_error;
    // False clears the fake's executable path; the entry is then still enabled, with an empty
    // path, and the answer is still ok.
    bool exe_known;
    std::string enable_error;
    std::vector<std::string> calls;
    nlohmann::json answer;
  };
  // The expected calls fix the order: open comes first, and if it fails neither enable nor disable
  // follows. Switching off passes through open as well.
  const Case cases[] = {
      {"on", true, "", true, "", {"open", "enable /opt/tavmo/tavmo-desktop"}, {{"ok", true}}},
      {"on without a known executable", true, "", false, "", {"open", "enable "}, {{"ok", true}}},
      {"off, even when there is nothing to remove", false, "", true, "", {"open", "disable"}, {{"ok", true}}},
      {"the place cannot be made", true, "Permission denied (os error 13)", true, "", {"open"},
       {{"ok", false}, {"msg", "Permission denied (os error 13)"}}},
      {"the entry cannot be written", true, "", true, "Read-only file system (os error 30)",
       {"open", "enable /opt/tavmo/tavmo-desktop"}, {{"ok", false}, {"msg", "Read-only file system (os error 30)"}}},
  };
  for (const auto& c : cases) {
    Fixture f;
    // An empty string stands for no error, so rows without a failure leave the fake working.
    f.fakes.autostart->open_error = c.open_error;
    if (!c.exe_known) f.fakes.executable->path.clear();
    f.fakes.autostart->enable_error = c.enable_error;
    nlohmann::json answer = set_auto_launch(f.app, AutoLaunchReq{c.on});
    EXPECT_EQ(answer, c.answer) << c.what;
    EXPECT_EQ(f.fakes.autostart->calls, c.calls) << c.what;
  }
}

TEST(SetAutoLaunch, OnTwiceLeavesOneEntryWithTheQuotedPathAndOffRemovesIt) {
  Fixture f;
  // Takes just the autostart service from the system's set. The executable stays the fake one,
  // which is why the entry is expected to name /opt/tavmo/tavmo-desktop and not the test program.
  f.fakes.services->autostart = platform::system_services("com.tavmo.desktop", "岚舟格桌面版")->autostart;
  fs::path dir = f.home.root() / "config" / "autostart";
  EXPECT_EQ(set_auto_launch(f.app, AutoLaunchReq{true}), (nlohmann::json{{"ok", true}}));
  // The second call has to replace the entry, not add one beside it; the count below checks that.
  EXPECT_EQ(set_auto_launch(f.app, AutoLaunchReq{true}), (nlohmann::json{{"ok", true}}));
  ASSERT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  std::string entry = read_file(dir / "com.tavmo.desktop.desktop");
  // The line breaks on both sides make this match a whole line, so extra arguments or missing
  // quotes would fail.
  EXPECT_NE(entry.find("\nExec=\"/opt/tavmo/tavmo-desktop\"\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nName=岚舟格桌面版\n"), std::string::npos) << entry;

  EXPECT_EQ(set_auto_launch(f.app, AutoLaunchReq{false}), (nlohmann::json{{"ok", true}}));
  EXPECT_TRUE(fs::is_empty(dir));
  // Nothing is left to remove by now, and that still counts as success.
  EXPECT_EQ(set_auto_launch(f.app, AutoLaunchReq{false}), (nlohmann::json{{"ok", true}}));
}

TEST(SetAutoLaunch, AnEntryThatCannotBeWrittenIsReported) {
  Fixture f;
  f.fakes.services->autostart = platform::system_services("com.tavmo.desktop", "岚舟格桌面版")->autostart;
  fs::path entry = f.home.root() / "config" / "autostart" / "com.tavmo.desktop.desktop";
  // The folder has something in it, so it cannot simply be removed as an empty one to make way for
  // the entry.
  fs::create_directories(entry / "in-the-way");  // a folder where the entry belongs
  EXPECT_EQ(set_auto_launch(f.app, AutoLaunchReq{true}),
            (nlohmann::json{{"ok", false}, {"msg", "Is a directory (os error 21)"}}));
  // The failed attempt must leave the folder and what is in it as they were.
  EXPECT_TRUE(fs::is_directory(entry / "in-the-way"));
  // Nothing is left of the attempt.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);
}

TEST(SetAutoLaunch, AConfigFolderThatIsAFileIsReported) {
  Fixture f;
  f.fakes.services->autostart = platform::system_services("com.tavmo.desktop", "岚舟格桌面版")->autostart;
  fs::path file = f.home.root() / "not-a-folder";
  std::ofstream(file) << "x";
  ::setenv("XDG_CONFIG_HOME", file.c_str(), 1);  // TempHome puts the old value back
  // XDG_CONFIG_HOME was changed after the service was built, so the test also needs the folder to
  // be looked up at the call, not remembered from before.
  nlohmann::json answer = set_auto_launch(f.app, AutoLaunchReq{true});
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["msg"], "Not a directory (os error 20)");
  EXPECT_EQ(answer.size(), 2u);
  // The file standing in for the folder is neither replaced nor cut short.
  EXPECT_EQ(read_file(file), "x");
}

TEST(MainShow, RestoresShowsAndFocusesTheMainWindow) {
  struct Case {
    const char* what;
    bool visible, minimized;
    bool visible_after, minimized_after;
  };
  const Case cases[] = {
      {"hidden", false, false, true, false},
      {"minimized", true, true, true, false},
      {"in the background", true, false, true, false},
  };
  for (const auto& c : cases) {
    Fixture f;
    ASSERT_TRUE(f.app.create_window(fw::WindowBuilder("main", "renderer/index.html").options()));
    auto* main = f.app.fake("main");
    main->set_visible(c.visible);
    main->set_minimized(c.minimized);
    EXPECT_EQ(main_show(f.app), (nlohmann::json{{"ok", true}})) << c.what;
    // The same three calls in the same order in each row: the command does not look at the
    // window's state first.
    EXPECT_EQ(main->calls(), (std::vector<std::string>{"unminimize", "show", "set_focus"})) << c.what;
    EXPECT_EQ(main->is_visible(), c.visible_after) << c.what;
    EXPECT_EQ(main->is_minimized(), c.minimized_after) << c.what;
  }
  // With no main window there is nothing to show, and the command still answers ok.
  Fixture none;
  EXPECT_EQ(main_show(none.app), (nlohmann::json{{"ok", true}}));
}

TEST(AppQuit, SetsTheFlagAsksForExitZeroAndLetsAClosedMainWindowGo) {
  Fixture f;
  // One shared flag links the two sides: the window's close handler reads it and app_quit, through
  // AppState, sets it. With a separate flag for each, closing would go on hiding the window.
  QuitFlag quitting = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(build_main_window(f.app, quitting));
  AppState state{quitting};
  auto* main = f.app.fake("main");
  // fire returns true when the handler held the close back, false when the window may close.
  EXPECT_TRUE(main->fire(fw::WindowEventKind::CloseRequested));  // before: the close hides it

  EXPECT_EQ(app_quit(f.app, state), (nlohmann::json{{"ok", true}}));
  EXPECT_TRUE(quitting->load());
  // Exactly one request to exit, with code 0.
  EXPECT_EQ(f.app.exits(), std::vector<int>{0});
  EXPECT_FALSE(main->fire(fw::WindowEventKind::CloseRequested));  // after: the close goes ahead
}

// Calls through the command handler whose arguments cannot be read touch nothing.
TEST(SmallCommands, ArgumentErrorsLeaveFilesEntriesAndWindowsAlone) {
  // Covers missing fields, wrong types and a number too large for a byte: 300 in buf is an error,
  // not cut down to 44.
  const std::pair<const char*, nlohmann::json> calls[] = {
      {"open_url", nlohmann::json::object()},
      {"open_url", {{"url", 5}}},
      {"save_and_open", {{"req", {{"name", "a.pdf"}}}}},
      {"save_and_open", {{"req", {{"buf", "abc"}, {"name", "a.pdf"}}}}},
      {"save_and_open", {{"req", {{"buf", {1, 2, 300}}, {"name", "a.pdf"}}}}},
      {"save_and_open", {{"req", 5}}},
      {"save_and_open", nlohmann::json::object()},
      {"set_auto_launch", {{"req", {{"on", "yes"}}}}},
      {"set_auto_launch", {{"req", {true, false}}}},
      {"set_auto_launch", {{"req", "on"}}},
      {"set_auto_launch", nlohmann::json::object()},
  };
  for (const auto& [cmd, args] : calls) {
    Fixture f;
    // The window exists so that the check for window calls below has something to look at.
    ASSERT_TRUE(f.app.create_window(fw::WindowBuilder("main", "renderer/index.html").options()));
    testing::Answers recorded;
    fw::Invocation inv{cmd, args, "main", recorded.responder()};
    // True means the command's name was known; the bad arguments show up in the answer, not in
    // this result.
    EXPECT_TRUE(dispatch_command(f.app, inv)) << cmd << " " << args;
    // Gives up the test's own hold on the responder before waiting for the answers.
    inv.responder.reset();
    const auto answers = recorded.wait();
    // One answer and no more: an error must not be followed by a second reply. ASSERT, since the
    // next line reads the first element.
    ASSERT_EQ(answers.size(), 1u) << cmd;
    EXPECT_TRUE(answers[0].contains("e")) << cmd << " " << args << " -> " << answers[0];
    EXPECT_TRUE(fs::is_empty(f.temp())) << cmd;
    EXPECT_TRUE(f.fakes.opener->opened.empty()) << cmd;
    EXPECT_TRUE(f.fakes.autostart->calls.empty()) << cmd;
    EXPECT_TRUE(f.app.fake("main")->calls().empty()) << cmd;
    EXPECT_TRUE(f.app.exits().empty()) << cmd;
  }
}

}  // namespace
}  // namespace tq
