// A text made from a file again only when the file may have changed: every change of the file is seen
// by the next call, however little of the file it changes, and an unchanged file is not read again.
#include "platform/read_file.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "fake_app.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string content(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes the file in place: same inode, the file's times moved by the system.
void write_in_place(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Puts the file's modification time back to what `like` had.
void modified_as(const fs::path& path, const struct stat& like) {
  const timespec times[2] = {like.st_atim, like.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct Reader {
  ReadWhenChanged cache;
  int reads = 0;
  explicit Reader(std::chrono::nanoseconds settle) : cache(settle) {}
  std::string get(const fs::path& path) {
    return cache.get(path, [&] {
      ++reads;
      return fs::exists(path) ? content(path) : std::string("<none>");
    });
  }
};

TEST(ReadWhenChanged, EveryChangeIsSeenByTheNextCallAndAnUnchangedFileIsNotReadAgain) {
  tq::testing::TempHome home;
  const fs::path dir = home.data_dir();
  fs::create_directories(dir);
  const fs::path file = dir / "auth.json";
  const fs::path other = dir / "other.json";
  struct Case {
    const char* what;
    std::function<void()> change;  // null: the file stays as it is
    std::string seen;
    bool read;
  };
  struct stat before{};
  const Case cases[] = {
      {"unchanged", nullptr, "AAAA", false},
      {"unchanged again", nullptr, "AAAA", false},
      {"replaced by another file of the same size",
       [&] {
         write_in_place(other, "BBBB");
         fs::rename(other, file);
       },
       "BBBB", true},
      {"rewritten in place, same size, its modification time put back",
       [&] {
         ASSERT_EQ(::stat(file.c_str(), &before), 0);
         write_in_place(file, "CCCC");
         modified_as(file, before);
       },
       "CCCC", true},
      {"unchanged after that", nullptr, "CCCC", false},
      {"removed", [&] { fs::remove(file); }, "<none>", true},
      {"missing, still", nullptr, "<none>", true},
      {"there again", [&] { write_in_place(file, "DDDD"); }, "DDDD", true},
  };
  // Kept at once: every reading may be kept, so that only the comparison decides.
  Reader reader(std::chrono::nanoseconds(-std::chrono::hours(1)));
  write_in_place(file, "AAAA");
  EXPECT_EQ(reader.get(file), "AAAA");
  for (const Case& c : cases) {
    if (c.change) c.change();
    const int reads = reader.reads;
    EXPECT_EQ(reader.get(file), c.seen) << c.what;
    EXPECT_EQ(reader.reads - reads, c.read ? 1 : 0) << c.what;
  }
  // Another path is its own file.
  write_in_place(other, "EEEE");
  EXPECT_EQ(reader.get(other), "EEEE");
}

TEST(ReadWhenChanged, AFileChangedJustBeforeItWasReadIsReadAgainEvenWhenItLooksTheSame) {
  // The file system's clock moves in ticks: a second change within the tick of the first leaves
  // the same times and size behind, so only a reading of a file that has settled is kept.
  tq::testing::TempHome home;
  fs::create_directories(home.data_dir());
  const fs::path file = home.data_dir() / "auth.json";
  Reader reader{ReadWhenChanged::kSettle};
  write_in_place(file, "AAAA");
  EXPECT_EQ(reader.get(file), "AAAA");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(reader.get(file), "AAAA");
  EXPECT_EQ(reader.reads, 4);
}

}  // namespace
}  // namespace platform
