// The program's windows: opening each kind at its remembered size and in the
// chrome of the appearance setting, raising one that is open, closing a
// host's windows, repainting on a theme change, remembering sizes.
// Platform-free: the windows themselves are a WindowShell.
//
// Thread-safe; window operations arrive from bound calls on any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/size_saver.h"
#include "shell/window_shell.h"

namespace korvane::shell {

class Windows {
 public:
  using SettingWriter = std::function<void(const std::string& key, const std::string& value)>;

  // `read` and `write` reach the settings (a failed write is ignored).
  Windows(WindowShell* shell, SettingReader read, SettingWriter write,
          std::chrono::milliseconds size_delay = std::chrono::milliseconds(500));

  WindowShell& shell() { return *shell_; }

  // Opens the window (the main window too), or raises the open one.
  void Open(const WindowSpec& spec);
  void BringToFront(std::string_view name);
  // Closes every window of the host that is open.
  void CloseHostWindows(int64_t host_id);
  // Closes every window but the main one.
  void CloseSatellites();
  // Repaints every open window in the chrome of the current setting.
  void ApplyChrome();
  bool DarkChrome();

  // Reported by the shell.
  void Resized(const std::string& size_key, Size size) { sizes_.Resized(size_key, size); }
  void Closing(const std::string& size_key, Size size) { sizes_.Closing(size_key, size); }

 private:
  WindowShell* shell_;
  SettingReader read_;
  SizeSaver sizes_;
};

}  // namespace korvane::shell
