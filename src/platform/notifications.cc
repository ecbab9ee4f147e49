// The platform-free parts of desktop notifications.
#include "platform/notifications.h"

#include <sys/stat.h>

#include <system_error>

#include "core/files.h"

namespace korvane::platform {

std::string NotificationID(const std::string& tag, const std::string& tab_id) {
  if (!tag.empty()) return tag;
  if (!tab_id.empty()) return tab_id;
  // A fixed ID, so every notification with neither tag nor tab id replaces the one shown before
  // it.
  return "korvane:ad-hoc";
}

std::optional<std::filesystem::path> EnsureIconFile(const std::filesystem::path& dir, std::string_view png) {
  if (png.empty() || dir.empty()) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
    // Only the last folder is made with mkdir so its mode can be forced; when mkdir fails because
    // the folder already appeared, the recheck still accepts it.
    if (::mkdir(dir.c_str(), 0755) == 0) {
      ::chmod(dir.c_str(), 0755);  // whatever the umask
    } else if (!std::filesystem::is_directory(dir, ec)) {
      return std::nullopt;
    }
  }
  const std::filesystem::path path = dir / "appicon.png";
  const auto size = std::filesystem::file_size(path, ec);
  // A file of the same size is taken as current without comparing its bytes.
  if (!ec && size == png.size()) return path;
  if (!core::WriteFileAtomic(path, png, core::kSharedFile)) return std::nullopt;
  return path;
}

}  // namespace korvane::platform
