// The desktop's windows on GTK 3: each holds a WebKitGTK web view that loads
// the page from the korvane://app/ scheme. All GTK work runs on the thread
// that created the shell (the process's main thread); calls from other
// threads are handed to it and waited for.
//
// Part of the desktop module (see shell/desktop.h): it uses nothing of the
// program beyond what DesktopOptions carries.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "shell/desktop.h"

namespace korvane::shell {

class GtkShell : public DesktopShell {
 public:
  // Initialises GTK on the calling thread. Fails without a usable display.
  static core::Result<std::unique_ptr<GtkShell>> Create(DesktopOptions options);
  ~GtkShell() override;

  void SetEvents(ShellEvents* events) override;
  void Run() override;

  bool OpenOrRaise(const WindowSpec& spec, Size size, Rgba background) override;
  void BringToFront(std::string_view name) override;
  void Close(const std::vector<std::string>& names) override;
  std::vector<std::string> WindowNames() override;
  void SetBackground(Rgba colour) override;
  std::optional<bool> SystemPrefersDark() override;
  std::optional<std::string> ClipboardText() override;
  bool SetClipboardText(std::string_view text) override;
  std::optional<std::string> ClipboardImagePng() override;
  std::optional<std::string> ChooseFile(const FileDialog& dialog) override;
  void Quit() override;

  struct Impl;

 private:
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::shell
