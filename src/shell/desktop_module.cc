// The desktop module's entry point: the one symbol the program looks up.
#include <memory>
#include <string>

#include "shell/desktop.h"
#include "shell/gtk_shell.h"

extern "C" __attribute__((visibility("default"))) korvane::shell::DesktopShell* korvane_open_desktop_v1(
    korvane::shell::DesktopOptions* options, std::string* error) {
  auto shell = korvane::shell::GtkShell::Create(std::move(*options));
  if (!shell) {
    *error = shell.error().message();
    return nullptr;
  }
  return shell->release();
}
