/*
 * Wires the App into the bridge: it registers the App's operations and supplies the hooks the
 * bridge consults around each call. LockGate refuses calls while the App is locked, except a fixed
 * set. FairnessKey names the host or connection a call counts under. AppDownload serves pending
 * downloads first and application key files second. OrderedHold lets the bridge pause further SSH
 * writes until the shell has room.
 */
#include "app/bindings.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <type_traits>

#include "app/bridge_json.h"
#include "app/docker_json.h"
#include "app/sftp_json.h"
#include "bridge/binding.h"

namespace korvane::app {

#include "bindings_gen.inc"

void RegisterOperations(bridge::Registry& registry, App& app) { RegisterGeneratedOperations(registry, app); }

// A nullopt lets the call through and an error refuses it. Unlocked, everything passes; locked,
// only the names in kOpen pass, plus GetSetting of an open setting.
std::optional<core::AppError> LockGate(App& app, const bridge::OperationInfo& op, const core::Json& args) {
  // What the lock screen and the frame need before the user has unlocked.
  static const std::set<std::string, std::less<>> kOpen = {"App.GetVersion", "App.GetStartupProblem",
                                                           "App.HasMasterPassword", "App.VerifyMasterPassword",
                                                           // quitting and repainting work behind the lock screen
                                                           "App.RequestQuit", "App.ConfirmClose", "App.CancelClose",
                                                           "App.ApplyWindowChrome"};
  static const std::set<std::string, std::less<>> kOpenSettings = {"theme", "locale"};
  if (!app.Locked()) return std::nullopt;
  std::string name = op.QualifiedName();
  if (kOpen.contains(name)) return std::nullopt;
  // The arguments must be exactly one string naming an open setting: ["theme"] passes, while
  // ["install.id"] or ["theme", 1] is refused.
  if (name == "App.GetSetting" && args.is_array() && args.size() == 1 && args[0].is_string() &&
      kOpenSettings.contains(args[0].get<std::string>())) {
    return std::nullopt;
  }
  return core::MakeAppError(core::codes::kSys000, "locked: enter the master password first");
}

namespace {

// Connects (and scans) to one host and port count together.
std::string EndpointKey(std::string host, int port) {
  // Lowercases through unsigned char, since std::tolower on a negative char is undefined;
  // "Web.LAN" and "web.lan" then share a key.
  std::ranges::transform(host, host.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // A port of zero or below counts as 22, so ("NAS.lan", 0) gives "host:nas.lan:22".
  return "host:" + host + ":" + std::to_string(port <= 0 ? 22 : port);
}

}  // namespace

std::string FairnessKey(App& app, const bridge::OperationInfo& op, const core::Json& args) {
  if (!args.is_array() || args.empty()) return {};
  std::string name = op.QualifiedName();
  const core::Json& first = args[0];
  if (name == "App.SSHConnect" && first.is_object()) {
    auto host = first.find("Host");
    auto port = first.find("Port");
    if (host == first.end() || !host->is_string()) return {};
    // A missing or non-integer Port falls back to 22.
    return EndpointKey(host->get<std::string>(), port != first.end() && port->is_number_integer() ? port->get<int>() : 22);
  }
  if ((name == "App.SSHStartShell" || name == "App.InstallAppKeyOnHost") && first.is_string()) {
    return app.SessionConnectionKey(first.get<std::string>());
  }
  if (name == "App.ScanRemoteSystem" && first.is_number_integer()) {
    auto host = app.GetHost(first.get<int64_t>());
    // A failed lookup and an absent host both give "", so the call counts under no key.
    if (!host || !host->has_value()) return {};
    // Uses the stored name and port, so a scan shares its key with connects to that host.
    return EndpointKey((*host)->host_name, (*host)->port);
  }
  return {};
}

std::optional<bridge::Download> AppDownload(App& app, std::string_view path) {
  // Host lists and connection reports the page just asked for: one fetch each.
  if (auto taken = app.TakeDownload(path)) return bridge::Download{std::move(taken->first), std::move(taken->second)};
  constexpr std::string_view kAppKey = "/app-key/";
  // Everything after the prefix goes to the App as the file name, and the App decides which names
  // exist; the same name becomes the download's file name.
  if (!path.starts_with(kAppKey)) return std::nullopt;
  std::string_view name = path.substr(kAppKey.size());
  auto body = app.AppKeyDownload(name);
  if (!body) return std::nullopt;
  return bridge::Download{std::string(name), std::move(*body)};
}

bool OrderedHold(App& app, const bridge::OperationInfo& op, const std::string& key, std::function<void()> resume) {
  // Short-circuits: for any other operation WhenShellHasRoom is never called and resume is
  // dropped, so only SSHWrite calls can be held.
  return op.QualifiedName() == "App.SSHWrite" && app.WhenShellHasRoom(key, std::move(resume));
}

}  // namespace korvane::app
