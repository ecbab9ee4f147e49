// The Linux desktop's link openers.
#include <cstdlib>

#include "platform/links.h"

namespace korvane::platform {

std::vector<LaunchCandidate> DesktopLaunchCandidates() {
  return {
      {"xdg-open", {}},
      {"gio", {"open"}},
  };
}

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    // An X11 or a Wayland session counts, and a variable set to the empty string is treated as
    // unset.
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}

}  // namespace korvane::platform
