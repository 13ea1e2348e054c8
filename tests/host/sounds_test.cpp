// The custom alert sound: choosing it through the file dialog, clearing it and reading it back.
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <set>

#include "answers.hpp"
#include "fake_app.hpp"
#include "fake_services.hpp"
#include "file_text.hpp"
#include "framework/base64.hpp"
#include "main/commands/dispatch.hpp"
#include "main/reminders/sounds.hpp"
#include "platform/dialogs.hpp"

namespace tq {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using testing::FakeServices;
using testing::read_file;
using testing::TempHome;
using Json = nlohmann::json;

constexpr std::uint64_t MiB = 1048576;

// The stream is a temporary, so it is flushed and closed at the end of its statement and the bytes
// are in the file when this returns.
void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The head of a WAV file of 16-bit mono samples at 8000 Hz whose data chunk holds `data_bytes`.
std::string wav_head(std::uint32_t data_bytes, std::uint16_t format = 1) {
  std::string h;
  // Writes the low byte first, as WAV demands: 8000 is 0x1f40 and becomes 40 1f 00 00.
  auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) h += static_cast<char>((v >> (8 * i)) & 0xff); };
  auto u16 = [&](std::uint16_t v) { for (int i = 0; i < 2; ++i) h += static_cast<char>((v >> (8 * i)) & 0xff); };
  h += "RIFF";
  // The RIFF size leaves out its own first 8 bytes: the head is 44 bytes long, and 44 - 8 gives
  // 36.
  u32(36 + data_bytes);
  h += "WAVEfmt ";
  u32(16);
  // Format 1 is plain PCM; a test passes another number to get a head whose coding cannot be
  // decoded.
  u16(format);
  u16(1);
  u32(8000);
  // Bytes per second: 8000 samples of 2 bytes. The next two fields are the bytes per sample frame
  // and the bits per sample, and must agree with it.
  u32(16000);
  u16(2);
  u16(16);
  h += "data";
  u32(data_bytes);
  return h;
}

// A tenth of a second of a square wave: a sound that plays.
std::string wav_sound() {
  std::string pcm;
  // Ten samples at -16384, then ten at +16384, and so on: 800 samples at 8000 Hz last 0.1 s and
  // take 1600 bytes. The length 2 is given because the first byte is a NUL, at which a plain
  // literal would end.
  for (int i = 0; i < 800; ++i) pcm += (i / 10) % 2 ? std::string("\x00\x40", 2) : std::string("\x00\xc0", 2);
  return wav_head(static_cast<std::uint32_t>(pcm.size())) + pcm;
}

// A WAV sound of `size` bytes (silence after its head) that takes no room on disk.
void sparse_sound(const fs::path& p, std::uint64_t size) {
  // The head takes 44 bytes, so size must be at least that, or the subtraction wraps round.
  // Growing the file afterwards fills the rest with zeros, which are silence in 16-bit samples.
  write_file(p, wav_head(static_cast<std::uint32_t>(size - 44)));
  fs::resize_file(p, size);
}

// A file of `size` bytes that takes no room on disk.
void sparse_file(const fs::path& p, std::uint64_t size) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).close();
  fs::resize_file(p, size);
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  // With the error code a missing folder gives an empty set instead of an exception.
  for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

// An application with fake services whose file dialogs answer from a script. The test keeps its
// own pointer to the dialogs, to queue answers and to read what was asked.
struct Fixture {
  TempHome home;
  FakeApp app;
  FakeServices fakes{home.root() / "tmp"};
  std::shared_ptr<platform::ScriptedFileDialogs> dialogs = std::make_shared<platform::ScriptedFileDialogs>();
  Fixture() {
    fakes.services->dialogs = dialogs;
    app.states().put<platform::Services>(fakes.services);
  }
  fs::path sounds() const { return home.data_dir() / "sounds"; }
  // Kept apart from the sounds folder, so that a pick from here is a real copy between two
  // folders.
  fs::path picks() const { return home.root() / "picks"; }
  // The answer is queued before the command runs, because the command asks the dialog and returns
  // its result within this one call.
  Json pick(const fs::path& chosen) {
    dialogs->push(chosen);
    return pick_sound_file(fw::TaskContext{app}).value();
  }
};

TEST(PickSoundFile, TheDialogOffersOneFilterOfTheSixTypesInAnyLetterCase) {
  Fixture f;
  // No answer was queued, and the command takes that for a cancelled dialog; the request is
  // recorded all the same.
  EXPECT_EQ(pick_sound_file(fw::TaskContext{f.app}).value(), (Json{{"ok", false}, {"canceled", true}}));
  auto asked = f.dialogs->asked();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_FALSE(asked[0].save);
  EXPECT_EQ(asked[0].options.title, "");
  EXPECT_EQ(asked[0].options.default_name, "");
  ASSERT_EQ(asked[0].options.filters.size(), 1u);
  EXPECT_EQ(asked[0].options.filters[0].name, "音频文件");
  EXPECT_EQ(asked[0].options.filters[0].extensions,
            (std::vector<std::string>{"mp3", "wav", "ogg", "m4a", "aac", "flac"}));

  // Each letter becomes a set of both cases and the digit stays as it is, since fnmatch patterns
  // tell upper from lower case.
  EXPECT_EQ(platform::any_case_pattern("m4a"), "*.[mM]4[aA]");
  for (const char* name : {"a.mp3", "A.MP3", "b.Mp3", ".mP3"}) {
    EXPECT_EQ(::fnmatch(platform::any_case_pattern("mp3").c_str(), name, 0), 0) << name;
  }
  // The pattern needs the dot and must match up to the end of the name, so "mp3" alone and
  // "a.mp3.txt" are left out.
  for (const char* name : {"a.mp4", "mp3", "a.mp3.txt"}) {
    EXPECT_NE(::fnmatch(platform::any_case_pattern("mp3").c_str(), name, 0), 0) << name;
  }
}

TEST(PickSoundFile, ADismissedOrUnansweredDialogChangesNothing) {
  Fixture f;
  f.dialogs->push(std::nullopt);
  EXPECT_EQ(pick_sound_file(fw::TaskContext{f.app}).value(), (Json{{"ok", false}, {"canceled", true}}));
  f.dialogs->push_closed();
  EXPECT_EQ(pick_sound_file(fw::TaskContext{f.app}).value(), (Json{{"ok", false}, {"canceled", true}}));
  // The sounds folder is made when there is something to store, not when the dialog opens.
  EXPECT_FALSE(fs::exists(f.sounds()));
}

TEST(PickSoundFile, SizeIsTestedFirstAndShownToOneDecimal) {
  struct Case {
    std::string name;
    std::uint64_t size;
    std::string msg;  // empty: stored
  };
  // The limit itself is accepted and one byte more is refused, though it still shows as 15.0.
  // 16000000 / 1048576 is about 15.26 and shows as 15.3. Exact ties go to the even digit: 16.25
  // becomes 16.2 and 16.75 becomes 16.8. The .txt file gets the size message and not the format
  // one, which proves the order of the two tests.
  const Case cases[] = {
      {"exact.mp3", 15 * MiB, ""},
      {"one-more.mp3", 15 * MiB + 1, "文件太大（15.0MB），请选 15MB 以内的音频"},
      {"sixteen-million.wav", 16000000, "文件太大（15.3MB），请选 15MB 以内的音频"},
      {"tie-down.ogg", 16 * MiB + MiB / 4, "文件太大（16.2MB），请选 15MB 以内的音频"},
      {"tie-up.ogg", 16 * MiB + 3 * MiB / 4, "文件太大（16.8MB），请选 15MB 以内的音频"},
      {"song.txt", 20 * MiB, "文件太大（20.0MB），请选 15MB 以内的音频"},
  };
  for (const Case& c : cases) {
    Fixture f;
    // The file needs a real WAV head, because the accepted case must also pass the check of its
    // content.
    sparse_sound(f.picks() / c.name, c.size);
    Json r = f.pick(f.picks() / c.name);
    if (c.msg.empty()) {
      EXPECT_EQ(r, (Json{{"ok", true}, {"name", c.name}, {"size", c.size}, {"ext", "mp3"}}));
      EXPECT_EQ(fs::file_size(f.sounds() / "custom.mp3"), c.size);
    } else {
      EXPECT_EQ(r, (Json{{"ok", false}, {"msg", c.msg}})) << c.name;
      EXPECT_FALSE(fs::exists(f.sounds())) << c.name;
    }
  }
}

TEST(PickSoundFile, TheStoredNameIsCustomWithTheLowerCaseExtension) {
  struct Case {
    std::string name;
    std::string ext;  // empty: the format message
  };
  // A name without an extension, or with one that is not valid UTF-8, is stored as mp3, and so is
  // the bare name ".mp3". An empty extension, as in "ring.", is refused instead, and so is mp4,
  // although reading a stored file knows that type.
  const Case cases[] = {
      {"Song.FLAC", "flac"}, {"ring", "mp3"},  {".mp3", "mp3"}, {"a.b.WaV", "wav"}, {"..m4a", "m4a"},
      {"x.aac", "aac"},      {"tone.mp4", ""}, {"ring.", ""},   {"a.mp3.txt", ""},  {std::string("n.\xff"), "mp3"},
  };
  for (const Case& c : cases) {
    Fixture f;
    // The old sound has an extension that no case uses, so a success must remove it and a refusal
    // must leave it.
    write_file(f.sounds() / "custom.ogg", "old");
    write_file(f.picks() / c.name, wav_sound());
    Json r = f.pick(f.picks() / c.name);
    if (c.ext.empty()) {
      EXPECT_EQ(r, (Json{{"ok", false}, {"msg", "不支持的格式，请选 mp3 / wav / ogg / m4a / aac / flac"}})) << c.name;
      EXPECT_EQ(names_in(f.sounds()), std::set<std::string>{"custom.ogg"}) << c.name;
      EXPECT_EQ(read_file(f.sounds() / "custom.ogg"), "old");
    } else {
      // Taken from the answer itself, so the name is not tested in this loop; the picks below it
      // check it.
      Json name = r.value("name", Json());
      EXPECT_EQ(r, (Json{{"ok", true}, {"name", name}, {"size", wav_sound().size()}, {"ext", c.ext}})) << c.name;
      EXPECT_EQ(names_in(f.sounds()), std::set<std::string>{"custom." + c.ext}) << c.name;
      EXPECT_EQ(read_file(f.sounds() / ("custom." + c.ext)), wav_sound()) << c.name;
    }
  }
  // The picked file's own name, as text.
  Fixture f;
  write_file(f.picks() / "Song.FLAC", wav_sound());
  EXPECT_EQ(f.pick(f.picks() / "Song.FLAC")["name"], "Song.FLAC");
  write_file(f.picks() / std::string("b\xffz.wav"), wav_sound());
  // The byte ff is not valid UTF-8 and JSON must hold valid text, so it is replaced by U+FFFD,
  // whose bytes are ef bf bd.
  EXPECT_EQ(f.pick(f.picks() / std::string("b\xffz.wav"))["name"], "b\xef\xbf\xbdz.wav");
}

TEST(PickSoundFile, ANewSoundReplacesEveryCustomEntryButFoldersAndOtherNames) {
  Fixture f;
  for (const char* name : {"custom.mp3", "CUSTOM.OGG", "custom.txt", "custom", "my-custom.mp3"}) {
    write_file(f.sounds() / name, name);
  }
  fs::create_directories(f.sounds() / "custom.d");
  write_file(f.picks() / "a.wav", wav_sound());
  EXPECT_EQ(f.pick(f.picks() / "a.wav")["ok"], true);
  // Entries are matched as "custom." in any letter case with whatever extension. "custom" has no
  // dot and "my-custom.mp3" starts differently, so both stay, and the folder "custom.d" is passed
  // over without an error.
  EXPECT_EQ(names_in(f.sounds()), (std::set<std::string>{"custom.wav", "custom", "my-custom.mp3", "custom.d"}));
}

TEST(PickSoundFile, AFailedCopyOrPickingTheStoredFileKeepsTheOldSound) {
  Fixture f;
  // The extra bytes make the old sound differ from a freshly picked one, so a wrong replacement
  // shows.
  const std::string old_sound = wav_sound() + "old";
  write_file(f.sounds() / "custom.mp3", old_sound);
  // Gone between the choice and the copy.
  Json r = f.pick(f.picks() / "vanished.wav");
  EXPECT_EQ(r, (Json{{"ok", false}, {"msg", "No such file or directory (os error 2)"}}));
  // Not a regular file.
  fs::create_directories(f.picks() / "folder.ogg");
  r = f.pick(f.picks() / "folder.ogg");
  EXPECT_EQ(r["ok"], false);
  // Just the form of the message is checked here, not which system error a folder gives.
  EXPECT_NE(r["msg"].get<std::string>().find("(os error "), std::string::npos) << r;
  EXPECT_EQ(names_in(f.sounds()), std::set<std::string>{"custom.mp3"});  // no temporary file left behind
  EXPECT_EQ(read_file(f.sounds() / "custom.mp3"), old_sound);

  // The stored file chosen again from the sounds folder.
  r = f.pick(f.sounds() / "custom.mp3");
  // Source and target are the same file here. Clearing the old entries before copying would
  // destroy the very sound that was chosen.
  EXPECT_EQ(r, (Json{{"ok", true}, {"name", "custom.mp3"}, {"size", old_sound.size()}, {"ext", "mp3"}}));
  EXPECT_EQ(names_in(f.sounds()), std::set<std::string>{"custom.mp3"});
  EXPECT_EQ(read_file(f.sounds() / "custom.mp3"), old_sound);
}

TEST(PickSoundFile, OnlyContentThatIsAudioAndDecodesReplacesTheOldSound) {
  const std::string not_audio = "这个文件不是音频，请选 mp3 / wav / ogg / m4a / aac / flac 音频文件";
  const std::string undecodable = "这个音频文件无法播放，请换一个文件";
  struct Case {
    std::string name;
    std::string content;
    std::string msg;
  };
  // Every name has an accepted extension, so the content alone decides. The two messages tell
  // apart a file that is not audio from one that looks like audio but cannot be played.
  const Case cases[] = {
      {"假音频.mp3", "not audio!", not_audio},
      {"empty.wav", "", not_audio},
      {"picture.ogg", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), not_audio},
      {"page.flac", "<html><body>hi</body></html>", not_audio},
      // A WAV head that libmagic takes for audio, but with no sound in it, or in a coding no decoder knows.
      {"no-data.wav", wav_head(0), undecodable},
      {"unknown-coding.wav", wav_head(1600, 0x7777) + std::string(1600, '\x55'), undecodable},
  };
  for (const Case& c : cases) {
    Fixture f;
    const std::string old_sound = wav_sound();
    write_file(f.sounds() / "custom.ogg", old_sound);
    write_file(f.picks() / c.name, c.content);
    EXPECT_EQ(f.pick(f.picks() / c.name), (Json{{"ok", false}, {"msg", c.msg}})) << c.name;
    // The old sound is still the single entry: the content was judged before anything in the
    // folder was replaced.
    EXPECT_EQ(names_in(f.sounds()), std::set<std::string>{"custom.ogg"}) << c.name;
    EXPECT_EQ(read_file(f.sounds() / "custom.ogg"), old_sound) << c.name;
  }
}

TEST(PickSoundFile, RunsAsATaskAndAnswersWhenTheDialogDoes) {
  Fixture f;
  write_file(f.picks() / "bell.flac", wav_sound());
  f.dialogs->push(f.picks() / "bell.flac");
  testing::Answers answers;
  fw::Invocation inv{"pick_sound_file", Json::object(), "main", answers.responder()};
  ASSERT_TRUE(dispatch_command(f.app, inv));
  // Gives up the test's own hold on the responder, so that the answer waited for next comes from
  // the task.
  inv.responder.reset();
  EXPECT_EQ(answers.wait(), (std::vector<Json>{Json{
                                {"v", {{"ok", true}, {"name", "bell.flac"}, {"size", wav_sound().size()}, {"ext", "flac"}}}}}));
}

TEST(ClearSoundFile, RemovesTheCustomEntriesAndNeverCreatesTheFolder) {
  Fixture f;
  // The folder does not exist yet; having nothing to clear counts as success.
  EXPECT_EQ(clear_sound_file(f.app).value(), (Json{{"ok", true}}));
  EXPECT_FALSE(fs::exists(f.sounds()));
  for (const char* name : {"CUSTOM.OGG", "custom.txt", "custom", "my-custom.mp3"}) write_file(f.sounds() / name, "x");
  EXPECT_EQ(clear_sound_file(f.app).value(), (Json{{"ok", true}}));
  EXPECT_EQ(names_in(f.sounds()), (std::set<std::string>{"custom", "my-custom.mp3"}));
  // Nothing to remove is no failure: a sounds "folder" that is a file.
  fs::remove_all(f.sounds());
  write_file(f.sounds(), "x");
  EXPECT_EQ(clear_sound_file(f.app).value(), (Json{{"ok", true}}));
}

TEST(ClearSoundFile, AnEntryThatCannotBeRemovedIsReportedWithTheSystemsText) {
  Fixture f;
  // The entry is found as the custom sound, but is a folder; the other entries still go.
  fs::create_directories(f.sounds() / "custom.mp3");
  write_file(f.sounds() / "custom.wav", "x");
  // Unlike a pick, which passes over a folder named like a custom sound, clearing reports it. The
  // failure does not end the loop: custom.wav is gone afterwards.
  EXPECT_EQ(clear_sound_file(f.app).value(), (Json{{"ok", false}, {"msg", "Is a directory (os error 21)"}}));
  EXPECT_EQ(names_in(f.sounds()), std::set<std::string>{"custom.mp3"});
}

TEST(ReadSoundFile, FindsTheEntryAndNamesItsMediaType) {
  struct Case {
    std::string name;
    std::string mime;
  };
  // The type follows from the extension in any letter case, and an unknown or empty one falls back
  // to audio/mpeg. The name comes back spelled as it is on disk.
  const Case cases[] = {
      {"custom.flac", "audio/flac"}, {"CUSTOM.WAV", "audio/wav"},  {"custom.ogg", "audio/ogg"},
      {"custom.m4a", "audio/mp4"},   {"custom.mp4", "audio/mp4"},  {"custom.aac", "audio/aac"},
      {"custom.mp3", "audio/mpeg"},  {"custom.opus", "audio/mpeg"}, {"custom.txt", "audio/mpeg"},
      {"custom.", "audio/mpeg"},     {"Custom.Mp4", "audio/mp4"},
  };
  for (const Case& c : cases) {
    Fixture f;
    // These two near misses lie beside the real entry and must not be taken for it.
    write_file(f.sounds() / "custom", "not me");
    write_file(f.sounds() / "my-custom.mp3", "nor me");
    write_file(f.sounds() / c.name, "abc");
    EXPECT_EQ(read_sound_file(f.app).value(),
              (Json{{"ok", true}, {"name", c.name}, {"mime", c.mime}, {"dataUrl", "data:" + c.mime + ";base64,YWJj"}}))
        << c.name;
    EXPECT_EQ(sound_file_info(f.app).value(), (Json{{"ok", true}, {"name", c.name}, {"size", 3}})) << c.name;
  }
}

TEST(ReadSoundFile, WithoutAnEntryNothingIsFoundAndNothingCreated) {
  Fixture f;
  EXPECT_EQ(read_sound_file(f.app).value(), (Json{{"ok", false}, {"msg", "还没有选择自定义提示音"}}));
  // Without a sound the info has no message, unlike the read, which explains what is missing.
  EXPECT_EQ(sound_file_info(f.app).value(), (Json{{"ok", false}}));
  EXPECT_FALSE(fs::exists(f.sounds()));
  for (const char* name : {"custom", "my-custom.mp3", "xcustom.mp3"}) write_file(f.sounds() / name, "x");
  EXPECT_EQ(read_sound_file(f.app).value(), (Json{{"ok", false}, {"msg", "还没有选择自定义提示音"}}));
  EXPECT_EQ(sound_file_info(f.app).value(), (Json{{"ok", false}}));
}

TEST(ReadSoundFile, ContentBecomesPaddedBase64UpToTheLimit) {
  struct Case {
    std::string content;
    std::string base64;
  };
  // The lengths 0 to 4 cover every kind of padding: 1 byte left over gives two equals signs, 2
  // bytes give one and a full group of 3 gives none. The last case holds a NUL, which must not cut
  // the content short.
  const Case cases[] = {{"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {std::string("\xff\xfe\x00?", 4), "//4APw=="}};
  for (const Case& c : cases) {
    Fixture f;
    write_file(f.sounds() / "custom.ogg", c.content);
    EXPECT_EQ(read_sound_file(f.app).value()["dataUrl"], "data:audio/ogg;base64," + c.base64);
    EXPECT_EQ(sound_file_info(f.app).value()["size"], c.content.size());
  }
  Fixture f;
  sparse_file(f.sounds() / "custom.wav", 15 * MiB);
  Json r = read_sound_file(f.app).value();
  // 15 MiB is 15728640 bytes, which is 5242880 groups of 3 with nothing left over; at 4 characters
  // each they make 20971520.
  EXPECT_EQ(r["dataUrl"].get<std::string>().size(), std::string("data:audio/wav;base64,").size() + 20971520);
  // One byte more than a pick takes is refused with the pick's text.
  fs::resize_file(f.sounds() / "custom.wav", 15 * MiB + 1);
  EXPECT_EQ(read_sound_file(f.app).value(), (Json{{"ok", false}, {"msg", "文件太大（15.0MB），请选 15MB 以内的音频"}}));
  // The info still answers for a file too large to read, as it gives the size without the content.
  EXPECT_EQ(sound_file_info(f.app).value(), (Json{{"ok", true}, {"name", "custom.wav"}, {"size", 15 * MiB + 1}}));
}

TEST(ReadSoundFile, OnlyARegularFileIsRead) {
  {
    Fixture f;
    fs::create_directories(f.sounds() / "custom.x");
    EXPECT_EQ(read_sound_file(f.app).value(), (Json{{"ok", false}, {"msg", "Is a directory (os error 21)"}}));
    Json info = sound_file_info(f.app).value();
    // The info does not refuse a folder as the read does; its size is left unchecked here.
    EXPECT_EQ(info["ok"], true);
    EXPECT_EQ(info["name"], "custom.x");
  }
  {
    // A pipe under the sound's name answers at once instead of waiting for a writer.
    Fixture f;
    fs::create_directories(f.sounds());
    // Opening a pipe for reading normally blocks until somebody opens it for writing, and here
    // nobody does.
    ASSERT_EQ(::mkfifo((f.sounds() / "custom.mp3").c_str(), 0600), 0);
    auto start = std::chrono::steady_clock::now();
    Json r = read_sound_file(f.app).value();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The pipe is refused as an invalid argument instead of being read as an empty sound.
    EXPECT_EQ(r, (Json{{"ok", false}, {"msg", "Invalid argument (os error 22)"}}));
    EXPECT_EQ(sound_file_info(f.app).value(), (Json{{"ok", true}, {"name", "custom.mp3"}, {"size", 0}}));
  }
}

TEST(ReadSoundFile, ALinkInTheSoundsFolderIsNotFollowed) {
  Fixture f;
  write_file(f.home.root() / "secret", "not for the page");
  fs::create_directories(f.sounds());
  fs::create_symlink(f.home.root() / "secret", f.sounds() / "custom.mp3");
  // Error 40 is what Linux gives when a link is opened with following turned off; the target
  // itself exists and is readable.
  const Json refused = {{"ok", false}, {"msg", "Too many levels of symbolic links (os error 40)"}};
  EXPECT_EQ(read_sound_file(f.app).value(), refused);
  // Choosing that stored file again copies nothing through the link either.
  EXPECT_EQ(f.pick(f.sounds() / "custom.mp3"), refused);
  // The refused pick must also leave the link where it was, just as other failed picks keep the
  // old entry.
  EXPECT_TRUE(fs::is_symlink(f.sounds() / "custom.mp3"));
  EXPECT_EQ(read_sound_file(f.app).value(), refused);
  // A link the user chooses elsewhere is the user's own file, and is copied.
  const std::string bell = wav_sound();
  write_file(f.picks() / "bell.wav", bell);
  fs::create_symlink(f.picks() / "bell.wav", f.picks() / "link.wav");
  EXPECT_EQ(f.pick(f.picks() / "link.wav")["ok"], true);
  // The new pick removes the link itself along with the other custom entries, and stores a regular
  // file under its own extension.
  EXPECT_EQ(names_in(f.sounds()), std::set<std::string>{"custom.wav"});
  EXPECT_EQ(read_sound_file(f.app).value()["dataUrl"],
            "data:audio/wav;base64," + fw::base64_encode(fw::Bytes(bell.begin(), bell.end())));
}

// In a child process: reads the sound with room for a little more than the process holds now, not
// for the file; ends with 0 when the answer is "out of memory".
[[noreturn]] void read_with_little_memory(fw::App& app) {
  // The first number in statm is the process's whole address space in pages, which is the amount
  // that RLIMIT_AS limits.
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  statm >> pages;
  rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
  // Leaves 4 MiB to spare: enough for small allocations, but too little for the 15 MiB file, let
  // alone its base64 text.
  rlimit lim{now + 4 * MiB, now + 4 * MiB};
  ::setrlimit(RLIMIT_AS, &lim);
  Json r = read_sound_file(app).value();
  // Leaves at once without destructors or exit handlers, which might themselves need memory under
  // this limit.
  std::_Exit(r == Json{{"ok", false}, {"msg", "out of memory"}} ? 0 : 1);
}

TEST(ReadSoundFileDeathTest, NoMemoryForTheFileIsAnAnswerNotTheEnd) {
  // In this style the child starts the test program afresh and runs this test up to the
  // EXPECT_EXIT, instead of going on from a fork of a process that may have threads. The memory
  // limit therefore stays in the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Fixture f;
  // Exactly at the size limit, so the read is not refused as too large and really gets as far as
  // asking for the memory.
  sparse_file(f.sounds() / "custom.flac", 15 * MiB);
  EXPECT_EXIT(read_with_little_memory(f.app), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tq
