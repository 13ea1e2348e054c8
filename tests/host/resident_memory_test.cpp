// Memory made resident before it is written: the whole pages inside the range are in memory at once,
// nothing outside it is touched, and what the memory holds is unchanged. And freed heap memory given
// back to the system.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "file_text.hpp"
#include "platform/resident_memory.hpp"

namespace {

const std::size_t kPage = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

// Which of the pages of [data, data + size) are in memory.
std::vector<bool> resident_pages(const void* data, std::size_t size) {
  std::vector<unsigned char> flags(size / kPage);
  EXPECT_EQ(mincore(const_cast<void*>(data), size, flags.data()), 0);
  std::vector<bool> out;
  for (unsigned char f : flags) out.push_back(f & 1);
  return out;
}

// A fresh anonymous mapping of `pages` pages, none of them in memory yet; unmapped at the end.
struct Fresh {
  explicit Fresh(std::size_t pages) : size(pages * kPage) {
    data = static_cast<std::uint8_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    // Where the system puts every mapping on huge pages, a fault would bring in its neighbours too.
    if (data != MAP_FAILED) madvise(data, size, MADV_NOHUGEPAGE);
  }
  ~Fresh() { munmap(data, size); }
  // Which of the pages are in memory.
  std::vector<bool> resident() const { return resident_pages(data, size); }
  std::uint8_t* data;
  std::size_t size;
};

TEST(ResidentMemory, TheWholePagesInsideTheRangeAreInMemoryAndNothingElse) {
  struct Case {
    const char* what;
    std::size_t pages;        // of the mapping
    std::size_t from, bytes;  // the range, in bytes from the mapping's start
    std::size_t first, last;  // the pages that must then be in memory, [first, last)
  };
  const std::size_t p = kPage;
  const Case cases[] = {
      {"a range of whole pages", 1024, 0, 1024 * p, 0, 1024},
      {"a range that starts and ends inside a page", 1024, 100, 1000 * p, 1, 1000},
      {"a range in the middle of the mapping", 1024, 200 * p, 600 * p, 200, 800},
      {"more than one huge page's worth", 2048, 0, 2048 * p, 0, 2048},
      {"a range too small to be worth it", 1024, 0, 16 * p, 0, 0},
  };
  for (const Case& c : cases) {
    Fresh fresh(c.pages);
    ASSERT_NE(fresh.data, MAP_FAILED) << c.what;
    platform::make_resident(fresh.data + c.from, c.bytes);
    std::vector<bool> resident = fresh.resident();
    for (std::size_t i = 0; i < c.pages; ++i) {
      EXPECT_EQ(resident[i], i >= c.first && i < c.last) << c.what << ": page " << i;
    }
  }
}

// The kilobytes of this process's memory on huge pages in the mappings that overlap [from, to).
std::size_t huge_page_kib(std::uintptr_t from, std::uintptr_t to) {
  std::istringstream smaps(tq::testing::read_file("/proc/self/smaps"));
  std::size_t total = 0;
  bool overlaps = false;
  constexpr std::string_view kField = "AnonHugePages:";
  std::string line;
  while (std::getline(smaps, line)) {
    unsigned long begin = 0, end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &begin, &end) == 2) {
      overlaps = begin < to && end > from;
    } else if (overlaps && line.starts_with(kField)) {
      total += std::strtoul(line.c_str() + kField.size(), nullptr, 10);
    }
  }
  return total;
}

// A virtual machine may hand memory freed in large blocks back to its host, and a huge page is taken whole from such
// a block: filling it then costs a fault on the host for each of its small pages. Memory made resident
// lies on small pages, also where huge pages were asked for (as where the system puts every mapping on
// them).
TEST(ResidentMemory, MemoryMadeResidentLiesOnSmallPages) {
  const std::string mode = tq::testing::read_file("/sys/kernel/mm/transparent_hugepage/enabled");
  if (mode.empty() || mode.find("[never]") != std::string::npos) GTEST_SKIP() << "this system has no huge pages";
  const std::size_t huge = 2 * 1024 * 1024;
  const std::size_t size = 8 * huge;
  void* mapped = mmap(nullptr, size + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  const std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(mapped) + huge - 1) / huge * huge;
  ASSERT_EQ(madvise(reinterpret_cast<void*>(at), size, MADV_HUGEPAGE), 0);
  platform::make_resident(reinterpret_cast<void*>(at), size);
  const std::vector<bool> resident = resident_pages(reinterpret_cast<void*>(at), size);
  EXPECT_TRUE(std::all_of(resident.begin(), resident.end(), [](bool in) { return in; })) << "the whole range is in memory";
  EXPECT_EQ(huge_page_kib(at, at + size), 0u) << "none of it on huge pages";
  munmap(mapped, size + huge);
}

TEST(ResidentMemory, MemoryAheadOfAGrowingBufferFollowsTheBytes) {
  const std::size_t mib = 1024 * 1024;
  Fresh room(64 * mib / kPage);  // room for a declared 64 MiB
  ASSERT_NE(room.data, MAP_FAILED);
  auto resident_pages = [&](std::size_t from, std::size_t to) {
    std::vector<bool> resident = room.resident();
    return static_cast<std::size_t>(std::count(resident.begin() + from / kPage, resident.begin() + to / kPage, true));
  };
  platform::ResidentAhead ahead;
  EXPECT_EQ(resident_pages(0, room.size), 0u) << "reserved room costs nothing before the bytes come";
  std::size_t used = 0;
  const std::size_t piece = 16 * 1024;
  while (used < 10 * mib) {
    ahead.before_write(room.data, used, piece, room.size);
    std::memset(room.data + used, 0x5a, piece);
    used += piece;
  }
  // Just past the bytes the memory is in already; far past them it is not.
  EXPECT_EQ(resident_pages(used, used + mib), mib / kPage);
  EXPECT_EQ(resident_pages(used + 8 * mib, room.size), 0u);
}

TEST(ResidentMemory, WhatTheMemoryHoldsIsUnchanged) {
  std::vector<std::uint8_t> held(3 * 1024 * 1024 + 123);
  for (std::size_t i = 0; i < held.size(); ++i) held[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const std::vector<std::uint8_t> before = held;
  platform::make_resident(held.data() + 5, held.size() - 10);
  EXPECT_EQ(held, before);

  const std::vector<std::uint8_t> copy = platform::resident_copy(before.data(), before.size());
  EXPECT_EQ(copy, before);
  const std::vector<std::uint8_t> zeros = platform::resident_bytes(before.size());
  EXPECT_EQ(zeros, std::vector<std::uint8_t>(before.size(), 0));
  EXPECT_TRUE(platform::resident_copy(nullptr, 0).empty());

  const std::string text(reinterpret_cast<const char*>(before.data()), before.size());
  EXPECT_TRUE(platform::resident_join({"{\"v\":", text, "}"}) == "{\"v\":" + text + "}");
  EXPECT_EQ(platform::resident_join({"", "ab", "", "c"}), "abc");
  EXPECT_EQ(platform::resident_join({}), "");
}

TEST(ResidentMemory, FreedHeapMemoryBelowMemoryInUseGoesBackToTheSystem) {
  // 16 MB of heap blocks written; all but the highest are freed, and that one keeps the heap from
  // simply shrinking.
  std::vector<void*> blocks;
  for (int i = 0; i < 2048; ++i) {
    void* p = std::malloc(8000);
    ASSERT_NE(p, nullptr);
    std::memset(p, 1, 8000);
    blocks.push_back(p);
  }
  std::sort(blocks.begin(), blocks.end());
  void* highest = blocks.back();
  blocks.pop_back();
  // The resident whole pages inside the freed blocks; a page no longer mapped is not resident.
  auto resident_pages = [&] {
    std::size_t pages = 0, resident = 0;
    for (void* p : blocks) {
      const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(p) + kPage - 1) / kPage * kPage;
      const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(p) + 8000) / kPage * kPage;
      for (std::uintptr_t page = from; page < to; page += kPage) {
        unsigned char flag = 0;
        ++pages;
        if (mincore(reinterpret_cast<void*>(page), kPage, &flag) == 0 && (flag & 1)) ++resident;
      }
    }
    return std::pair{pages, resident};
  };

  for (void* p : blocks) std::free(p);
  const auto [pages, freed] = resident_pages();
  platform::release_free_memory();
  const std::size_t released = resident_pages().second;
  std::free(highest);

  ASSERT_GT(pages, 1000u);
  EXPECT_GT(freed, pages * 9 / 10) << "freeing alone keeps the pages";
  EXPECT_LT(released, pages / 10) << released << " of " << pages << " pages still resident";
}

}  // namespace
