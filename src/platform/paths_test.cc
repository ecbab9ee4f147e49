#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/temp_dir.h"

namespace korvane::platform {
namespace {

TEST(Paths, DataDirFollowsHomeAndFallsBackToTmp) {
  struct Case {
    const char* home;  // nullptr: unset
    const char* want;
  };
  const Case cases[] = {
      {"/home/ann", "/home/ann/.config/korvane"},
      {nullptr, "/tmp/.config/korvane"},
      {"", "/tmp/.config/korvane"},
      {"relative/home", "/tmp/.config/korvane"},
  };
  std::string old = std::getenv("HOME") ? std::getenv("HOME") : "";
  for (const Case& c : cases) {
    if (c.home) {
      ::setenv("HOME", c.home, 1);
    } else {
      ::unsetenv("HOME");
    }
    EXPECT_EQ(DataDir(), std::filesystem::path(c.want)) << (c.home ? c.home : "(unset)");
  }
  ::setenv("HOME", old.c_str(), 1);
}

TEST(Paths, CacheDirPrefersXdg) {
  testing::ScopedHome home("/home/ann");
  ::setenv("XDG_CACHE_HOME", "/var/cache/ann", 1);
  EXPECT_EQ(UserCacheDir(), std::filesystem::path("/var/cache/ann"));
  ::unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(UserCacheDir(), std::filesystem::path("/home/ann/.cache"));
}

}  // namespace
}  // namespace korvane::platform
