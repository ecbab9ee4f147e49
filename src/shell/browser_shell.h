// Browser mode's windows: named browser windows that the page opens itself
// (a backend cannot open a browser window without the user's click). What
// the backend can still do is tell pages to close: it sends the names, and a
// page whose window has one of them closes itself. "*" names every window
// but the main one.
#pragma once

#include <functional>

#include "shell/window_shell.h"

namespace korvane::shell {

inline constexpr std::string_view kAllSatellites = "*";

class BrowserShell : public WindowShell {
 public:
  using CloseWindows = std::function<void(const std::vector<std::string>& names)>;
  using QuitApplication = std::function<void()>;

  BrowserShell(CloseWindows close, QuitApplication quit) : close_(std::move(close)), quit_(std::move(quit)) {}

  bool OpenOrRaise(const WindowSpec&, Size, Rgba) override { return false; }
  void BringToFront(std::string_view) override {}
  void Close(const std::vector<std::string>& names) override {
    if (!names.empty()) close_(names);
  }
  std::vector<std::string> WindowNames() override { return {std::string(kMainWindow), std::string(kAllSatellites)}; }
  void SetBackground(Rgba) override {}
  std::optional<bool> SystemPrefersDark() override { return std::nullopt; }
  // The user's clipboard belongs to the browser; the page reaches it itself.
  std::optional<std::string> ClipboardText() override { return std::nullopt; }
  bool SetClipboardText(std::string_view) override { return false; }
  std::optional<std::string> ClipboardImagePng() override { return std::nullopt; }
  // The page picks files and downloads in the browser itself.
  std::optional<std::string> ChooseFile(const FileDialog&) override { return std::nullopt; }
  void Quit() override { quit_(); }

 private:
  CloseWindows close_;
  QuitApplication quit_;
};

}  // namespace korvane::shell
