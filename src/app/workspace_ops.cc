// Bound operations on saved pane layouts: named workspaces, the per-host
// last-session snapshot, the relays through which another window asks the
// main window to apply or save a layout, and the workspace log.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "app/app.h"
#include "core/files.h"
#include "platform/paths.h"
#include "shell/window_rules.h"

namespace korvane::app {
namespace {

namespace codes = core::codes;
using core::AppFail;

// "korvane" in the user's configuration folder: $XDG_CONFIG_HOME when it is
// an absolute path, else ~/.config; the temporary folder when neither is known.
std::filesystem::path WorkspaceLogDir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    return std::filesystem::path(xdg) / "korvane";
  }
  if (auto home = platform::HomeDir()) return *home / ".config" / "korvane";
  return std::filesystem::temp_directory_path() / "korvane";
}

// Local time with whole seconds and the zone offset, e.g.
// 2026-03-01T10:30:00+01:00.
std::string LocalStamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &tm);
  std::string s = stamp;
  if (s.size() > 2) s.insert(s.size() - 2, ":");
  return s;
}

}  // namespace

core::AppResult<std::vector<core::Workspace>> App::ListWorkspaces(int64_t host_id) {
  if (!Ready()) return NotReady();
  auto list = repo_->workspace.ListByHost(host_id);
  if (!list) return AppFail(codes::kDb002, list.error().message());
  return std::move(*list);
}

core::AppResult<std::optional<core::Workspace>> App::LoadWorkspace(int64_t id) {
  if (!Ready()) return NotReady();
  auto ws = repo_->workspace.GetByID(id);
  if (!ws) return AppFail(codes::kDb002, ws.error().message());
  return std::move(*ws);
}

core::AppResult<core::Workspace> App::SaveWorkspace(std::optional<core::Workspace> workspace) {
  if (!Ready()) return NotReady();
  if (!workspace) return AppFail(codes::kDb001, "workspace is nil");
  if (workspace->host_id == 0) return AppFail(codes::kDb001, "workspace.hostId is required");
  core::Workspace ws = std::move(*workspace);
  auto st = ws.id == 0 ? repo_->workspace.Create(ws) : repo_->workspace.Update(ws);
  if (!st) return AppFail(codes::kDb001, st.error().message());
  return ws;
}

core::AppResult<void> App::DeleteWorkspace(int64_t id) {
  if (!Ready()) return NotReady();
  if (auto st = repo_->workspace.Delete(id); !st) return AppFail(codes::kDb001, st.error().message());
  return {};
}

core::AppResult<void> App::SetDefaultWorkspace(int64_t host_id, int64_t workspace_id) {
  if (!Ready()) return NotReady();
  if (auto st = repo_->workspace.SetDefault(host_id, workspace_id); !st) {
    return AppFail(codes::kDb001, st.error().message());
  }
  return {};
}

core::AppResult<void> App::SaveLastSessionWorkspace(int64_t host_id, core::PaneNode tree) {
  if (!Ready()) return NotReady();
  if (host_id == 0) return AppFail(codes::kDb001, "hostId is required");
  if (auto st = repo_->workspace.SaveLastSession(host_id, tree); !st) {
    return AppFail(codes::kDb001, st.error().message());
  }
  return {};
}

core::AppResult<std::optional<core::Workspace>> App::GetLastSessionWorkspace(int64_t host_id) {
  if (!Ready()) return NotReady();
  auto ws = repo_->workspace.GetLastSession(host_id);
  if (!ws) return AppFail(codes::kDb002, ws.error().message());
  return std::move(*ws);
}

void App::RequestApplyWorkspace(int64_t host_id, int64_t workspace_id) {
  Emit("workspace:apply", {host_id, workspace_id});
  if (auto* w = windows_.load()) w->BringToFront(shell::kMainWindow);
}

void App::RequestSaveCurrentWorkspace(int64_t host_id, const std::string& name, bool is_default) {
  Emit("workspace:save", {host_id, name, is_default});
}

void App::NotifyWorkspacesChanged() { Emit("workspaces:changed"); }

core::AppResult<void> App::AppendWorkspaceLog(const std::string& line) {
  std::filesystem::path dir = WorkspaceLogDir();
  if (auto st = core::EnsureDir(dir); !st) return std::unexpected(core::PlainError(st.error().message()));
  std::filesystem::path path = dir / "workspace.log";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(core::PlainError("open workspace log: " + std::string(std::strerror(errno))));
  ::fchmod(fd, 0600);
  // The page's text stays on one line: a line break inside it could forge
  // a line of its own.
  std::string text;
  text.reserve(line.size());
  for (char c : line) text.push_back(c == '\n' || c == '\r' ? ' ' : c);
  std::string out = LocalStamp() + "  " + text + "\n";
  // One write per line, so lines from several windows never mix.
  ssize_t n = ::write(fd, out.data(), out.size());
  int write_errno = errno;
  ::close(fd);
  if (n < 0) return std::unexpected(core::PlainError("write workspace log: " + std::string(std::strerror(write_errno))));
  if (static_cast<size_t>(n) != out.size()) return std::unexpected(core::PlainError("write workspace log: short write"));
  return {};
}

}  // namespace korvane::app
