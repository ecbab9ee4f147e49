// The desktop's windows: GTK 3 windows, each holding a WebKitGTK web view
// that loads the page from the korvane://app/ scheme. All GTK work runs on
// the thread that created the shell (the process's main thread); calls from
// other threads are handed to it and waited for.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/assets.h"
#include "core/error.h"
#include "shell/window_shell.h"

namespace korvane::shell {

struct GtkShellOptions {
  const bridge::AssetPack* assets = nullptr;  // the page, served through the scheme
  std::string bridge_url;                     // "ws://127.0.0.1:4567/bridge"
  std::string bridge_origin;                  // "ws://127.0.0.1:4567", for the page's policy
  std::string secret;                         // handed to our pages only, by a script at document start
  std::filesystem::path web_data_dir;         // the web view's storage (page-local storage survives restarts)
  std::filesystem::path web_cache_dir;
  std::string_view icon_png;                  // the application icon
  bool developer_build = false;               // WebKit's context menu and console output stay on
};

class GtkShell : public WindowShell {
 public:
  // Initialises GTK on the calling thread. Fails without a usable display.
  static core::Result<std::unique_ptr<GtkShell>> Create(GtkShellOptions options);
  ~GtkShell() override;

  // Where the windows report to; set before Run.
  void SetEvents(ShellEvents* events);
  // Runs the main loop until Quit or until the main window has closed.
  void Run();

  bool OpenOrRaise(const WindowSpec& spec, Size size, Rgba background) override;
  void BringToFront(std::string_view name) override;
  void Close(const std::vector<std::string>& names) override;
  std::vector<std::string> WindowNames() override;
  void SetBackground(Rgba colour) override;
  std::optional<bool> SystemPrefersDark() override;
  std::optional<std::string> ClipboardText() override;
  bool SetClipboardText(std::string_view text) override;
  void Quit() override;

  struct Impl;

 private:
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::shell
