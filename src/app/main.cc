// korvane: the Veyra Terminal backend.
#include <openssl/rand.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <string_view>

#include "app/app.h"
#include "app/bindings.h"
#include "app/page_assets.h"
#include "bridge/http_policy.h"
#include "bridge/server.h"
#include "core/log.h"
#include "platform/open_url.h"

namespace {

constexpr const char* kUsage =
    "Usage: korvane [--browser] [--help | --version]\n"
    "\n"
    "Veyra Terminal, an SSH terminal manager.\n"
    "Saved hosts, settings and keys live in ~/.config/korvane.\n"
    "\n"
    "  --browser   show the interface in your web browser: korvane prints a\n"
    "              one-time address on a line of its own and opens it\n"
    "  --help      show this text and exit\n"
    "  --version   print the version and exit\n"
    "\n"
    "Ctrl+C (or SIGTERM) closes every connection, saves and exits.\n"
    "\n"
    "Environment:\n"
    "  VEYRA_ACCEPT_UNKNOWN_HOSTS=1   accept host keys never seen before without asking\n"
    "                                 (a changed key is still refused)\n";

// Forwards the App's events to the windows.
class ServerEvents : public korvane::app::EventSink {
 public:
  explicit ServerEvents(korvane::bridge::Server* server) : server_(server) {}
  void Emit(std::string_view name, std::vector<nlohmann::ordered_json> values) override {
    server_->Emit(name, std::move(values));
  }
  bool HasListeners(std::string_view name) override { return server_->HasListeners(name); }

 private:
  korvane::bridge::Server* server_;
};

// A random address in 127/8, which Linux routes to loopback: cookies for it
// are not sent to other local servers the browser visits.
std::string RandomLoopbackAddress() {
  unsigned char b[3] = {0, 0, 1};
  if (RAND_bytes(b, sizeof b) != 1) return "127.0.0.1";
  return fmt::format("127.{}.{}.{}", b[0], b[1], 1 + b[2] % 254);
}

}  // namespace

int main(int argc, char** argv) {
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
    if (arg == "--browser") continue;  // the only way to show the page so far
    std::fprintf(stderr, "korvane: unknown option %s\n\n%s", argv[i], kUsage);
    return 2;
  }

  // Block the stop signals before any thread starts so that only sigwait
  // below receives them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto app = korvane::app::App::Create({});
  if (!app) {
    std::fprintf(stderr, "korvane: %s\n", app.error().message().c_str());
    return 1;
  }
  auto pack = korvane::bridge::AssetPack::Parse(korvane::app::EmbeddedPagePack());
  if (!pack) {
    std::fprintf(stderr, "korvane: %s\n", pack.error().message().c_str());
    return 1;
  }
  korvane::bridge::Registry registry;
  korvane::app::RegisterOperations(registry, **app);

  korvane::bridge::ServerConfig config;
  config.address = RandomLoopbackAddress();
  config.secret = korvane::bridge::RandomSecret();
  config.login_token = korvane::bridge::RandomSecret();
  if (config.secret.empty() || config.login_token.empty()) {
    std::fprintf(stderr, "korvane: the system's random source failed\n");
    return 1;
  }
  config.extra_origins = {"korvane://app"};
  config.assets = &*pack;
  config.registry = &registry;
  korvane::app::App* app_ptr = app->get();
  config.gate = [app_ptr](const korvane::bridge::OperationInfo& op, const korvane::core::Json& args) {
    return korvane::app::LockGate(*app_ptr, op, args);
  };
  config.on_ack = [app_ptr](const std::string& stream, int64_t bytes) { app_ptr->AckStream(stream, bytes); };
  config.on_window_closed = [app_ptr] { app_ptr->ResetStreamCredits(); };
  auto server = korvane::bridge::Server::Start(config);
  if (!server && config.address != "127.0.0.1") {
    korvane::core::LogLine("[bridge] " + server.error().message() + "; using 127.0.0.1");
    config.address = "127.0.0.1";
    server = korvane::bridge::Server::Start(config);
  }
  if (!server) {
    std::fprintf(stderr, "korvane: %s\n", server.error().message().c_str());
    return 1;
  }
  ServerEvents events(server->get());
  (*app)->SetEventSink(&events);

  auto problem = (*app)->GetStartupProblem();
  if (!problem.kind.empty()) {
    std::fprintf(stderr, "korvane: the settings file could not be read; it was set aside as %s\n",
                 problem.path.c_str());
  }
  // The address alone on its line, so that scripts and tests can take it.
  std::printf("%s\n", (*server)->LoginURL().c_str());
  std::fflush(stdout);
  if (!korvane::platform::OpenURL((*server)->LoginURL())) {
    std::fprintf(stderr, "korvane: open the address above in your browser (it works once)\n");
  }

  int sig = 0;
  sigwait(&stop, &sig);
  (*server)->Stop();
  (*app)->SetEventSink(nullptr);
  (*app)->Shutdown();
  return 0;
}
