// The desktop windows, kept out of the program until a window is opened.
//
// The window toolkit and its web view (GTK and WebKitGTK on Linux) are a
// tree of well over a hundred shared libraries; mapping and relocating them
// costs a tenth of a second and tens of megabytes. Browser mode, --version
// and --help need none of it, so the desktop lives in a module of its own
// beside the program ("korvane-desktop.so"), loaded by OpenDesktop. The
// module uses nothing of the program but what DesktopOptions hands it.
//
// A Windows or macOS port adds its own module and its own loader file.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/assets.h"
#include "bridge/resource.h"
#include "core/error.h"
#include "shell/window_shell.h"

namespace korvane::shell {

struct DesktopOptions {
  // Answers a request for a page file (called on the window thread).
  std::function<bridge::AssetResponse(const bridge::AssetRequest&)> serve_page;
  std::string content_security_policy;  // sent with every page file
  // Opens the remote files the page loads by URL (korvane://app/sftp-resource/…);
  // called on a worker thread, never on the window thread. Unset: 404.
  // Their answers carry "Content-Security-Policy: sandbox", not the page's.
  bridge::ResourceOpener open_resource;
  std::string bridge_url;               // "ws://127.0.0.1:4567/bridge"
  std::string secret;                   // handed to our pages only, by a script at document start
  std::filesystem::path web_data_dir;   // the web view's storage (page-local storage survives restarts)
  std::filesystem::path web_cache_dir;
  std::string_view icon_png;            // the application icon
  bool developer_build = false;         // the web view's context menu and console output stay on
  // Forces the web view's rendering path ("on": accelerated, "off": not);
  // empty chooses by the machine.
  std::string webview_gpu;
  // Where the module's log lines go (the program's log).
  std::function<void(std::string_view line)> log;
  // The local paths of a drop's text/uri-list.
  std::function<std::vector<std::string>(std::string_view uri_list)> paths_from_uri_list;
  // Told each start-up milestone of the desktop ("window module loaded",
  // "display opened", "window mapped", "page loaded", "host list shown");
  // unset when nobody asked.
  std::function<void(std::string_view milestone)> milestone;
};

class DesktopShell : public WindowShell {
 public:
  // Where the windows report to; set before Run.
  virtual void SetEvents(ShellEvents* events) = 0;
  // Runs the window loop until Quit or until the main window has closed.
  virtual void Run() = 0;
};

// Loads the desktop module (once; it stays loaded) and opens the display on
// the calling thread, which becomes the window thread. Fails when the module
// is missing or there is no usable display.
//
// Loading maps a hundred-odd libraries and takes a good tenth of a second;
// it is not overlapped with the rest of start-up on purpose: the loader's
// lock would hold back every thread the bridge starts meanwhile.
core::Result<std::unique_ptr<DesktopShell>> OpenDesktop(DesktopOptions options);

// Settings the window toolkit reads from the environment when it starts;
// call it first thing in main, while the process has one thread (the
// environment is not safe to change later). Where the web view will render
// without a GPU, GTK is told not to look for GL at all (probing it loads a
// software GL stack, LLVM included, for nothing) and WebKit not to set up
// its GPU buffer hand-over.
void PrepareDesktopEnvironment(const std::string& webview_gpu);

// The module's one entry point, looked up by this name. Returns null and
// sets `error` when the shell cannot be made.
using OpenDesktopEntry = DesktopShell* (*)(DesktopOptions* options, std::string* error);
inline constexpr const char* kOpenDesktopSymbol = "korvane_open_desktop_v1";
inline constexpr const char* kDesktopModuleName = "korvane-desktop.so";

}  // namespace korvane::shell
