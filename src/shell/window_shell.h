// The platform's windows, as the rest of the program sees them. The desktop
// build implements it with GTK and WebKitGTK; browser mode with named browser
// windows that the page opens itself. A Windows or macOS port adds one more
// implementation.
//
// Every member may be called from any thread; an implementation serialises
// window creation so that two opens of one name make one window.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/window_rules.h"

namespace korvane::shell {

// Files dropped on the main window, and the page element they landed on
// where the web view can tell.
struct DroppedFiles {
  std::vector<std::string> paths;  // in drop order
  std::string target_id;
  std::vector<std::string> target_class;
  std::vector<std::pair<std::string, std::string>> attributes;
};

// What the windows report back. Called on the shell's own thread.
class ShellEvents {
 public:
  virtual ~ShellEvents() = default;
  virtual void WindowResized(const std::string& size_key, Size size) = 0;
  // The window is closing (after any interception said yes).
  virtual void WindowClosing(const std::string& size_key, Size size) = 0;
  // The user asked to close the main window; false keeps it open.
  virtual bool MainCloseRequested() = 0;
  virtual void FilesDropped(DroppedFiles files) = 0;
  // A second launch of the program asked this one to come forward.
  virtual void SecondLaunch() = 0;
};

// A native file dialog: open one existing file, or choose where to save.
struct FileDialog {
  enum class Kind { kOpen, kSave };
  Kind kind = Kind::kOpen;
  std::string title;
  std::string suggested_name;  // save: the name offered
  std::string folder;          // where it starts; "" for the platform's choice
  bool create_folders = false;
};

class WindowShell {
 public:
  virtual ~WindowShell() = default;
  // Opens the window at `size` on `background`, or, when a window of that
  // name exists, brings that one to the front. True when it was created.
  virtual bool OpenOrRaise(const WindowSpec& spec, Size size, Rgba background) = 0;
  // Restores, shows and focuses the window of that name, if it exists.
  virtual void BringToFront(std::string_view name) = 0;
  // Closes the windows of these names that exist.
  virtual void Close(const std::vector<std::string>& names) = 0;
  virtual std::vector<std::string> WindowNames() = 0;
  // Repaints the background of every open window.
  virtual void SetBackground(Rgba colour) = 0;
  // The system's dark-mode preference; nullopt when it cannot be asked.
  virtual std::optional<bool> SystemPrefersDark() = 0;
  // The system clipboard's text: "" when it holds no text, nullopt when it
  // could not be read (no clipboard here, or no answer in time).
  virtual std::optional<std::string> ClipboardText() = 0;
  // Puts text on the system clipboard; false when it could not.
  virtual bool SetClipboardText(std::string_view text) = 0;
  // The picture on the system clipboard as PNG bytes: "" when it holds no
  // picture, nullopt when it could not be read.
  virtual std::optional<std::string> ClipboardImagePng() = 0;
  // Shows `dialog` over the main window and waits for the user: the chosen
  // path, "" when cancelled, nullopt when this shell has no file dialogs.
  virtual std::optional<std::string> ChooseFile(const FileDialog& dialog) = 0;
  // Ends the application: the shell's loop returns.
  virtual void Quit() = 0;
};

}  // namespace korvane::shell
