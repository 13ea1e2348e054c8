// Libraries opened on first use: what a missing library or function reads as, and a table of functions
// made once for every thread.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "platform/shared_library.hpp"

namespace {

using platform::SharedLibrary;

using Length = std::size_t (*)(const char*);

TEST(SharedLibrary, OpensWhatIsThereAndNamesWhatIsNot) {
  struct Case {
    const char* file;
    const char* function;
    bool ok;
    const char* named;  // in the error
  };
  const Case cases[] = {
      {"libc.so.6", "strlen", true, ""},
      {"libtq-not-installed.so.1", "strlen", false, "libtq-not-installed.so.1"},
      {"libc.so.6", "tq_not_a_function", false, "tq_not_a_function"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.function);
    SharedLibrary so(c.file);
    Length length = nullptr;
    // Binding is allowed after a failed open: the pointer stays null and the first problem can be
    // read from error().
    so.bind(length, c.function);
    EXPECT_EQ(so.ok(), c.ok);
    // For the good case c.named is empty, and an empty text is found in any string, so this line
    // tests just the failures.
    EXPECT_NE(so.error().find(c.named), std::string::npos) << so.error();
    if (c.ok) {
      ASSERT_NE(length, nullptr);
      // Three characters of three UTF-8 bytes each give 9, which proves that the bound function is
      // the real strlen.
      EXPECT_EQ(length("四个字"), 9u);
    } else {
      EXPECT_EQ(length, nullptr);
    }
  }
}

struct Strings {
  Length length;
};
// A plain int is enough: binding is expected once, and the count is read after the threads are
// joined.
int strings_bound = 0;
void bind_strings(SharedLibrary& so, Strings& s) {
  ++strings_bound;
  so.bind(s.length, "strlen");
}

struct Lacking {
  Length length;
  void (*missing)();
};
// strlen is found and the second name is not, so a table that is partly filled must be refused as
// a whole.
void bind_lacking(SharedLibrary& so, Lacking& l) {
  so.bind(l.length, "strlen");
  so.bind(l.missing, "tq_not_a_function");
}

TEST(SharedLibrary, ATableIsMadeOnceForEveryThreadAndNotAtAllWhenAFunctionLacks) {
  std::vector<const Strings*> got(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&got, i] { got[i] = platform::load_library("libc.so.6", bind_strings); });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_NE(got[0], nullptr);
  for (const Strings* s : got) EXPECT_EQ(s, got[0]);
  EXPECT_EQ(strings_bound, 1);
  EXPECT_EQ(got[0]->length("ab"), 2u);

  EXPECT_EQ(platform::load_library("libc.so.6", bind_lacking), nullptr);
  // Asked again, the failed table must still read as null and not as a half-filled one.
  EXPECT_EQ(platform::load_library("libc.so.6", bind_lacking), nullptr);
}

}  // namespace
