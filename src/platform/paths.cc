#include "platform/paths.h"

#include <cstdlib>
#include <string_view>

namespace korvane::platform {
namespace {

std::optional<std::filesystem::path> AbsoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path p(value);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

}  // namespace

std::optional<std::filesystem::path> HomeDir() { return AbsoluteEnv("HOME"); }

std::filesystem::path DataDir() {
  std::filesystem::path home = HomeDir().value_or("/tmp");
  return home / ".config" / "korvane";
}

std::optional<std::filesystem::path> UserCacheDir() {
  if (auto xdg = AbsoluteEnv("XDG_CACHE_HOME")) return xdg;
  if (auto home = HomeDir()) return *home / ".cache";
  return std::nullopt;
}

}  // namespace korvane::platform
