// Loads the desktop module from beside the program with the dynamic loader.
#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <string>

#include <cstdlib>

#include "shell/desktop.h"
#include "shell/webview_rendering.h"

namespace korvane::shell {

namespace {

struct Module {
  std::mutex mu;  // one load, whichever thread asks first
  bool tried = false;
  OpenDesktopEntry open = nullptr;
  std::string error;
};

Module& TheModule() {
  static Module module;
  return module;
}

std::filesystem::path ModulePath() {
  std::error_code ec;
  auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return kDesktopModuleName;
  return program.parent_path() / kDesktopModuleName;
}

// The module stays loaded for the life of the process: a window toolkit
// cannot be unloaded safely.
core::Result<OpenDesktopEntry> Load() {
  Module& m = TheModule();
  std::lock_guard lock(m.mu);
  if (!m.tried) {
    m.tried = true;
    std::string path = ModulePath().string();
    if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      m.open = reinterpret_cast<OpenDesktopEntry>(dlsym(handle, kOpenDesktopSymbol));
      if (!m.open) m.error = "desktop: " + path + " has no entry point " + kOpenDesktopSymbol;
    } else {
      const char* why = dlerror();
      m.error = "desktop: cannot load the window module (" + std::string(why ? why : path) + ")";
    }
  }
  if (!m.open) return core::Fail(m.error);
  return m.open;
}

}  // namespace

void PrepareDesktopEnvironment(const std::string& webview_gpu) {
  // A display without DRI3 can still rule a GPU out later; this only
  // decides what is certain before the display is opened.
  if (ChooseRendering(MachineRenderingFacts(webview_gpu)).accelerated) return;
  // The user's own settings win (no overwrite).
  setenv("GDK_GL", "disable", 0);
  // WebKit's DMA-BUF renderer hands GPU buffers to the window; with nothing
  // to hand over, setting it up only delays the start of the page's process.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

core::Result<std::unique_ptr<DesktopShell>> OpenDesktop(DesktopOptions options) {
  auto entry = Load();
  if (!entry) return core::Fail(entry.error());
  if (options.milestone) options.milestone("window module loaded");
  std::string error;
  DesktopShell* shell = (*entry)(&options, &error);
  if (!shell) return core::Fail(error.empty() ? "desktop: the windows could not be opened" : error);
  return std::unique_ptr<DesktopShell>(shell);
}

}  // namespace korvane::shell
