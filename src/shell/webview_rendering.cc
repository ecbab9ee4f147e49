/*
 * Decides whether the web view composites with the GPU, applying rules in a fixed order. An
 * explicit on/off setting comes first, then a software-GL request in the environment, then the
 * first render node whose driver is not virtual, then an X server reporting no DRI3. The helpers
 * gather these facts from sysfs and the environment.
 */
#include "shell/webview_rendering.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace korvane::shell {

namespace {

// DRM drivers that have render nodes but no GPU behind them: rendering
// through them is the CPU's work all the same.
constexpr std::array<std::string_view, 2> kVirtualDrivers = {"vgem", "vkms"};

bool IsVirtual(std::string_view driver) {
  return std::find(kVirtualDrivers.begin(), kVirtualDrivers.end(), driver) != kVirtualDrivers.end();
}

}  // namespace

RenderingChoice ChooseRendering(const RenderingFacts& facts) {
  // Only the exact values "on" and "off" force a choice; anything else falls through to the
  // machine's facts.
  if (facts.forced == "on") return {true, "VEYRA_WEBVIEW_GPU=on"};
  if (facts.forced == "off") return {false, "VEYRA_WEBVIEW_GPU=off"};
  if (!facts.software_gl.empty()) return {false, "software GL requested (" + facts.software_gl + ")"};
  std::string gpu;
  for (const auto& driver : facts.render_drivers) {
    if (!IsVirtual(driver)) {
      gpu = driver;
      break;
    }
  }
  // With nodes but none real, the reason names the first: {"vgem", "vkms"} gives "only virtual
  // render nodes (vgem)". A node read as "unknown" is not in the virtual list, so it counts as a
  // GPU.
  if (gpu.empty()) {
    return {false, facts.render_drivers.empty() ? "no GPU render node"
                                                : "only virtual render nodes (" + facts.render_drivers.front() + ")"};
  }
  // An X server without DRI3 (Xvfb, Xvnc, a remote display) cannot hand the
  // GPU's buffers to its clients: GL there is software whatever the machine has.
  if (facts.x11_dri3 == false) return {false, "the X server has no DRI3 (GPU " + gpu + " out of reach)"};
  // Reached with x11_dri3 true or unset; unset, as off X11 or from MachineRenderingFacts, does not
  // block acceleration.
  return {true, "GPU " + gpu};
}

std::vector<std::string> RenderNodeDrivers(const std::filesystem::path& sys_class_drm) {
  std::vector<std::string> drivers;
  std::error_code ec;
  std::filesystem::directory_iterator it(sys_class_drm, ec);
  if (ec) return drivers;
  std::vector<std::filesystem::path> nodes;
  for (const auto& entry : it) {
    if (entry.path().filename().string().starts_with("renderD")) nodes.push_back(entry.path());
  }
  // Sorted by path so the result does not follow the directory's listing order: renderD128 comes
  // before renderD129.
  std::sort(nodes.begin(), nodes.end());
  for (const auto& node : nodes) {
    auto target = std::filesystem::read_symlink(node / "device" / "driver", ec);
    // A node whose device/driver link cannot be read still appears, as "unknown".
    drivers.push_back(ec ? std::string("unknown") : target.filename().string());
    ec.clear();
  }
  return drivers;
}

RenderingFacts MachineRenderingFacts(std::string forced) {
  RenderingFacts facts;
  facts.forced = std::move(forced);
  facts.software_gl = SoftwareGlRequest();
  facts.render_drivers = RenderNodeDrivers("/sys/class/drm");
  return facts;
}

std::string SoftwareGlRequest() {
  // The first variable wins; LIBGL_ALWAYS_SOFTWARE that is empty, "0" or "false" is ignored and
  // GALLIUM_DRIVER is checked next.
  if (const char* v = std::getenv("LIBGL_ALWAYS_SOFTWARE"); v && *v && std::string_view(v) != "0" &&
                                                             std::string_view(v) != "false") {
    return "LIBGL_ALWAYS_SOFTWARE";
  }
  if (const char* v = std::getenv("GALLIUM_DRIVER")) {
    std::string_view d = v;
    if (d == "llvmpipe" || d == "softpipe" || d == "swr") return "GALLIUM_DRIVER=" + std::string(d);
  }
  return "";
}

}  // namespace korvane::shell
