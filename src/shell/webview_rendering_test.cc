/*
 * Tests the rendering choice as a table of facts against the expected flag and a fragment of the
 * reason. It reads driver names from a fake sysfs tree built in a temporary directory, and checks
 * which environment settings count as a software-GL request.
 */
#include "shell/webview_rendering.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/temp_dir.h"

namespace korvane::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(WebviewRenderingTest, AcceleratedOnlyWhereAGpuCanReachTheWindows) {
  struct Case {
    const char* what;
    RenderingFacts facts;
    bool accelerated;
    const char* reason;
  };
  // Designated initializers leave unnamed fields empty: the Wayland case has x11_dri3 unset, and
  // the first case has no drivers at all.
  const Case cases[] = {
      {"no render node at all (a server, a container)", {}, false, "no GPU render node"},
      {"a GPU on X11 with DRI3", {.render_drivers = {"i915"}, .x11_dri3 = true}, true, "GPU i915"},
      {"a GPU on Wayland", {.render_drivers = {"amdgpu"}}, true, "GPU amdgpu"},
      {"a GPU but an X server without DRI3 (Xvfb)", {.render_drivers = {"i915"}, .x11_dri3 = false}, false,
       "no DRI3"},
      {"only a virtual render node", {.render_drivers = {"vgem"}}, false, "only virtual render nodes (vgem)"},
      {"a virtual node beside a real GPU", {.render_drivers = {"vkms", "nouveau"}, .x11_dri3 = true}, true,
       "GPU nouveau"},
      {"software GL asked for", {.software_gl = "LIBGL_ALWAYS_SOFTWARE", .render_drivers = {"i915"}}, false,
       "software GL requested"},
      {"forced on without a GPU", {.forced = "on"}, true, "VEYRA_WEBVIEW_GPU=on"},
      {"forced off with a GPU", {.forced = "off", .render_drivers = {"i915"}, .x11_dri3 = true}, false,
       "VEYRA_WEBVIEW_GPU=off"},
      {"an unknown forced value chooses by the machine", {.forced = "maybe", .render_drivers = {"i915"}}, true,
       "GPU i915"},
  };
  for (const auto& c : cases) {
    RenderingChoice choice = ChooseRendering(c.facts);
    EXPECT_EQ(choice.accelerated, c.accelerated) << c.what;
    // Reasons are matched by substring, so "no DRI3" matches the full message that also names the
    // GPU.
    EXPECT_THAT(choice.reason, HasSubstr(c.reason)) << c.what;
  }
}

TEST(WebviewRenderingTest, RenderNodeDriversReadsTheDriverLinksOfRenderNodesOnly) {
  testing::TempDir dir;
  namespace fs = std::filesystem;
  // Mirrors sysfs: drm/<name>/device links to devices/<name>, whose driver link points at
  // drivers/<driver>, so the driver is the last component of the link target.
  auto node = [&](const std::string& name, const std::string& driver) {
    fs::create_directories(dir / ("devices/" + name));
    fs::create_directories(dir / ("drivers/" + driver));
    fs::create_directories(dir / ("drm/" + name));
    fs::create_symlink(dir / ("devices/" + name), dir / ("drm/" + name + "/device"));
    fs::create_symlink(dir / ("drivers/" + driver), dir / ("devices/" + name + "/driver"));
  };
  // renderD129 is made first, so the expected order rests on the sort rather than on creation
  // order.
  node("renderD129", "vgem");
  node("renderD128", "i915");
  node("card0", "i915");  // a display node, not a render node
  fs::create_directories(dir / "drm/renderD130");  // no device link: still a render node

  // card0 is skipped as not a render node, and renderD130 has no device link and reads as
  // "unknown"; a missing directory yields an empty list.
  EXPECT_THAT(RenderNodeDrivers(dir / "drm"), ElementsAre("i915", "vgem", "unknown"));
  EXPECT_TRUE(RenderNodeDrivers(dir / "missing").empty());
}

TEST(WebviewRenderingTest, SoftwareGlRequestFromTheEnvironment) {
  struct Case {
    const char* always_software;
    const char* gallium;
    const char* want;
  };
  // With "false" and "iris", the first variable is ignored and iris is not a software Gallium
  // driver, so there is no request.
  const Case cases[] = {
      {nullptr, nullptr, ""},
      {"1", nullptr, "LIBGL_ALWAYS_SOFTWARE"},
      {"0", nullptr, ""},
      {"false", "iris", ""},
      {nullptr, "llvmpipe", "GALLIUM_DRIVER=llvmpipe"},
  };
  for (const auto& c : cases) {
    if (c.always_software) setenv("LIBGL_ALWAYS_SOFTWARE", c.always_software, 1);
    else unsetenv("LIBGL_ALWAYS_SOFTWARE");
    if (c.gallium) setenv("GALLIUM_DRIVER", c.gallium, 1);
    else unsetenv("GALLIUM_DRIVER");
    EXPECT_EQ(SoftwareGlRequest(), c.want) << (c.always_software ? c.always_software : "-") << " "
                                           << (c.gallium ? c.gallium : "-");
  }
  // Leaves both variables unset so later tests in the process do not see the last case's values.
  unsetenv("LIBGL_ALWAYS_SOFTWARE");
  unsetenv("GALLIUM_DRIVER");
}

}  // namespace
}  // namespace korvane::shell
