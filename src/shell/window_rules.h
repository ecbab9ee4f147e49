// What the program's windows are: names, addresses, titles, sizes and the
// colour behind the page. Pure functions, usable from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::shell {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kProductName = "Veyra Terminal";

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct WindowSpec {
  std::string name;     // found again by this name
  std::string address;  // page address below the page's root: "/?win=settings"
  std::string title;
  std::string size_key;  // its size lives in "win.<key>.w" / "win.<key>.h"
  Size default_size;
  Size min_size;             // 0 × 0: none
  bool accepts_drops = false;  // files dropped from the desktop (main window only)
};

WindowSpec MainWindowSpec();
WindowSpec SettingsWindowSpec();
WindowSpec MonitorWindowSpec();
// `view` is appended as "&view=<view>" when not empty.
WindowSpec HostSettingsWindowSpec(int64_t host_id, std::string_view view);
WindowSpec NewConnectionWindowSpec();
// Nothing for the "docker" area, which never gets a window of its own; an
// empty area is "files".
std::optional<WindowSpec> HostAreaWindowSpec(int64_t host_id, std::string_view area);
// Every window that belongs to one host.
std::vector<std::string> HostWindowNames(int64_t host_id);

// The two settings that remember a kind of window's size.
std::string WidthSetting(std::string_view size_key);
std::string HeightSetting(std::string_view size_key);

// Reads a setting; nullopt when unset or unreadable.
using SettingReader = std::function<std::optional<std::string>(const std::string& key)>;

// The size a window opens at: the remembered one where it makes sense,
// otherwise the default, width and height each on their own.
Size LoadWindowSize(const SettingReader& read, std::string_view size_key, Size fallback);

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

inline constexpr Rgba kDarkChrome{13, 17, 23, 255};
inline constexpr Rgba kLightChrome{255, 255, 255, 255};

// Whether windows get the dark chrome: the "theme" setting when it says
// "dark" or "light", else the system's preference, and dark when the system
// cannot be asked.
bool PrefersDarkChrome(const std::optional<std::string>& theme_setting, std::optional<bool> system_dark);

inline Rgba ChromeColour(bool dark) { return dark ? kDarkChrome : kLightChrome; }

// The local paths of a text/uri-list (the desktop's drag-and-drop format), in
// order. Comments, empty lines and anything but local file: URIs are left
// out; %XX escapes are decoded.
std::vector<std::string> PathsFromUriList(std::string_view uri_list);

}  // namespace korvane::shell
