// Opening web addresses that come from outside the program (terminal links,
// links in rendered documents, the help pages) with the system's own opener.
//
// SafeExternalURL decides what may be opened; a Launcher hands an address to
// the desktop. DesktopLauncher is the real one (its candidates come from the
// platform's file, links_linux.cc here); tests and App users may substitute
// their own Launcher.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace korvane::platform {

// The scheme of `address` as written (not lower-cased), "" when it has none
// ("example.com", "/path"). Fails with kParse when the text cannot be an
// address at all: a control character, or a ":" before any scheme letter.
// Pure, thread-safe.
core::Result<std::string> AddressScheme(std::string_view address);

// The address to open: `address` without surrounding blanks, when its scheme
// (in any case) is http, https or mailto and it parses. Otherwise fails (kind
// kParse) with "no address given", "not a usable address: <why>" or
// "refusing to open \"<scheme>\": only http, https and mailto". Pure,
// thread-safe.
core::Result<std::string> SafeExternalURL(std::string_view address);

// Something that shows an address to the user, usually in their browser.
// Implementations are thread-safe.
class Launcher {
 public:
  virtual ~Launcher() = default;
  // Hands `address` over as it is (no checks of its scheme: callers use
  // SafeExternalURL first) and returns once a program has started; does not
  // wait for it to finish. Fails when nothing could be started.
  virtual core::Status Open(const std::string& address) = 0;
};

// A program that opens an address: `program` (looked up on the search path)
// with `args`, then the address as the last argument.
struct LaunchCandidate {
  std::string program;
  std::vector<std::string> args;
};

// This platform's openers in the order they are tried ("xdg-open", then
// "gio open" on Linux).
std::vector<LaunchCandidate> DesktopLaunchCandidates();

// Whether a graphical session is there to show a browser.
bool HasDisplay();

// "no program found to open the link (tried a, b)" for these candidates.
std::string NoLauncherMessage(const std::vector<LaunchCandidate>& candidates);

// The desktop's opener. Open tries each candidate in order and answers with
// the first that starts: it runs without a shell, the address as one
// argument, standard input and output on /dev/null, in a session of its own
// (a Ctrl-C meant for this program does not reach the browser). An address
// starting with "-" is refused, so it can never pass as an option. Finished
// openers are reaped by a background task the launcher owns; destroying the
// launcher ends that task (openers still running are left alone).
class DesktopLauncher final : public Launcher {
 public:
  explicit DesktopLauncher(std::vector<LaunchCandidate> candidates = DesktopLaunchCandidates());
  ~DesktopLauncher() override;
  DesktopLauncher(const DesktopLauncher&) = delete;
  DesktopLauncher& operator=(const DesktopLauncher&) = delete;

  // Fails with NoLauncherMessage when no candidate is found on the search
  // path or none starts.
  core::Status Open(const std::string& address) override;

  // Openers started and not yet seen to exit (for tests).
  std::size_t Running() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::platform
