/*
 * Windows sits between the program and a WindowShell: opening looks up the remembered size through
 * the settings reader and picks the chrome colour from the theme setting and the system, while
 * resize and close reports pass to a SizeSaver whose callback stores each size as separate width
 * and height settings.
 */
#include "shell/windows.h"

namespace korvane::shell {

Windows::Windows(WindowShell* shell, SettingReader read, SettingWriter write, std::chrono::milliseconds size_delay)
    : shell_(shell),
      read_(std::move(read)),
      sizes_(
          [write = std::move(write)](const std::string& key, Size size) {
            // Sizes are stored as decimal text, the form LoadWindowSize parses back.
            write(WidthSetting(key), std::to_string(size.width));
            write(HeightSetting(key), std::to_string(size.height));
          },
          size_delay) {}

// The theme is read on every call, so a changed setting takes effect at the next open or
// ApplyChrome.
bool Windows::DarkChrome() { return PrefersDarkChrome(read_("theme"), shell_->SystemPrefersDark()); }

void Windows::Open(const WindowSpec& spec) {
  Size size = LoadWindowSize(read_, spec.size_key, spec.default_size);
  shell_->OpenOrRaise(spec, size, ChromeColour(DarkChrome()));
}

void Windows::BringToFront(std::string_view name) { shell_->BringToFront(name); }

void Windows::CloseHostWindows(int64_t host_id) { shell_->Close(HostWindowNames(host_id)); }

void Windows::CloseSatellites() {
  std::vector<std::string> names = shell_->WindowNames();
  // std::erase drops every entry equal to the main window's name, so the main window is never
  // closed here.
  std::erase(names, std::string(kMainWindow));
  shell_->Close(names);
}

void Windows::ApplyChrome() { shell_->SetBackground(ChromeColour(DarkChrome())); }

}  // namespace korvane::shell
