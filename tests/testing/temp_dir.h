// Test helpers: a temporary directory removed at the end of the test, and a
// capture of the diagnostic log lines written meanwhile.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace korvane::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets HOME to a directory for the lifetime of the object, restoring it after.
class ScopedHome {
 public:
  explicit ScopedHome(const std::filesystem::path& home);
  ~ScopedHome();

 private:
  bool had_old_ = false;
  std::string old_;
};

std::string ReadText(const std::filesystem::path& path);
void WriteText(const std::filesystem::path& path, const std::string& text);
unsigned FileMode(const std::filesystem::path& path);

}  // namespace korvane::testing
