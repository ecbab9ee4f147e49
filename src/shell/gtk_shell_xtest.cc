// The desktop windows on a real X server (a private Xvfb display) with real
// WebKitGTK views: one window per name, a host's windows closing together,
// sizes remembered on close, the page served from korvane://app with the
// shell's script run before it, the clipboard shared with other programs,
// the native save dialog answered from the keyboard, a clean end of the
// loop, and remote files fetched by the page through the scheme (ranges
// included) without the window thread ever waiting for them.
#include "shell/gtk_shell.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "bridge/resource.h"
#include "shell/windows.h"
#include "testing/asset_pack.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace korvane::shell {
namespace {

using namespace std::chrono_literals;
using ::testing::UnorderedElementsAre;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Xvfb on a display it picks itself (-displayfd); ended by its PID.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", nullptr};
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string text;
    char buf[32];
    auto deadline = std::chrono::steady_clock::now() + 15s;
    while (pid_ > 0 && text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(fds[0], &set);
      timeval tv{0, 200000};
      if (select(fds[0] + 1, &set, nullptr, nullptr, &tv) > 0) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
      }
    }
    close(fds[0]);
    if (auto nl = text.find('\n'); nl != std::string::npos) display_ = ":" + text.substr(0, nl);
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// One display for the whole program: GTK opens it once per process.
Xvfb* g_xvfb = nullptr;

class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_xvfb = new Xvfb();
    if (!g_xvfb->display().empty()) setenv("DISPLAY", g_xvfb->display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
  }
  void TearDown() override {
    delete g_xvfb;
    g_xvfb = nullptr;
  }
};

[[maybe_unused]] const ::testing::Environment* const kDisplay =
    ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

// What the windows report, recorded; sizes go on to the Windows under test.
class Events : public ShellEvents {
 public:
  Windows* windows = nullptr;
  std::atomic<int> close_requests{0};
  std::atomic<bool> allow_close{false};
  void WindowResized(const std::string& key, Size size) override { windows->Resized(key, size); }
  void WindowClosing(const std::string& key, Size size) override { windows->Closing(key, size); }
  bool MainCloseRequested() override {
    ++close_requests;
    return allow_close.load();
  }
  void FilesDropped(DroppedFiles) override {}
  void SecondLaunch() override {}
};

// The X windows whose name is exactly `title`, found through xdotool.
int CountWindowsTitled(const std::string& display, const std::string& title) {
  std::string cmd = "DISPLAY=" + display + " xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  int lines = 0;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) ++lines;
  pclose(p);
  return lines;
}

// What a shell command printed on its standard output.
std::string Output(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {};
  std::string out;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

TEST(GtkShellTest, WindowsOnARealDisplay) {
  ASSERT_TRUE(g_xvfb && !g_xvfb->display().empty()) << "Xvfb did not start";
  const Xvfb& xvfb = *g_xvfb;
  korvane::testing::TempDir dir;

  // A page whose script reports, through its title, which window it is in
  // and whether the shell's script ran first with the bridge secret.
  std::string pack_bytes = korvane::testing::BuildPack({
      {"/index.html", "text/html; charset=utf-8",
       "<!doctype html><html><head><script src=\"/probe.js\"></script></head><body>probe</body></html>"},
      {"/probe.js", "text/javascript",
       "const s = window.__KORVANE__ || {};"
       "document.title = 'page ' + s.window + ' ' + (s.secret === 'test-secret' ? 'has-secret' : 'no-secret') +"
       " ' ' + new URLSearchParams(location.search).get('win');"},
  });
  auto pack = bridge::AssetPack::Parse(pack_bytes);
  ASSERT_TRUE(pack.has_value());

  DesktopOptions options;
  options.serve_page = [&pack](const bridge::AssetRequest& request) { return bridge::ServeAsset(*pack, request); };
  options.content_security_policy = bridge::ContentSecurityPolicy("ws://127.0.0.1:9");
  options.paths_from_uri_list = PathsFromUriList;
  std::mutex log_mu;
  std::vector<std::string> log_lines;
  options.log = [&](std::string_view line) {
    std::lock_guard lock(log_mu);
    log_lines.emplace_back(line);
  };
  std::vector<std::string> milestones;  // told on the window thread
  options.milestone = [&](std::string_view milestone) {
    std::lock_guard lock(log_mu);
    milestones.emplace_back(milestone);
  };
  options.bridge_url = "ws://127.0.0.1:9/bridge";
  options.secret = "test-secret";
  options.web_data_dir = dir / "web";
  options.web_cache_dir = dir / "cache";
  auto shell = GtkShell::Create(options);
  ASSERT_TRUE(shell.has_value()) << shell.error().message();

  std::mutex settings_mu;
  std::map<std::string, std::string> settings{{"win.settings.w", "1000"}, {"win.settings.h", "150"}};
  auto read = [&](const std::string& key) -> std::optional<std::string> {
    std::lock_guard lock(settings_mu);
    auto it = settings.find(key);
    return it == settings.end() ? std::nullopt : std::optional(it->second);
  };
  auto write = [&](const std::string& key, const std::string& value) {
    std::lock_guard lock(settings_mu);
    settings[key] = value;
  };
  Windows windows(shell->get(), read, write, 200ms);
  Events events;
  events.windows = &windows;
  (*shell)->SetEvents(&events);

  std::vector<std::string> after_double_open, after_host_close, after_satellites;
  std::optional<std::string> clip_at_start, clip_from_other, picture_before, picture_from_other;
  std::string clip_seen_by_other;
  bool clip_set = false;
  int settings_windows_titled = -1;
  bool pages_loaded = false;
  std::optional<std::string> saved_to, save_cancelled;
  std::thread driver([&] {
    windows.Open(MainWindowSpec());
    windows.Open(SettingsWindowSpec());
    windows.Open(SettingsWindowSpec());  // raises the first
    after_double_open = (*shell)->WindowNames();
    windows.Open(HostSettingsWindowSpec(4, ""));
    windows.Open(*HostAreaWindowSpec(4, "notes"));
    windows.Open(*HostAreaWindowSpec(5, "notes"));
    // Each page ran after the shell's script, in its own window, from our scheme.
    pages_loaded = WaitUntil(
        [&] {
          return CountWindowsTitled(xvfb.display(), "page main has-secret null") == 1 &&
                 CountWindowsTitled(xvfb.display(), "page host-area-5-notes has-secret host-area") == 1 &&
                 CountWindowsTitled(xvfb.display(), "page settings has-secret settings") >= 1;
        },
        30s);
    // Opened twice, loaded once: one window.
    settings_windows_titled = CountWindowsTitled(xvfb.display(), "page settings has-secret settings");
    if (!pages_loaded) {
      std::string cmd = "DISPLAY=" + xvfb.display() + " xdotool search --name '.' getwindowname %@ >&2";
      (void)!system(cmd.c_str());
    }
    // The clipboard, as another program on the display sees it.
    clip_at_start = (*shell)->ClipboardText();
    clip_set = (*shell)->SetClipboardText("copied from korvane ✓");
    clip_seen_by_other = Output("DISPLAY=" + xvfb.display() + " timeout 10 xclip -o -selection clipboard");
    std::string set_by_other = "DISPLAY=" + xvfb.display() +
                               " timeout 10 sh -c \"printf 'pasted\\nline 2' | xclip -i -selection clipboard -loops 1\" &";
    (void)!system(set_by_other.c_str());
    WaitUntil(
        [&] {
          clip_from_other = (*shell)->ClipboardText();
          return clip_from_other == "pasted\nline 2";
        },
        10s);
    // Text is no picture; a picture copied by another program arrives as PNG.
    (*shell)->SetClipboardText("just text");
    picture_before = (*shell)->ClipboardImagePng();
    const std::string png_file = (dir.path() / "red.png").string();
    (void)!system(("convert -size 3x2 xc:red " + png_file).c_str());
    std::string put_picture = "DISPLAY=" + xvfb.display() + " timeout 10 xclip -i -selection clipboard -t image/png -loops 1 " +
                              png_file + " &";
    (void)!system(put_picture.c_str());
    WaitUntil(
        [&] {
          picture_from_other = (*shell)->ClipboardImagePng();
          return picture_from_other && !picture_from_other->empty();
        },
        10s);
    // The file dialog, answered as a user would: Return takes the offered
    // name in the offered folder, Escape cancels.
    auto answer = [&](const std::string& title, const std::string& xdotool_args) {
      WaitUntil([&] { return CountWindowsTitled(xvfb.display(), title) == 1; }, 20s);
      std::this_thread::sleep_for(300ms);  // let the dialog take its focus
      std::string cmd = "DISPLAY=" + xvfb.display() + " timeout 20 xdotool search --onlyvisible --name '^" + title +
                        "$' windowfocus --sync " + xdotool_args + " >/dev/null 2>&1";
      (void)!system(cmd.c_str());
    };
    auto ask = [&](FileDialog dialog, const std::string& xdotool_args) {
      std::optional<std::string> chosen;
      std::thread asker([&] { chosen = (*shell)->ChooseFile(dialog); });
      answer(dialog.title, xdotool_args);
      asker.join();
      return chosen;
    };
    saved_to = ask({.kind = FileDialog::Kind::kSave, .title = "Save test key", .suggested_name = "test-key",
                    .folder = dir.path().string(), .create_folders = true},
                   "key --delay 100 Return");
    save_cancelled = ask({.kind = FileDialog::Kind::kSave, .title = "Save test key", .suggested_name = "other",
                          .folder = dir.path().string()},
                         "key --delay 100 Escape");
    windows.CloseHostWindows(4);
    after_host_close = (*shell)->WindowNames();
    windows.CloseSatellites();
    after_satellites = (*shell)->WindowNames();
    (*shell)->Quit();
  });
  (*shell)->Run();
  driver.join();

  EXPECT_THAT(after_double_open, UnorderedElementsAre("main", "settings"));
  EXPECT_TRUE(pages_loaded) << "the pages did not report through their titles";
  EXPECT_EQ(settings_windows_titled, 1);
  EXPECT_EQ(clip_at_start, "") << "nobody owns the clipboard yet: empty, not a failure";
  EXPECT_TRUE(clip_set);
  EXPECT_EQ(clip_seen_by_other, "copied from korvane ✓");
  EXPECT_EQ(clip_from_other, "pasted\nline 2");
  EXPECT_EQ(picture_before, "");
  ASSERT_TRUE(picture_from_other.has_value());
  ASSERT_GE(picture_from_other->size(), 24u);
  EXPECT_EQ(picture_from_other->substr(0, 8), "\x89PNG\r\n\x1a\n");
  // IHDR: width 3, height 2.
  EXPECT_EQ(picture_from_other->substr(16, 8), std::string("\0\0\0\x03\0\0\0\x02", 8));
  EXPECT_EQ(saved_to, (dir / "test-key").string());
  EXPECT_EQ(save_cancelled, "");
  EXPECT_THAT(after_host_close, UnorderedElementsAre("main", "settings", "host-area-5-notes"));
  EXPECT_THAT(after_satellites, UnorderedElementsAre("main"));
  // Ending through Quit is not a close the page has to confirm.
  EXPECT_EQ(events.close_requests.load(), 0);

  // Closing saved each kind's size: the settings window opened at the
  // remembered width and the default height (150 is too low to count).
  std::lock_guard lock(settings_mu);
  EXPECT_EQ(settings["win.settings.w"], "1000");
  EXPECT_EQ(settings["win.settings.h"], "680");
  EXPECT_EQ(settings["win.host-settings.w"], "900");
  EXPECT_EQ(settings["win.host-area-notes.h"], "660");
  EXPECT_EQ(settings["win.main.w"], "1280");

  std::lock_guard log_lock(log_mu);
  // An X server without DRI3 (Xvfb) cannot give the web view a GPU.
  EXPECT_THAT(log_lines, Contains(StartsWith("[webview] rendering without GPU compositing (")));
  // The main window's start-up milestones, once each and in order (the
  // probe page has no host list to wait for).
  ASSERT_GE(milestones.size(), 3u);
  EXPECT_THAT(std::vector(milestones.begin(), milestones.begin() + 3),
              ElementsAre("display opened", "window mapped", "page loaded"));
}

// A remote file held in memory; records whether it was ever read on the
// window thread.
class MemoryReader : public bridge::ResourceReader {
 public:
  MemoryReader(std::string bytes, std::thread::id window_thread, std::atomic<int>* on_window_thread)
      : bytes_(std::move(bytes)), window_thread_(window_thread), on_window_thread_(on_window_thread) {}
  uint64_t size() const override { return bytes_.size(); }
  core::Result<std::string> ReadAt(uint64_t offset, std::size_t max) override {
    if (std::this_thread::get_id() == window_thread_) ++*on_window_thread_;
    if (offset >= bytes_.size()) return std::string();
    return bytes_.substr(offset, max);
  }

 private:
  std::string bytes_;
  std::thread::id window_thread_;
  std::atomic<int>* on_window_thread_;
};

// The page fetches remote files the way the PDF viewer and rendered
// Markdown do, and reports what it got through its title: a range, the
// whole file and its head, a file of several pieces, a failure.
TEST(GtkShellTest, RemoteFilesComeThroughTheSchemeInRangesOffTheWindowThread) {
  ASSERT_TRUE(g_xvfb && !g_xvfb->display().empty()) << "Xvfb did not start";
  const std::string display = g_xvfb->display();
  korvane::testing::TempDir dir;
  const std::string doc = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string big(600u << 10, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);

  std::string pack_bytes = korvane::testing::BuildPack({
      {"/probe.html", "text/html; charset=utf-8", "<!doctype html><script src=\"/probe.js\"></script>"},
      {"/probe.js", "text/javascript", R"js(
        (async () => {
          const out = ['resource'];
          const doc = '/sftp-resource/s1/docs/a.pdf';
          let r = await fetch(doc, {headers: {Range: 'bytes=10-15'}});
          out.push(r.status, await r.text(), r.headers.get('content-range'), r.headers.get('content-type'),
                   r.headers.get('content-security-policy'), r.headers.get('x-content-type-options'),
                   r.headers.get('cache-control'));
          r = await fetch(doc);
          out.push(r.status, (await r.text()).length, r.headers.get('content-length'), r.headers.get('accept-ranges'));
          r = await fetch(doc, {method: 'HEAD'});
          out.push(r.status, r.headers.get('content-length'));
          r = await fetch('/sftp-resource/s1/big.bin?v=1');
          const text = await r.text();
          out.push(r.status, text.length, text.slice(300000, 300005));
          r = await fetch('/sftp-resource/nobody/x.png');
          out.push(r.status, await r.text(), r.headers.get('content-security-policy'));
          document.title = out.join('|');
        })().catch((e) => { document.title = 'resource|failed|' + e; });
      )js"},
  });
  auto pack = bridge::AssetPack::Parse(pack_bytes);
  ASSERT_TRUE(pack.has_value());

  const std::thread::id window_thread = std::this_thread::get_id();  // Run() is called here
  std::atomic<int> opened_on_window_thread{0}, read_on_window_thread{0}, opens{0};
  DesktopOptions options;
  options.serve_page = [&pack](const bridge::AssetRequest& request) { return bridge::ServeAsset(*pack, request); };
  options.content_security_policy = bridge::ContentSecurityPolicy("ws://127.0.0.1:9");
  options.paths_from_uri_list = PathsFromUriList;
  options.open_resource = [&](std::string_view path) -> core::Result<std::unique_ptr<bridge::ResourceReader>> {
    ++opens;
    if (std::this_thread::get_id() == window_thread) ++opened_on_window_thread;
    auto split = bridge::SplitResourcePath(path);
    if (!split || split->first != "s1")
      return core::Fail("no SFTP session for terminal " + (split ? split->first : ""));
    if (split->second == "/docs/a.pdf")
      return std::make_unique<MemoryReader>(doc, window_thread, &read_on_window_thread);
    if (split->second == "/big.bin") return std::make_unique<MemoryReader>(big, window_thread, &read_on_window_thread);
    return core::Fail("open " + split->second + ": no such file");
  };
  options.web_data_dir = dir / "web";
  options.web_cache_dir = dir / "cache";
  auto shell = GtkShell::Create(options);
  ASSERT_TRUE(shell.has_value()) << shell.error().message();

  std::string title;
  std::thread driver([&] {
    (*shell)->OpenOrRaise({std::string(kMainWindow), "/probe.html", "probe", "main", {800, 600}}, {800, 600}, {});
    WaitUntil(
        [&] {
          title = Output("DISPLAY=" + display + " xdotool search --name '^resource[|]' getwindowname %@ 2>/dev/null");
          return !title.empty();
        },
        30s);
    (*shell)->Quit();
  });
  // The driver asks for the window before the loop runs: the window must
  // still be made on this thread, once the loop starts.
  std::this_thread::sleep_for(300ms);
  (*shell)->Run();
  driver.join();

  if (!title.empty() && title.back() == '\n') title.pop_back();
  const std::string want =
      "resource|206|abcdef|bytes 10-15/36|application/pdf|sandbox|nosniff|no-store|"
      "200|36|36|bytes|"
      "200|36|"
      "200|614400|" +
      big.substr(300000, 5) +
      "|"
      "404|no SFTP session for terminal nobody|sandbox";
  EXPECT_EQ(title, want);
  EXPECT_GE(opens.load(), 4);
  EXPECT_EQ(opened_on_window_thread.load(), 0) << "a file was opened on the window thread";
  EXPECT_EQ(read_on_window_thread.load(), 0) << "a file was read on the window thread";
}

}  // namespace
}  // namespace korvane::shell
