// korvane: the Veyra Terminal backend.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/app.h"

namespace {

constexpr const char* kUsage =
    "Usage: korvane [--help | --version]\n"
    "\n"
    "Veyra Terminal, an SSH terminal manager. Run without arguments to start it.\n"
    "Saved hosts, settings and keys live in ~/.config/korvane.\n"
    "\n"
    "  --help      show this text and exit\n"
    "  --version   print the version and exit\n"
    "\n"
    "Environment:\n"
    "  VEYRA_ACCEPT_UNKNOWN_HOSTS=1   accept host keys never seen before without asking\n"
    "                                 (a changed key is still refused)\n";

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
    std::fprintf(stderr, "korvane: unknown option %s\n\n%s", argv[i], kUsage);
    return 2;
  }

  // Block the stop signals before any thread starts so that only sigwait
  // below receives them, then run until one arrives.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  auto app = korvane::app::App::Create({});
  if (!app) {
    std::fprintf(stderr, "korvane: %s\n", app.error().message().c_str());
    return 1;
  }
  auto problem = (*app)->GetStartupProblem();
  if (!problem.kind.empty()) {
    std::fprintf(stderr, "korvane: the settings file could not be read; it was set aside as %s\n",
                 problem.path.c_str());
  }
  auto hosts = (*app)->GetHosts();
  std::printf("korvane %s: data in %s, %zu saved host(s)\n", korvane::app::kVersion,
              (*app)->data_dir().c_str(), hosts ? hosts->size() : 0);
  std::printf("The window and the browser page arrive with a later release; press Ctrl+C to stop.\n");
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop, &sig);
  (*app)->Shutdown();
  return 0;
}
