/*
 * Sets the data, home and temp variables of this process and checks which folders the platform
 * layer derives from them, including its fallbacks for relative values.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "env_guard.hpp"
#include "platform/folders.hpp"

namespace {

using tq::testing::EnvGuard;

TEST(Folders, DataFolderFollowsXdgRules) {
  struct Case {
    const char* xdg;   // null: unset
    const char* home;
    const char* expected;
  };
  const Case cases[] = {
      {"/x/data", "/home/u", "/x/data"},
      {nullptr, "/home/u", "/home/u/.local/share"},
      {"", "/home/u", "/home/u/.local/share"},
      {"relative/data", "/home/u", "/home/u/.local/share"},  // XDG paths must be absolute
  };
  EnvGuard guard{"XDG_DATA_HOME", "HOME"};
  for (const auto& c : cases) {
    // Unset and empty are separate rows, so null goes to unsetenv; the void casts give both
    // branches one type.
    c.xdg ? (void)::setenv("XDG_DATA_HOME", c.xdg, 1) : (void)::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", c.home, 1);
    auto dir = platform::user_data_dir();
    // ASSERT ends the test here, since the next line dereferences the optional.
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(dir->string(), c.expected) << (c.xdg ? c.xdg : "(unset)");
  }
}

TEST(Folders, TempFolderIsTmpdirWhenAbsolute) {
  EnvGuard guard{"TMPDIR"};
  ::setenv("TMPDIR", "/var/tmp/x", 1);
  EXPECT_EQ(platform::temp_dir(), "/var/tmp/x");
  ::setenv("TMPDIR", "rel", 1);
  EXPECT_EQ(platform::temp_dir(), "/tmp");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(platform::temp_dir(), "/tmp");
}

}  // namespace
