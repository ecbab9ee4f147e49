// What the harnesses share: a failed-check abort that the fuzzer records as
// a crash, quiet logging, and a private scratch directory for parsers that
// read files.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/log.h"

namespace korvane::fuzz {

// A broken invariant is a finding like a crash: report it and abort.
#define KORVANE_FUZZ_CHECK(cond, what)                                                  \
  do {                                                                                  \
    if (!(cond)) {                                                                      \
      std::fprintf(stderr, "%s:%d: check failed: %s (%s)\n", __FILE__, __LINE__, #cond, \
                   std::string(what).c_str());                                          \
      std::abort();                                                                     \
    }                                                                                   \
  } while (0)

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Drops the program's diagnostic lines (broken files are logged on every
// input otherwise). Call once.
inline void SilenceLog() {
  core::SetLogSink([](std::string_view) {});
}

// A directory of this process's own, made on first use under
// $KORVANE_FUZZ_TMP (`make fuzz` points it at a tmpfs, since the stores
// fsync every write), else $TMPDIR or /tmp. The caller empties it after
// each input, so a process killed mid-run leaves at most one input's files.
inline void RemoveScratchDir();

inline const std::filesystem::path& ScratchDir() {
  static const std::filesystem::path dir = [] {
    const char* base = std::getenv("KORVANE_FUZZ_TMP");
    if (base == nullptr || *base == '\0') base = std::getenv("TMPDIR");
    if (base == nullptr || *base == '\0') base = "/tmp";
    std::string templ = std::string(base) + "/korvane-fuzz-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) {
      std::perror("fuzz: mkdtemp");
      std::abort();
    }
    return std::filesystem::path(templ);
  }();
  // Registered after the path itself, so it runs before the path goes.
  static const bool removed_at_exit = (std::atexit(RemoveScratchDir), true);
  (void)removed_at_exit;
  return dir;
}

inline void RemoveScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(ScratchDir(), ec);
}

// Removes everything inside `dir`, keeping `dir` itself.
inline void EmptyDir(const std::filesystem::path& dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::filesystem::remove_all(entry.path(), ec);
  }
}

}  // namespace korvane::fuzz
