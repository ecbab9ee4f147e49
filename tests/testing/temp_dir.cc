/*
 * Implements the test helpers. The temporary directory gets a unique name under the system temp
 * directory and is deleted with all its contents on destruction. A HOME override is undone on
 * destruction. The file helpers read or write a whole file and look up permission bits.
 */
#include "testing/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace korvane::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "korvane-test-XXXXXX").string();
  // mkdtemp replaces the trailing X's in place, so tmpl holds the created path afterwards. A
  // failure throws instead of leaving path_ empty.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

ScopedHome::ScopedHome(const std::filesystem::path& home) {
  // Records whether HOME was set at all, so the destructor can unset it rather than set it to an
  // empty value.
  if (const char* old = std::getenv("HOME")) {
    had_old_ = true;
    old_ = old;
  }
  ::setenv("HOME", home.c_str(), 1);
}

ScopedHome::~ScopedHome() {
  if (had_old_) {
    ::setenv("HOME", old_.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
  // Missing parent directories are created first. A failed open or write throws.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

unsigned FileMode(const std::filesystem::path& path) {
  struct stat st {};
  // A missing path yields 0. The mask keeps the permission, setuid, setgid and sticky bits, so
  // st_mode 0100644 gives 0644.
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace korvane::testing
