// Which path the web view renders by. With a GPU, WebKit composites
// accelerated and scrolls and animates cheaply. Without one, the same path
// runs through a software GL stack (llvmpipe) and pays for it in memory —
// several hundred megabytes in the web process for nothing — so there the
// web view is told not to composite with GL at all.
//
// The facts are gathered by the desktop module (render nodes from sysfs,
// the X server's extensions); the choice itself is a pure function.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvane::shell {

struct RenderingFacts {
  std::string forced;                        // the VEYRA_WEBVIEW_GPU setting: "on", "off" or ""
  std::string software_gl;                   // set when the environment asks GL for a software renderer
  std::vector<std::string> render_drivers;   // kernel drivers behind the DRM render nodes
  std::optional<bool> x11_dri3;              // on X11: whether the server offers DRI3; unset elsewhere
};

struct RenderingChoice {
  bool accelerated = false;
  std::string reason;  // for the log: "no GPU render node", "GPU i915", …
};

RenderingChoice ChooseRendering(const RenderingFacts& facts);

// The drivers of the render nodes under `sys_class_drm` (/sys/class/drm):
// the names of renderD*/device/driver's targets.
std::vector<std::string> RenderNodeDrivers(const std::filesystem::path& sys_class_drm);

// The facts that need no display: `forced`, the environment, the render
// nodes of this machine.
RenderingFacts MachineRenderingFacts(std::string forced);

// The environment's request for software GL, if any: LIBGL_ALWAYS_SOFTWARE
// set to anything but "0"/"false", or GALLIUM_DRIVER naming a software one.
// Empty when there is none.
std::string SoftwareGlRequest();

}  // namespace korvane::shell
