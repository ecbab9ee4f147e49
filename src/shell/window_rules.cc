/*
 * Builds the description of each kind of window. Each has an internal name, a page address with a
 * win= query, a title, a size key under which its size is stored, a default size, a second size
 * given only for host-area windows, and a flag set only for the main window. It also names the
 * settings that store sizes and reads them back within bounds, chooses dark or light window
 * chrome, and turns a dropped text/uri-list into local file paths.
 */
#include "shell/window_rules.h"

#include <charconv>
#include <fmt/format.h>

#include "core/text.h"

namespace korvane::shell {

namespace {

constexpr Size kSettingsSize{900, 680};
constexpr Size kHostSettingsSize{900, 820};

// The product name, an em dash, then the window's own title.
std::string Titled(std::string_view what) { return fmt::format("{} \u2014 {}", kProductName, what); }

// A positive decimal integer, or nothing.
std::optional<int> PositiveInt(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view s = core::TrimSpace(*text);
  int value = 0;
  // from_chars must consume the whole trimmed text and give a value above 0: " 42 " yields 42,
  // while "12px", "0", "-5" and out-of-range numbers yield nothing.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || value <= 0) return std::nullopt;
  return value;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

WindowSpec MainWindowSpec() {
  return {std::string(kMainWindow), "/", std::string(kProductName), "main", {1280, 800}, {}, true};
}

WindowSpec SettingsWindowSpec() {
  return {"settings", "/?win=settings", Titled("Global settings"), "settings", kSettingsSize, {}, false};
}

WindowSpec MonitorWindowSpec() {
  return {"monitor", "/?win=monitor", Titled("Dashboard"), "monitor", {1100, 760}, {}, false};
}

WindowSpec HostSettingsWindowSpec(int64_t host_id, std::string_view view) {
  // The name and address carry the host id, so each host gets its own window, while the size key
  // "host-settings" is shared by all of them and by the new-connection window.
  std::string address = fmt::format("/?win=host-settings&host={}", host_id);
  if (!view.empty()) address += fmt::format("&view={}", view);
  return {fmt::format("host-settings-{}", host_id), std::move(address), Titled("Host Settings"), "host-settings",
          kHostSettingsSize, {}, false};
}

WindowSpec NewConnectionWindowSpec() {
  return {"host-settings-new", "/?win=host-settings&new=1", Titled("New Connection"), "host-settings",
          kHostSettingsSize, {}, false};
}

std::optional<WindowSpec> HostAreaWindowSpec(int64_t host_id, std::string_view area) {
  // An empty area means "files": host 7 with "" gives name host-area-7-files and size key
  // host-area-files, which is shared by that area across hosts.
  if (area == "docker") return std::nullopt;
  if (area.empty()) area = "files";
  return WindowSpec{fmt::format("host-area-{}-{}", host_id, area),
                    fmt::format("/?win=host-area&host={}&area={}", host_id, area),
                    std::string(kProductName),
                    fmt::format("host-area-{}", area),
                    {920, 660},
                    {480, 360},
                    false};
}

std::vector<std::string> HostWindowNames(int64_t host_id) {
  std::vector<std::string> names{fmt::format("host-settings-{}", host_id)};
  for (std::string_view area : {"files", "docker", "notes", "monitor"}) {
    names.push_back(fmt::format("host-area-{}-{}", host_id, area));
  }
  return names;
}

std::string WidthSetting(std::string_view size_key) { return fmt::format("win.{}.w", size_key); }
std::string HeightSetting(std::string_view size_key) { return fmt::format("win.{}.h", size_key); }

Size LoadWindowSize(const SettingReader& read, std::string_view size_key, Size fallback) {
  // Each dimension is checked alone: a stored width "250" and height "900" with fallback 1280x800
  // give 1280x900, since 250 is under 300.
  Size size = fallback;
  if (auto w = PositiveInt(read(WidthSetting(size_key)))) size.width = *w;
  if (auto h = PositiveInt(read(HeightSetting(size_key)))) size.height = *h;
  if (size.width < 300) size.width = fallback.width;
  if (size.height < 200) size.height = fallback.height;
  return size;
}

bool PrefersDarkChrome(const std::optional<std::string>& theme_setting, std::optional<bool> system_dark) {
  if (theme_setting == "dark") return true;
  if (theme_setting == "light") return false;
  // A theme value other than "dark" or "light", or none, follows the system; an unknown system
  // preference means dark.
  return system_dark.value_or(true);
}

std::vector<std::string> PathsFromUriList(std::string_view uri_list) {
  std::vector<std::string> paths;
  for (std::size_t start = 0; start < uri_list.size();) {
    std::size_t end = uri_list.find('\n', start);
    if (end == std::string_view::npos) end = uri_list.size();
    std::string_view line = core::TrimSpace(uri_list.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    constexpr std::string_view kScheme = "file://";
    if (!line.starts_with(kScheme)) continue;
    line.remove_prefix(kScheme.size());
    // "file:///path" or "file://localhost/path"; another host is not local.
    std::size_t slash = line.find('/');
    if (slash == std::string_view::npos) continue;
    std::string_view host = line.substr(0, slash);
    if (!host.empty() && host != "localhost") continue;
    std::string_view encoded = line.substr(slash);
    std::string path;
    bool ok = true;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
      if (encoded[i] != '%') {
        path += encoded[i];
        continue;
      }
      int hi = i + 2 < encoded.size() ? HexValue(encoded[i + 1]) : -1;
      int lo = i + 2 < encoded.size() ? HexValue(encoded[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        ok = false;
        break;
      }
      char c = static_cast<char>(hi * 16 + lo);
      if (c == '\0') {
        ok = false;
        break;
      }
      path += c;
      i += 2;
    }
    if (ok) paths.push_back(std::move(path));
  }
  return paths;
}

}  // namespace korvane::shell
