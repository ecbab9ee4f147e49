// Opening an address with the desktop's own opener (xdg-open on Linux).
// A Windows or macOS port adds its own open_url_<platform>.cc.
#pragma once

#include <string>

namespace korvane::platform {

// Whether a graphical session is there to show a browser.
bool HasDisplay();

// Starts the desktop's opener for `url` without waiting for it and without a
// shell (the address is one argument). False when there is no display or no
// opener.
bool OpenURL(const std::string& url);

}  // namespace korvane::platform
