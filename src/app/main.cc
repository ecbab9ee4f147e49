// korvane: the Veyra Terminal backend.
#include <openssl/rand.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <functional>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <mutex>
#include <string_view>
#include <thread>

#include "app/app.h"
#include "app/bindings.h"
#include "app/page_assets.h"
#include "app/server_events.h"
#include "bridge/http_policy.h"
#include "bridge/server.h"
#include "core/log.h"
#include "platform/links.h"
#include "platform/paths.h"
#include "shell/browser_shell.h"
#include "shell/desktop.h"
#include "shell/single_instance.h"
#include "shell/windows.h"

namespace {

using korvane::app::App;

// Printed for --help, and after the message for an unknown option.
constexpr const char* kUsage =
    "Usage: korvane [--browser] [--help | --version]\n"
    "\n"
    "Veyra Terminal, an SSH terminal manager.\n"
    "Saved hosts, settings and keys live in ~/.config/korvane.\n"
    "\n"
    "With a display, korvane opens its own window; a second launch brings the\n"
    "running one to the front.\n"
    "\n"
    "  --browser   show the interface in your web browser instead (also used\n"
    "              when there is no display): korvane prints a one-time\n"
    "              address on a line of its own and opens it\n"
    "  --help      show this text and exit\n"
    "  --version   print the version and exit\n"
    "\n"
    "Ctrl+C (or SIGTERM) closes every connection, saves and exits.\n"
    "\n"
    "Environment:\n"
    "  VEYRA_ACCEPT_UNKNOWN_HOSTS=1   accept host keys never seen before without asking\n"
    "                                 (a changed key is still refused)\n"
    "  VEYRA_WEBVIEW_GPU=on|off       render the windows with or without the GPU (by\n"
    "                                 default: with it only where a GPU can reach them)\n"
    "  VEYRA_TRACE_START=1            log the start-up milestones with their times\n";

// When the program's own code began (static initialisation, just after the
// loader): start-up milestones count from here.
const auto g_process_start = std::chrono::steady_clock::now();

using korvane::app::ServerEvents;

// True only for an exact match: VEYRA_TRACE_START set to "true" or " 1" leaves tracing off.
bool EnvIs(const char* name, std::string_view value) {
  const char* v = std::getenv(name);
  return v != nullptr && value == v;
}

// "[start] +123 ms window mapped" in the log, when VEYRA_TRACE_START=1.
class StartTrace {
 public:
  // The environment is read once here; when tracing is off, Mark returns before it reads the
  // clock.
  StartTrace() : on_(EnvIs("VEYRA_TRACE_START", "1")) {}
  bool on() const { return on_; }
  void Mark(std::string_view milestone) const {
    if (!on_) return;
    // Example: a milestone reached 1234 ms after g_process_start logs "[start] +1234 ms bridge
    // ready".
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_process_start);
    korvane::core::LogLine(fmt::format("[start] +{} ms {}", ms.count(), milestone));
  }

 private:
  bool on_;
};

// What the desktop windows report, passed on to the App and the windows.
class DesktopEvents : public korvane::shell::ShellEvents {
 public:
  // Both pointers are borrowed. RunDesktop keeps the App and the Windows alive until after the
  // shell's Run returns.
  DesktopEvents(App* app, korvane::shell::Windows* windows) : app_(app), windows_(windows) {}
  void WindowResized(const std::string& size_key, korvane::shell::Size size) override {
    windows_->Resized(size_key, size);
  }
  void WindowClosing(const std::string& size_key, korvane::shell::Size size) override {
    windows_->Closing(size_key, size);
  }
  bool MainCloseRequested() override { return app_->InterceptMainClose(); }
  void FilesDropped(korvane::shell::DroppedFiles files) override { app_->ReportDroppedFiles(files); }
  // Also called from the single-instance listener in RunDesktop when a second launch asks to
  // "raise".
  void SecondLaunch() override { windows_->BringToFront(korvane::shell::kMainWindow); }

 private:
  App* app_;
  korvane::shell::Windows* windows_;
};

// Set once when the program should end (a signal, or quitting confirmed).
class StopLatch {
 public:
  // The flag is set under the lock before notifying, so a Wait that checks it just before the
  // notify still sees it. Calling Stop again only notifies again.
  void Stop() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    // The predicate covers spurious wake-ups, and a Stop that ran before Wait began.
    cv_.wait(lock, [this] { return stopped_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

// SIGINT and SIGTERM start a clean shut-down; a second one ends the process
// at once. The handler only writes to a pipe: a library may have started
// threads before main (so a signal mask cannot be relied on), and whichever
// thread takes the signal, the watch thread below does the work.
int g_signal_pipe[2] = {-1, -1};
std::atomic<int> g_signals_seen{0};

void OnStopSignal(int sig) {
  // fetch_add returns the old count. The first signal sees 0 and writes to the pipe; any later one
  // ends the process through _exit. For a second SIGINT (2) the exit status is 130.
  if (g_signals_seen.fetch_add(1) > 0) _exit(128 + sig);
  // The watch thread only checks that the pipe is readable; it never reads which byte came.
  char byte = static_cast<char>(sig);
  (void)!write(g_signal_pipe[1], &byte, 1);
}

bool InstallStopSignals() {
  // O_NONBLOCK keeps the write in the handler from blocking if the pipe is full. O_CLOEXEC keeps
  // both ends out of programs the backend spawns.
  if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // With SA_RESTART, system calls interrupted by the signal resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  // Both signals must be installed; on false, main reports errno and exits 1.
  return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

// Runs `on_signal` once on a thread of its own when a stop signal came.
// End() stops watching.
class SignalWatch {
 public:
  // The thread starts in the initializer. done_ is declared before thread_, so it is already
  // initialised when the thread first reads it.
  explicit SignalWatch(std::function<void()> on_signal)
      : thread_([this, on_signal = std::move(on_signal)] {
          while (!done_.load()) {
            pollfd p{g_signal_pipe[0], POLLIN, 0};
            // The 200 ms timeout lets End() be noticed within that time. The byte is left in the
            // pipe: the callback runs once and the thread returns. A signal that came before the
            // watch existed is still in the pipe, so it is acted on at once.
            if (poll(&p, 1, 200) > 0) {
              on_signal();
              return;
            }
          }
        }) {}
  // Joins the thread, so leaving scope without End() still waits for it.
  ~SignalWatch() { End(); }
  void End() {
    done_ = true;
    // If the callback is already running, join waits for it to finish. After that it can no longer
    // start.
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Every window, shell and forwarded connection holds descriptors; the soft
// limit a desktop starts programs with (often 1024) is raised to the hard
// one, up to a bound that keeps closing them all on a spawn cheap.
void RaiseDescriptorLimit() {
  constexpr rlim_t kWanted = 65536;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  // Example: soft 1024 and hard 524288 give 65536; a hard limit of 4096 gives 4096.
  rlim_t target = std::min(limit.rlim_max, kWanted);
  // An existing soft limit at or above the target is never lowered. A failing setrlimit leaves the
  // old limit in place.
  if (limit.rlim_cur >= target) return;
  limit.rlim_cur = target;
  (void)setrlimit(RLIMIT_NOFILE, &limit);
}

// A random address in 127/8, which Linux routes to loopback: cookies for it
// are not sent to other local servers the browser visits.
std::string RandomLoopbackAddress() {
  unsigned char b[3] = {0, 0, 1};
  // If RAND_bytes fails, the fixed address is returned and the initial bytes go unused.
  if (RAND_bytes(b, sizeof b) != 1) return "127.0.0.1";
  // The last octet is 1 + b % 254, so it lies in 1..254. Example: bytes 10, 20, 255 give
  // 127.10.20.2.
  return fmt::format("127.{}.{}.{}", b[0], b[1], 1 + b[2] % 254);
}

korvane::shell::SettingReader SettingsOf(App* app) {
  return [app](const std::string& key) -> std::optional<std::string> {
    auto value = app->GetSetting(key);
    // A missing setting and an empty one both come out as nullopt, so the shell treats them alike.
    if (!value || value->empty()) return std::nullopt;
    return *value;
  };
}

korvane::shell::Windows::SettingWriter SettingWriterOf(App* app) {
  // A failed write is dropped; the caller is never told.
  return [app](const std::string& key, const std::string& value) { (void)app->SetSetting(key, value); };
}

// Everything both ways of showing the page share.
struct Backend {
  StartTrace trace;
  App* app;
  const korvane::bridge::AssetPack* pack;
  korvane::bridge::Registry* registry;
  korvane::shell::Instance* instance;  // null when the single-instance socket could not be made
};

korvane::bridge::ServerConfig BaseServerConfig(const Backend& b) {
  korvane::bridge::ServerConfig config;
  // An empty secret means the random source failed; both Run functions check for this before
  // starting the server.
  config.secret = korvane::bridge::RandomSecret();
  config.extra_origins = {"korvane://app"};
  config.registry = b.registry;
  App* app = b.app;
  // Each hook captures the raw App pointer. ShutDown stops the server before the App is shut down,
  // so no hook runs once the App begins shutting down.
  config.gate = [app](const korvane::bridge::OperationInfo& op, const korvane::core::Json& args) {
    return korvane::app::LockGate(*app, op, args);
  };
  config.fairness_key = [app](const korvane::bridge::OperationInfo& op, const korvane::core::Json& args) {
    return korvane::app::FairnessKey(*app, op, args);
  };
  config.download = [app](std::string_view path) { return korvane::app::AppDownload(*app, path); };
  config.resource = [app](std::string_view path) { return app->OpenResource(path); };
  config.ordered_hold = [app](const korvane::bridge::OperationInfo& op, const std::string& key,
                              std::function<void()> resume) {
    return korvane::app::OrderedHold(*app, op, key, std::move(resume));
  };
  return config;
}

void ReportStartupProblem(App& app) {
  auto problem = app.GetStartupProblem();
  // A non-empty kind means the settings file could not be read; the message names where it was
  // moved.
  if (!problem.kind.empty()) {
    std::fprintf(stderr, "korvane: the settings file could not be read; it was set aside as %s\n",
                 problem.path.c_str());
  }
}

void ShutDown(korvane::bridge::Server& server, App& app) {
  // Running calls finish before the windows go away under them.
  server.Stop();
  // The windows, event sink and outlet are objects on the Run functions' stack frames. They are
  // detached here, before those frames return and destroy them.
  app.SetWindows(nullptr);
  app.SetEventSink(nullptr);
  app.SetStreamOutlet(nullptr);
  app.Shutdown();
}

int RunBrowser(const Backend& b) {
  // Opens the login address in the user's browser (outlives the listeners below).
  korvane::platform::DesktopLauncher launcher;
  auto config = BaseServerConfig(b);
  config.address = RandomLoopbackAddress();
  config.login_token = korvane::bridge::RandomSecret();
  // Neither value is used when empty: the server is not started without both.
  if (config.secret.empty() || config.login_token.empty()) {
    std::fprintf(stderr, "korvane: the system's random source failed\n");
    return 1;
  }
  config.assets = b.pack;
  auto server = korvane::bridge::Server::Start(config);
  // If the random loopback address cannot be bound, one retry is made on 127.0.0.1. No retry
  // happens when the first attempt already used it, as when RAND_bytes failed.
  if (!server && config.address != "127.0.0.1") {
    korvane::core::LogLine("[bridge] " + server.error().message() + "; using 127.0.0.1");
    config.address = "127.0.0.1";
    server = korvane::bridge::Server::Start(config);
  }
  if (!server) {
    std::fprintf(stderr, "korvane: %s\n", server.error().message().c_str());
    return 1;
  }
  korvane::bridge::Server* srv = server->get();
  ServerEvents events(srv);
  b.app->SetEventSink(&events);
  b.app->SetStreamOutlet(&events);
  b.trace.Mark("bridge ready");

  auto stop = std::make_shared<StopLatch>();
  // The first callback asks the pages to close the named windows. The second ends the program from
  // a detached thread after 300 ms; the shared_ptr keeps the latch valid for that thread.
  korvane::shell::BrowserShell shell(
      [srv](const std::vector<std::string>& names) { srv->Emit("windows:close", {names}); },
      [stop] {
        // Give the pages a moment to hear that the windows close.
        std::thread([stop] {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          stop->Stop();
        }).detach();
      });
  korvane::shell::Windows windows(&shell, SettingsOf(b.app), SettingWriterOf(b.app));
  b.app->SetWindows(&windows);

  if (b.instance) {
    // Answers a second launch. It makes a new one-time login address, opens it when there is a
    // display, and replies "browser <url>" so the asking process can print the address.
    auto listening = b.instance->Listen([srv, &launcher](const std::string& request) -> std::string {
      if (request != "raise") return "unknown";
      std::string url = srv->NewLoginURL();
      // With no address, the asking process falls back to its plain "brought its window to the
      // front" message.
      if (url.empty()) return "unknown";
      if (korvane::platform::HasDisplay()) (void)launcher.Open(url);
      return "browser " + url;
    });
    if (!listening) korvane::core::LogLine("[shell] " + listening.error().message());
  }

  ReportStartupProblem(*b.app);
  // The address alone on its line, so that scripts and tests can take it.
  std::printf("%s\n", srv->LoginURL().c_str());
  std::fflush(stdout);
  // Stdout carries only the address. The hint goes to stderr when there is no display or the
  // launcher fails.
  if (!korvane::platform::HasDisplay() || !launcher.Open(srv->LoginURL())) {
    std::fprintf(stderr, "korvane: open the address above in your browser (it works once)\n");
  }

  // A signal and the closing of the windows both end in stop->Stop(); whichever comes first
  // releases Wait.
  SignalWatch signals([stop] { stop->Stop(); });
  stop->Wait();
  // Joins the watch thread before the shut-down starts.
  signals.End();
  ShutDown(*srv, *b.app);
  return 0;
}

// Runs the desktop windows; nullopt when there is no usable display.
std::optional<int> RunDesktop(const Backend& b) {
  auto config = BaseServerConfig(b);
  config.address = "127.0.0.1";
  // No login token here: the secret goes to the webview directly through options.secret.
  if (config.secret.empty()) {
    std::fprintf(stderr, "korvane: the system's random source failed\n");
    return 1;
  }
  auto server = korvane::bridge::Server::Start(config);
  if (!server) {
    std::fprintf(stderr, "korvane: %s\n", server.error().message().c_str());
    return 1;
  }
  korvane::bridge::Server* srv = server->get();
  b.trace.Mark("bridge ready");

  korvane::shell::DesktopOptions options;
  const korvane::bridge::AssetPack* pack = b.pack;
  options.serve_page = [pack](const korvane::bridge::AssetRequest& request) {
    return korvane::bridge::ServeAsset(*pack, request);
  };
  options.open_resource = config.resource;
  // One origin string feeds both the content security policy and the bridge URL, so the two always
  // agree.
  std::string bridge_origin = fmt::format("ws://127.0.0.1:{}", srv->port());
  options.content_security_policy = korvane::bridge::ContentSecurityPolicy(bridge_origin);
  options.bridge_url = bridge_origin + "/bridge";
  options.secret = config.secret;
  options.log = [](std::string_view line) { korvane::core::LogLine(line); };
  options.paths_from_uri_list = korvane::shell::PathsFromUriList;
  if (const char* gpu = std::getenv("VEYRA_WEBVIEW_GPU")) options.webview_gpu = gpu;
  if (b.trace.on()) {
    const StartTrace* trace = &b.trace;
    options.milestone = [trace](std::string_view milestone) { trace->Mark(milestone); };
  }
  options.web_data_dir = b.app->data_dir() / "webview";
  options.web_cache_dir =
      korvane::platform::UserCacheDir().value_or(b.app->data_dir() / "cache") / "korvane" / "webview";
  if (const auto* icon = b.pack->Find("/icon.png")) options.icon_png = icon->body;
#ifndef NDEBUG
  options.developer_build = true;
#endif
  auto gtk = korvane::shell::OpenDesktop(std::move(options));
  if (!gtk) {
    std::fprintf(stderr, "korvane: %s; showing the interface in the browser instead\n",
                 gtk.error().message().c_str());
    // Stopped before returning nullopt: main then runs RunBrowser, which starts its own server
    // with fresh secrets.
    srv->Stop();
    return std::nullopt;
  }
  // The sink, outlet and windows are attached only after the shell opened, so the failure path
  // above leaves the App unchanged for RunBrowser.
  ServerEvents events(srv);
  b.app->SetEventSink(&events);
  b.app->SetStreamOutlet(&events);
  korvane::shell::Windows windows(gtk->get(), SettingsOf(b.app), SettingWriterOf(b.app));
  DesktopEvents shell_events(b.app, &windows);
  (*gtk)->SetEvents(&shell_events);
  b.app->SetWindows(&windows);

  if (b.instance) {
    // Captures shell_events by reference; it lives until this function returns, after Run and
    // ShutDown.
    auto listening = b.instance->Listen([&shell_events](const std::string& request) -> std::string {
      if (request != "raise") return "unknown";
      shell_events.SecondLaunch();
      return "raised";
    });
    if (!listening) korvane::core::LogLine("[shell] " + listening.error().message());
  }
  ReportStartupProblem(*b.app);

  korvane::shell::DesktopShell* shell = gtk->get();
  // A signal quits the shell's loop, so Run returns and the same shut-down follows as when the
  // windows are closed.
  SignalWatch signals([shell] { shell->Quit(); });
  windows.Open(korvane::shell::MainWindowSpec());
  // Blocks until Quit; the main window is opened just before it.
  shell->Run();
  signals.End();
  ShutDown(*srv, *b.app);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool browser = false;
  // Options are handled in order, and --version or --help return as soon as they are seen. So
  // "--help --bogus" prints the help and exits 0, while "--bogus --help" exits 2.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--version" || arg == "-v") {
      std::printf("%s\n", korvane::app::kVersion);
      return 0;
    }
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--browser") {
      browser = true;
      continue;
    }
    std::fprintf(stderr, "korvane: unknown option %s\n\n%s", argv[i], kUsage);
    return 2;
  }
  // Without a display, browser mode is used whatever the flags say.
  if (!korvane::platform::HasDisplay()) browser = true;
  const char* webview_gpu = std::getenv("VEYRA_WEBVIEW_GPU");
  if (!browser) korvane::shell::PrepareDesktopEnvironment(webview_gpu ? webview_gpu : "");

  Backend backend{};
  // Installed before the instance claim and the App, so a Ctrl+C during start-up is not lost. The
  // byte waits in the pipe until a SignalWatch exists.
  if (!InstallStopSignals()) {
    std::fprintf(stderr, "korvane: cannot install the signal handlers: %s\n", std::strerror(errno));
    return 1;
  }
  // With SIGPIPE ignored, writing to a peer that has gone away returns an error instead of ending
  // the process.
  signal(SIGPIPE, SIG_IGN);
  RaiseDescriptorLimit();

  // One instance per data directory: a second one would race the first for
  // the same files.
  std::filesystem::path data_dir = korvane::platform::DataDir();
  auto instance = korvane::shell::Instance::Claim(data_dir);
  if (!instance) {
    std::fprintf(stderr, "korvane: %s\n", instance.error().message().c_str());
    return 1;
  }
  // A claim that holds nothing means another process owns this data directory. This launch asks it
  // to raise its window, reports the reply and exits 0.
  if (!*instance) {
    auto reply = korvane::shell::AskRunningInstance(data_dir, "raise");
    if (!reply) {
      std::fprintf(stderr, "korvane: already running, but it does not answer (%s)\n", reply.error().message().c_str());
      return 1;
    }
    if (reply->starts_with("browser ")) {
      // substr(8) drops the "browser " prefix, leaving the address alone on stdout, as RunBrowser
      // prints it.
      std::printf("%s\n", reply->substr(8).c_str());
      std::fprintf(stderr, "korvane: already running; the address above opens it (it works once)\n");
    } else {
      std::fprintf(stderr, "korvane: already running; brought its window to the front\n");
    }
    return 0;
  }

  auto pack = korvane::bridge::AssetPack::Parse(korvane::app::EmbeddedPagePack());
  if (!pack) {
    std::fprintf(stderr, "korvane: %s\n", pack.error().message().c_str());
    return 1;
  }
  korvane::app::AppOptions app_options{.data_dir = data_dir};
  // Notifications carry the program's icon (the page's, embedded for good).
  if (const auto* icon = pack->Find("/icon.png")) app_options.icon_png = icon->body;
  auto app = App::Create(std::move(app_options));
  if (!app) {
    std::fprintf(stderr, "korvane: %s\n", app.error().message().c_str());
    return 1;
  }
  korvane::bridge::Registry registry;
  // The registry is filled before either Run function builds the server configuration that points
  // at it.
  korvane::app::RegisterOperations(registry, **app);

  backend.app = app->get();
  backend.pack = &*pack;
  backend.registry = &registry;
  backend.instance = instance->get();

  if (!browser) {
    // RunDesktop returns nullopt only when the desktop shell could not open; in every other case
    // its exit code is final.
    if (auto code = RunDesktop(backend)) return *code;
  }
  return RunBrowser(backend);
}
