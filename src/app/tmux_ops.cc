// Bound operations of protected (tmux) shells and of shell integration.
// Every command runs beside the tab's shell, on a side channel of the
// session's connection; the command texts are built in remote/tmux.h and
// remote/shell_integration.h, where every outside value is quoted as data.
#include <fmt/format.h>

#include "app/app.h"
#include "core/log.h"
#include "credentials/encoding.h"
#include "remote/shell_integration.h"
#include "remote/tmux.h"

namespace korvane::app {
namespace {

namespace codes = core::codes;
using core::AppFail;

// Wraps an error from a command that already ran as SSH_000 with the text "<what> failed:
// <message>", for example "kill tmux session failed: <message>".
std::unexpected<core::AppError> Failed(std::string_view what, const core::AppError& error) {
  return AppFail(codes::kSsh000, fmt::format("{} failed: {}", what, error.message));
}

// The command `build` makes for the tab's session name; a tab UUID that
// cannot name a session fails here, before anything is sent.
template <typename Build>
core::Result<std::string> ForTab(const std::string& tab_uuid, Build build) {
  // The validation error is passed on as the Result's error, so RunTmux reports it as "<what>
  // failed: ..." without sending anything to the host.
  auto name = remote::SessionName(tab_uuid);
  if (!name) return std::unexpected(name.error());
  return build(*name);
}

}  // namespace

// The ID is loaded or made once and then served from memory. The lock is held across the settings
// read and write, so two concurrent first calls cannot store two different IDs.
std::string App::InstallID() {
  std::lock_guard lock(install_id_mu_);
  if (install_id_loaded_) return install_id_;
  // Before the repository is ready the answer is "" and nothing is cached, so a later call can
  // still load or make the real ID.
  if (!Ready()) return "";
  // A stored empty value counts as absent and is replaced by a new ID.
  if (auto stored = repo_->settings.Get("install.id"); stored && !stored->empty()) {
    install_id_ = *stored;
    install_id_loaded_ = true;
    return install_id_;
  }
  auto made = remote::NewInstallationId();
  if (!made) return "";
  // Not cached when it cannot be kept: the next call tries again.
  if (auto st = repo_->settings.Set("install.id", *made); !st) return "";
  install_id_ = *made;
  install_id_loaded_ = true;
  return install_id_;
}

// An invalid tab UUID fails before any setting is read. Only the exact stored value "1" turns
// mouse mode on; a missing setting, any other value, or a repository that is not ready leaves it
// off. Only the create-or-attach command is given the installation ID.
core::Result<std::string> App::ProtectedShellCommand(const std::string& tab_uuid, bool attach_only) {
  auto name = remote::SessionName(tab_uuid);
  if (!name) return core::Fail(name.error());
  std::string mouse;
  if (Ready()) {
    if (auto v = repo_->settings.Get("tmux_mouse")) mouse = *v;
  }
  const bool mouse_on = mouse == "1";
  return attach_only ? remote::AttachOnlyCommand(*name, mouse_on) : remote::AttachCommand(*name, mouse_on, InstallID());
}

// Runs a tmux command of the session; "session not found" when the session
// is not registered.
core::AppResult<std::string> App::RunTmux(const std::string& session_id, const core::Result<std::string>& command,
                                          std::string_view what) {
  // The session is checked before the command, so an unknown session reports "session not found"
  // even when the tab UUID is also bad.
  if (!sessions_.Get(session_id)) return AppFail(codes::kSsh000, "session not found");
  if (!command) return AppFail(codes::kSsh000, fmt::format("{} failed: {}", what, command.error().message()));
  RemoteOutput ran = RunRemoteCommand(session_id, *command);
  if (ran.error) return Failed(what, *ran.error);
  return std::move(ran.output);
}

core::AppResult<std::vector<remote::TmuxSessionInfo>> App::TmuxListSessions(const std::string& session_id) {
  // The installation ID goes to the parser so that listed sessions can be compared with this
  // installation's stamp. The test expects `owner` to equal it and `foreign` to be false for its
  // own session.
  auto out = RunTmux(session_id, remote::ListSessionsCommand(), "list tmux sessions");
  if (!out) return std::unexpected(out.error());
  return remote::ParseSessionList(*out, InstallID());
}

core::AppResult<void> App::TmuxKillSession(const std::string& session_id, const std::string& tab_uuid) {
  // An empty UUID is caught here with its own message, "empty tab UUID", before SessionName can
  // reject it with a different one.
  if (tab_uuid.empty()) return AppFail(codes::kSsh000, "empty tab UUID");
  auto out = RunTmux(session_id, ForTab(tab_uuid, [](const std::string& n) { return remote::KillSessionCommand(n); }),
                     "kill tmux session");
  if (!out) return std::unexpected(out.error());
  return {};
}

core::AppResult<void> App::TmuxSetSessionLabel(const std::string& session_id, const std::string& tab_uuid,
                                              const std::string& label) {
  if (tab_uuid.empty()) return AppFail(codes::kSsh000, "empty tab UUID");
  // The lambda captures `label` by reference; this is fine because ForTab calls it at once, inside
  // this expression.
  auto out = RunTmux(session_id,
                     ForTab(tab_uuid, [&](const std::string& n) { return remote::SetLabelCommand(n, label); }),
                     "set tmux label");
  if (!out) return std::unexpected(out.error());
  return {};
}

core::AppResult<std::string> App::TmuxPaneCurrentPath(const std::string& session_id, const std::string& tab_uuid) {
  if (tab_uuid.empty()) return AppFail(codes::kSsh000, "empty tab UUID");
  auto out = RunTmux(session_id,
                     ForTab(tab_uuid, [](const std::string& n) { return remote::PaneCurrentPathCommand(n); }),
                     "tmux pane path");
  if (!out) return std::unexpected(out.error());
  return remote::ParsePaneCurrentPath(*out);
}

core::AppResult<void> App::TmuxPaste(const std::string& session_id, const std::string& tab_uuid,
                                     const std::string& text) {
  if (tab_uuid.empty()) return AppFail(codes::kSsh000, "empty tab UUID");
  // Empty text succeeds without contacting any host, even for an unknown session ID.
  if (text.empty()) return {};
  // Line endings are normalised first and the result is Base64-encoded, so the pasted text reaches
  // the command only as Base64 characters.
  const std::string b64 = credentials::Base64Encode(remote::NormalisePasteEOL(text));
  auto out = RunTmux(session_id, ForTab(tab_uuid, [&](const std::string& n) { return remote::PasteCommand(n, b64); }),
                     "tmux paste");
  if (!out) return std::unexpected(out.error());
  return {};
}

// Sends the mouse option to one session per connected host, as chosen by SessionIDForHost; hosts
// without such a session are skipped. Failures are only logged, so the result is success even when
// no host took the setting.
core::AppResult<void> App::TmuxApplyMouse(bool on) {
  const std::string command = remote::ApplyMouseCommand(on);
  for (int64_t host_id : sessions_.ConnectedHostIDs()) {
    std::string session_id = sessions_.SessionIDForHost(host_id);
    if (session_id.empty()) continue;
    RemoteOutput ran = RunRemoteCommand(session_id, command);
    if (ran.error) {
      core::LogLine(fmt::format("[tmux] mouse setting not applied on host {}: {}", host_id, ran.error->message));
    }
  }
  return {};
}

// ---- shell integration ----

core::AppResult<std::string> App::ShellIntegrationSnippet(const std::string& shell) {
  // A shell with no snippet gives SSH_009; the test expects this for "fish".
  auto snippet = remote::SnippetFor(shell);
  if (!snippet) return AppFail(codes::kSsh009, snippet.error().message());
  return std::move(*snippet);
}

core::AppResult<remote::IntegrationStatus> App::ShellIntegrationStatus(const std::string& session_id) {
  // The session is not looked up first. An error whose text mentions "get ssh client" or "new
  // session" means the command never ran and becomes SSH_000. Any other error is read as the
  // status script having run and exited with a failure, and UnaskedStatus builds a status from its
  // output and error text.
  RemoteOutput ran = RunRemoteCommand(session_id, remote::StatusCommand());
  if (ran.error) {
    const std::string& text = ran.error->message;
    if (text.find("get ssh client") != std::string::npos || text.find("new session") != std::string::npos) {
      return AppFail(codes::kSsh000, "session not usable: " + text);
    }
    return remote::UnaskedStatus(ran.output, text);
  }
  return remote::ParseStatus(ran.output);
}

core::AppResult<remote::IntegrationStatus> App::ChangeShellIntegration(const std::string& session_id, bool install) {
  // The status is read first to learn the remote shell. Install refuses with the status's reason
  // when the shell is unsupported; remove runs whether or not anything is installed.
  auto status = ShellIntegrationStatus(session_id);
  if (!status) return std::unexpected(status.error());
  std::string command;
  if (install) {
    if (!status->supported) return AppFail(codes::kSsh009, status->reason);
    auto built = remote::InstallCommand(status->shell);
    if (!built) return AppFail(codes::kSsh009, built.error().message());
    command = std::move(*built);
  } else {
    command = remote::RemoveCommand();
  }
  RemoteOutput ran = RunRemoteCommand(session_id, command);
  if (ran.error) {
    // SSH_007 errors pass through unchanged. Other failures report the last non-empty output line:
    // for output "copying\nno write access\n\n" the message is "install failed: no write access".
    // When the output has no such line, the error's own message is used.
    if (ran.error->code == codes::kSsh007) return std::unexpected(*ran.error);
    std::string line = remote::LastNonEmptyLine(ran.output);
    return AppFail(codes::kSsh009,
                   fmt::format("{} failed: {}", install ? "install" : "remove", line.empty() ? ran.error->message : line));
  }
  // The status is read again, so the caller gets the host's state after the change rather than an
  // assumed one.
  return ShellIntegrationStatus(session_id);
}

core::AppResult<remote::IntegrationStatus> App::ShellIntegrationInstall(const std::string& session_id) {
  return ChangeShellIntegration(session_id, true);
}

core::AppResult<remote::IntegrationStatus> App::ShellIntegrationRemove(const std::string& session_id) {
  return ChangeShellIntegration(session_id, false);
}

}  // namespace korvane::app
