// App: the one object that owns all backend state, and whose public
// operations are bound to the page.
//
// Create() builds it and runs the start-up (store, fingerprint
// normalisation, encryptor, environment); Shutdown() closes everything and
// saves the config file. Bound operations are thread-safe: each subsystem
// guards its own state. They return AppResult, whose error is the AppError
// the page shows; a few diagnostic operations fail with a plain text
// (AppError without a code).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <shared_mutex>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/event_sink.h"
#include "app/ssh_types.h"
#include "core/app_error.h"
#include "core/error.h"
#include "core/models.h"
#include "core/repositories.h"
#include "core/store.h"
#include "platform/fetch.h"
#include "platform/notifications.h"
#include "platform/links.h"
#include "remote/shell_integration.h"
#include "remote/tmux.h"
#include "credentials/attempt_throttle.h"
#include "credentials/encryptor.h"
#include "credentials/secret_cache.h"
#include "docker/service.h"
#include "exchange/connection_log.h"
#include "exchange/host_list.h"
#include "sysmon/service.h"
#include "bridge/resource.h"
#include "sftp/file_cache.h"
#include "sftp/manager.h"
#include "sftp/transfer_run.h"
#include "sftp/upload_plan.h"
#include "shell/windows.h"
#include "ssh/agent.h"
#include "ssh/host_key_verifier.h"
#include "ssh/pool.h"
#include "ssh/sessions.h"
#include "ssh/stream.h"
#include "ssh/stream_pump.h"
#include "ssh/tunnels.h"

namespace korvane::app {

inline constexpr const char* kVersion = "1.92.83";

// The master password's hash lives in this setting. Only the master-password
// operations read or write it: the generic setting operations refuse it, so
// that a page can neither read the hash nor replace it without the current
// password.
inline constexpr std::string_view kMasterPasswordSetting = "security.masterPasswordHash";
inline constexpr const char* kMasterPasswordSettingGuarded =
    "this setting is managed by the master password operations";

// What the system clipboard holds as a picture, as PNG.
struct ClipboardImageData {
  std::string base64;
  std::string ext;   // "png"
  std::string name;  // the file name it carries; this platform never gives one
  int64_t bytes = 0;
};

// A tunnel a saved host remembers ("tunnels.host.<id>").
struct TunnelSpec {
  int local_port = 0;
  std::string remote_host;
  int remote_port = 0;
  friend bool operator==(const TunnelSpec&, const TunnelSpec&) = default;
};
struct TunnelFail {
  TunnelSpec spec;
  std::string reason;
};
struct TunnelRestoreResult {
  int64_t host_id = 0;
  std::vector<TunnelSpec> restored;
  std::vector<TunnelFail> failed;
};
// One remembered entry per target: of entries to the same target the one
// whose local port equals its target port wins, else the lower local port.
// The others go to `dropped`.
std::vector<TunnelSpec> DeduplicateTunnelMemory(const std::vector<TunnelSpec>& memory,
                                                std::vector<TunnelSpec>* dropped = nullptr);

struct StartupProblem {
  std::string kind;  // "store-recovered" or empty
  std::string path;
  friend bool operator==(const StartupProblem&, const StartupProblem&) = default;
};

struct KeyPassphraseInfo {
  bool needed = false;    // the key file is encrypted
  bool unlocked = false;  // its passphrase is held for this run
  friend bool operator==(const KeyPassphraseInfo&, const KeyPassphraseInfo&) = default;
};

struct AppOptions {
  // Empty: the platform's data directory.
  std::filesystem::path data_dir;
  // Receives the events; may be null (events are dropped).
  EventSink* events = nullptr;
  // Time source of the store's stamps; null: the system clock.
  core::Clock clock;
  // Where images read for the viewer are kept during the run; empty: the
  // user's cache folder + "korvane/sftp".
  std::filesystem::path cache_dir;
  // Dead-link detection of connections with open sessions: keep-alives after
  // this much silence, closed after `ssh_dead_after`.
  std::chrono::milliseconds ssh_idle{15000};
  std::chrono::milliseconds ssh_dead_after{45000};
  // How often a tunnel whose target is down is probed; 0: 30 s.
  std::chrono::milliseconds tunnel_recovery_interval{0};
  // Makes the desktop notification service from the options it is handed
  // (the click handler among them); empty: the platform's own. When it
  // fails, the program runs without one and the notification operations
  // fail with "no notification backend available".
  std::function<core::Result<std::unique_ptr<platform::Notifier>>(const platform::NotifierOptions&)> notifier;
  // The program's icon (PNG) for its notifications, written to the user's
  // cache folder; empty for none. Must outlive the start-up.
  std::string_view icon_png;
  // Opens external links; null: the desktop's opener. Must outlive the App.
  platform::Launcher* launcher = nullptr;
};

class App {
 public:
  // Builds the App and runs start-up. Fails with "open store: …" or
  // "create encryptor: …"; the process should then stop.
  static core::Result<std::unique_ptr<App>> Create(AppOptions options);
  ~App();

  // Runs the shut-down steps once; failures are ignored. Also run by the
  // destructor when not called before.
  void Shutdown();

  const std::filesystem::path& data_dir() const { return data_dir_; }
  bool accept_unknown_hosts() const { return accept_unknown_hosts_; }
  void SetEventSink(EventSink* events) { events_ = events; }
  // Where remote byte streams (shell output, container logs and exec
  // shells) go; null drops them.
  void SetStreamOutlet(ssh::StreamOutlet* outlet) {
    pump_.SetOutlet(outlet);
    if (docker_) docker_->SetOutlet(outlet);
  }
  // The Docker view's service ("DockerService" on the bridge).
  docker::DockerService& Docker() { return *docker_; }
  // The monitor's service ("MonitorService" on the bridge), made at first use.
  sysmon::MonitorService& Monitor();

  // ---- application ----
  StartupProblem GetStartupProblem() const;
  std::string GetVersion() const { return kVersion; }

  // ---- hosts, groups, keys, settings ----
  core::AppResult<std::vector<core::Host>> GetHosts();
  core::AppResult<std::optional<core::Host>> GetHost(int64_t id);
  core::AppResult<core::Host> CreateHost(core::Host host);
  core::AppResult<void> UpdateHost(core::Host host);
  core::AppResult<void> DeleteHost(int64_t id);
  core::AppResult<std::string> GetHostNotes(int64_t id);
  core::AppResult<void> SaveHostNotes(int64_t id, const std::string& notes);
  core::AppResult<void> SaveHostWatchedContainers(int64_t id, const std::vector<std::string>& names);
  core::AppResult<void> SaveHostSftpPrefs(int64_t id, const std::vector<std::string>& roots, bool show_hidden);
  core::AppResult<void> SetHostKeyInstallDeclined(int64_t id, bool declined);
  core::AppResult<void> SetHostScanDeclined(int64_t id, bool declined);
  core::AppResult<void> UpdateHostCache(int64_t id, const std::string& hostname, const std::string& os,
                                        const std::string& shell);
  core::AppResult<std::vector<core::HostGroup>> GetGroups();
  core::AppResult<core::HostGroup> CreateGroup(const std::string& name);
  core::AppResult<void> RenameGroup(int64_t id, const std::string& name);
  core::AppResult<void> DeleteGroup(int64_t id);
  core::AppResult<std::vector<core::SSHKey>> GetSSHKeys();
  core::AppResult<std::vector<core::SSHKey>> ScanSSHKeys();
  core::AppResult<std::string> GetSetting(const std::string& key);
  core::AppResult<void> SetSetting(const std::string& key, const std::string& value);
  core::AppResult<std::string> DecryptPassword(const std::string& encrypted);

  // ---- master password and stored secrets ----
  core::AppResult<bool> HasMasterPassword();
  core::AppResult<bool> VerifyMasterPassword(const std::string& password);
  core::AppResult<void> SetMasterPassword(const std::string& current, const std::string& next);
  core::AppResult<void> ClearHostPassword(int64_t host_id);

  // Whether a master password is set and nobody has given it in this
  // process; the bridge then refuses all but the lock screen's calls.
  bool Locked();

  // ---- relays between windows: each only emits its event ----
  void NotifyHostsChanged();
  void NotifyHostCreated(int64_t host_id);
  void NotifyHostDisconnect(int64_t host_id);

  // ---- saved pane layouts (workspace_ops.cc) ----
  core::AppResult<std::vector<core::Workspace>> ListWorkspaces(int64_t host_id);
  core::AppResult<std::optional<core::Workspace>> LoadWorkspace(int64_t id);
  // Absent → "workspace is nil"; host 0 refused; id 0 creates, else updates.
  core::AppResult<core::Workspace> SaveWorkspace(std::optional<core::Workspace> workspace);
  core::AppResult<void> DeleteWorkspace(int64_t id);
  core::AppResult<void> SetDefaultWorkspace(int64_t host_id, int64_t workspace_id);
  core::AppResult<void> SaveLastSessionWorkspace(int64_t host_id, core::PaneNode tree);
  core::AppResult<std::optional<core::Workspace>> GetLastSessionWorkspace(int64_t host_id);
  // Relays from another window to the main window, which holds the panes.
  void RequestApplyWorkspace(int64_t host_id, int64_t workspace_id);
  void RequestSaveCurrentWorkspace(int64_t host_id, const std::string& name, bool is_default);
  void NotifyWorkspacesChanged();
  // One line of "workspace.log"; a file-system failure is a plain error.
  core::AppResult<void> AppendWorkspaceLog(const std::string& line);

  // ---- windows and the quit flow ----
  // The windows of this run; until set, window operations do nothing.
  void SetWindows(shell::Windows* windows) { windows_.store(windows); }
  void OpenSettingsWindow();
  void OpenMonitorWindow();
  void OpenNewConnectionWindow();
  void OpenHostSettingsWindow(int64_t host_id, const std::string& view);
  void OpenHostAreaWindow(int64_t host_id, const std::string& area);
  void CloseHostWindows(int64_t host_id);
  void OpenHostInMain(int64_t host_id);
  void ApplyWindowChrome();
  // Browser mode's "Quit": the same question as closing the main window.
  void RequestQuit() { ShouldQuit(); }
  // The user confirmed quitting: satellites close, then the application ends.
  void ConfirmClose();
  void CancelClose() {}
  // The main window is being closed: true lets it close (quitting was
  // confirmed); otherwise the page is asked with "close:request".
  bool InterceptMainClose() { return ShouldQuit(); }
  // Any other request to end the application; the same rule.
  bool ShouldQuit();
  bool Quitting();
  void ReportDroppedFiles(const shell::DroppedFiles& files);
  // The system clipboard's text, for the desktop windows (a browser page
  // uses its own). Reading fails with SYS_000 when the clipboard cannot be
  // read; an empty clipboard is "".
  core::AppResult<std::string> ClipboardGetText();
  bool ClipboardSetText(const std::string& text);
  // The picture on the system clipboard as PNG, or nothing when it holds
  // none; SYS_000 when the clipboard cannot be read.
  core::AppResult<std::optional<ClipboardImageData>> ClipboardImage();

  // ---- password and passphrase caches ----
  // An absent target (nullopt) is "nothing to do" / false.
  bool HostPasswordHeld(const std::optional<credentials::PasswordTarget>& target);
  void RememberHostPassword(const std::optional<credentials::PasswordTarget>& target, const std::string& password);
  void ForgetHostPassword(const std::optional<credentials::PasswordTarget>& target);
  core::AppResult<KeyPassphraseInfo> KeyPassphraseState(const std::string& path);
  core::AppResult<void> UnlockKey(const std::string& path, const std::string& passphrase);
  void ForgetKeyPassphrase(const std::string& path);

  // ---- SSH: host keys, connections, shells ----
  core::AppResult<HostKeyInfo> CheckHostKey(const std::string& host, int port);
  core::AppResult<void> AcceptHostKey(const std::string& host, int port, const std::string& fingerprint);
  void ConfirmHostKey(const std::string& host);
  void RejectHostKey(const std::string& host);
  ssh::AgentStatus SSHAgentStatus();
  core::AppResult<SessionInfo> SSHConnect(SSHConnectionParams params);
  core::AppResult<void> SSHStartShell(const std::string& id, int cols, int rows, const std::string& tmux_uuid,
                                      bool attach_only);
  // Queues all of `text` on the shell, however much already waits (the
  // bridge holds the window's next writes back, see WhenShellHasRoom).
  core::AppResult<void> SSHWrite(const std::string& id, const std::string& text);
  // True when the shell `id` has more waiting to be sent than its limit;
  // `resume` is then called once when it has room or has ended.
  bool WhenShellHasRoom(const std::string& id, std::function<void()> resume);
  core::AppResult<void> SSHResize(const std::string& id, int cols, int rows);
  void SSHDisconnect(const std::string& id);

  // ---- remote commands and the system scan ----
  // Scans a saved host over a connection of its own and stores what it
  // learned in the host's cached fields.
  core::AppResult<ScanResult> ScanRemoteSystem(int64_t host_id);
  // "yes", "no" or "" (could not ask) for the SFTP subsystem over the
  // session's connection; a definite answer that differs is stored.
  core::AppResult<std::string> ProbeSFTPSupport(const std::string& session_id, int64_t host_id);
  // Runs `command` beside the session's shell, on its connection or another
  // to the same endpoint. The output (standard output and error together)
  // comes with the error when the command failed.
  struct RemoteOutput {
    std::string output;
    std::optional<core::AppError> error;
  };
  RemoteOutput RunRemoteCommand(const std::string& session_id, const std::string& command);
  // The application's own key pair (in the data directory).
  AppKeyStatus GetAppKeyStatus();
  core::AppResult<AppKeyStatus> GenerateAppKey();
  core::AppResult<AppKeyStatus> ImportAppKey(const std::string& source_path);
  // The key file's text as the page read it (browser mode has no dialogs).
  core::AppResult<AppKeyStatus> ImportAppKeyData(const std::string& content);
  // Desktop dialogs: the key file to import ("" when cancelled), and where
  // to save a copy of both halves.
  core::AppResult<std::string> PickImportKeyFile();
  core::AppResult<void> SaveAppKeyToFile();
  // A download of a key half for browser mode: "korvane-ed25519" or
  // "korvane-ed25519.pub"; nothing without a key or for another name.
  std::optional<std::string> AppKeyDownload(std::string_view name);
  // Writes the key into the authorized keys of the session's host, proves it
  // with a fresh key login, and only then switches the host to the key.
  core::AppResult<AppKeyInstallResult> InstallAppKeyOnHost(const std::string& session_id);
  // The connections that may carry a session's side channels, its own first.
  core::Result<std::vector<std::shared_ptr<ssh::Connection>>> ClientsForSession(const std::string& session_id);
  // ---- remote files ----
  core::AppResult<void> SFTPOpen(const std::string& session_id, int64_t host_id);
  core::AppResult<void> SFTPClose(const std::string& session_id);
  core::AppResult<std::string> SFTPResolveHome(const std::string& session_id);
  core::AppResult<std::vector<sftp::FileEntry>> SFTPList(const std::string& session_id, const std::string& path);
  core::AppResult<void> SFTPRefreshTree(const std::string& session_id, const std::string& path);
  core::AppResult<sftp::FileEntry> SFTPStat(const std::string& session_id, const std::string& path);
  core::AppResult<sftp::FileContent> SFTPRead(const std::string& session_id, const std::string& path);
  core::AppResult<sftp::FileContent> SFTPReadImage(const std::string& session_id, const std::string& path);
  core::AppResult<void> SFTPWrite(const std::string& session_id, const std::string& path, const std::string& content);
  core::AppResult<void> SFTPRename(const std::string& session_id, const std::string& from, const std::string& to);
  core::AppResult<void> SFTPDelete(const std::string& session_id, const std::string& path);
  core::AppResult<void> SFTPMkdir(const std::string& session_id, const std::string& path);
  core::AppResult<sftp::TailChunk> SFTPTail(const std::string& session_id, const std::string& path,
                                            int64_t from_offset, int64_t max_bytes);
  core::AppResult<std::vector<sftp::ArchiveEntry>> SFTPListArchive(const std::string& session_id,
                                                                   const std::string& path);
  // Desktop: a save dialog, then the file streams to the chosen place.
  core::AppResult<void> SFTPDownload(const std::string& session_id, const std::string& path);
  // Desktop: an open dialog; "" when cancelled.
  core::AppResult<std::string> SFTPUpload(const std::string& session_id, const std::string& dest_dir);
  core::AppResult<std::string> SFTPUploadFile(const std::string& session_id, const std::string& dest_dir,
                                              const std::string& local_path);
  core::AppResult<sftp::UploadPlan> SFTPPlanUpload(const std::string& session_id, const std::string& dest_dir,
                                                   const std::string& local_path);
  core::AppResult<sftp::UploadResult> SFTPRunUpload(const std::string& session_id, const std::vector<std::string>& dirs,
                                                    const std::vector<sftp::UploadEntry>& files);
  void SFTPCancelUpload();
  core::AppResult<std::string> SFTPPasteImage(const std::string& session_id, const std::string& name,
                                              const std::string& b64);
  // Uploads from a page without local paths (browser mode): the page clears
  // "<path>.korvane-part" (abort), sends the file's bytes into it in pieces
  // at their offsets, then finishes it (checked against the size and moved
  // over the path) or aborts it.
  core::AppResult<void> SFTPUploadChunk(const std::string& session_id, const std::string& remote_path, int64_t offset,
                                        const std::string& b64);
  core::AppResult<void> SFTPUploadFinish(const std::string& session_id, const std::string& remote_path, int64_t size);
  core::AppResult<void> SFTPUploadAbort(const std::string& session_id, const std::string& remote_path);
  core::AppResult<void> SetImagePasteAuto(int64_t host_id, bool on);
  // The remote-file route: "/sftp-resource/<session>/<path>" opened for
  // reading over the session's SFTP client.
  core::Result<std::unique_ptr<bridge::ResourceReader>> OpenResource(std::string_view path);
  // Listings fetched from servers so far (for tests of the cache).
  uint64_t SftpListingsFetched() const { return sftp_ ? sftp_->listings_fetched() : 0; }

  // ---- protected (tmux) shells and shell integration ----
  core::AppResult<std::vector<remote::TmuxSessionInfo>> TmuxListSessions(const std::string& session_id);
  core::AppResult<void> TmuxKillSession(const std::string& session_id, const std::string& tab_uuid);
  core::AppResult<void> TmuxSetSessionLabel(const std::string& session_id, const std::string& tab_uuid,
                                            const std::string& label);
  // The pane's directory, or "" when the session is gone.
  core::AppResult<std::string> TmuxPaneCurrentPath(const std::string& session_id, const std::string& tab_uuid);
  core::AppResult<void> TmuxPaste(const std::string& session_id, const std::string& tab_uuid, const std::string& text);
  // Pushes the mouse setting to the protected sessions of every connected
  // host; failures are logged, never returned.
  core::AppResult<void> TmuxApplyMouse(bool on);
  core::AppResult<std::string> ShellIntegrationSnippet(const std::string& shell);
  core::AppResult<remote::IntegrationStatus> ShellIntegrationStatus(const std::string& session_id);
  core::AppResult<remote::IntegrationStatus> ShellIntegrationInstall(const std::string& session_id);
  core::AppResult<remote::IntegrationStatus> ShellIntegrationRemove(const std::string& session_id);
  // This installation's identity ("install.id"), made on first use; "" when
  // it can be neither read nor made (sessions are then left unstamped).
  std::string InstallID();

  // ---- tunnels ----
  core::AppResult<int> SSHOpenTunnel(const std::string& session_id, int local_port, const std::string& host, int port);
  core::AppResult<void> SSHCloseTunnel(const std::string& session_id, int local_port);
  core::AppResult<std::vector<ssh::TunnelInfo>> SSHListTunnels(const std::string& session_id);
  core::AppResult<std::vector<ssh::HostTunnelInfo>> SSHListHostTunnels(int64_t host_id);
  // Open tunnels per host, and those whose target is down (host id as
  // text; hosts without tunnels are absent).
  std::map<std::string, int> TunnelCountsByHost();
  std::map<std::string, int> TunnelDownByHost();

  // ---- links, fetched pages, notifications ----
  core::AppResult<void> OpenExternalURL(const std::string& url);
  core::AppResult<platform::FetchResult> FetchExternalURL(const std::string& url);
  core::AppResult<void> NotifyDesktop(const std::string& title, const std::string& body, const std::string& tag,
                                      int64_t host_id, const std::string& tab_id);
  core::AppResult<bool> RequestNotificationPermission();

  // ---- host-list exchange and the connection log ----
  // Desktop: save and open dialogs (browser mode fails with the no-dialogs
  // text; the page uses the Prepare…Download and …Data forms instead).
  // ExportHosts returns the written path, "" when cancelled; PreviewHostImport
  // nothing when cancelled.
  core::AppResult<std::string> ExportHosts(const std::string& title);
  core::AppResult<std::optional<exchange::HostImportPreview>> PreviewHostImport(const std::string& title);
  core::AppResult<exchange::HostImportResult> ApplyHostImport(const std::string& path, bool update_existing);
  // Browser mode: a one-time download address ("/download/<token>/<name>")
  // of the host list / the connection report, valid for one fetch within a
  // minute; and an import of the bytes the page read from the picked file.
  core::AppResult<std::string> PrepareHostExportDownload();
  core::AppResult<exchange::HostImportPreview> PreviewHostImportData(const std::string& name,
                                                                     const std::string& content);
  core::AppResult<exchange::HostImportResult> ApplyHostImportData(const std::string& content, bool update_existing);
  core::AppResult<exchange::ConnectionLogState> GetConnectionLogState();
  core::AppResult<void> SetConnectionLogEnabled(bool enabled);
  core::AppResult<exchange::ConnectionReport> GetConnectionReport();
  core::AppResult<std::string> ExportConnectionReport();
  core::AppResult<std::string> PrepareConnectionReportDownload();
  core::AppResult<void> ClearConnectionLog();
  // Answers "/download/<token>/<name>" once: the file name and its bytes.
  std::optional<std::pair<std::string, std::string>> TakeDownload(std::string_view path);

  int64_t ActiveSessionCount();
  std::vector<int64_t> GetConnectedHostIDs();
  std::string GetSessionIDForHost(int64_t host_id);
  // The pooled connection a session runs on ("" for none or an unknown id).
  std::string SessionConnectionKey(const std::string& id);

  // Pooled connections right now (for tests and diagnostics).
  std::size_t PooledConnectionCount() { return pool_.Count(); }
  // Stream tasks still running (for tests and diagnostics).
  std::size_t RunningStreamCount() const { return pump_.Running(); }

  // Used inside the backend (connections, scans): the held secrets.
  std::string HeldPassword(const credentials::PasswordTarget& target);
  std::string HeldPassphrase(const std::string& key_path);

 private:
  App() = default;
  core::Status Startup(AppOptions options);
  void Emit(std::string_view name, std::vector<nlohmann::ordered_json> values = {});
  bool Ready() const { return store_ != nullptr && repo_ != nullptr; }
  // The failure of an operation called before the store is open.
  static std::unexpected<core::AppError> NotReady();

  std::filesystem::path data_dir_;
  EventSink* events_ = nullptr;
  std::unique_ptr<core::Store> store_;
  std::unique_ptr<core::Repositories> repo_;
  std::optional<credentials::Encryptor> crypto_;
  bool accept_unknown_hosts_ = false;
  credentials::PasswordCache pw_cache_;
  credentials::KeyPassphraseCache key_cache_;
  std::string broken_store_path_;

  std::atomic<bool> unlocked_{false};  // the master password was given in this process
  credentials::AttemptThrottle unlock_throttle_;  // master-password guesses, per process

  std::atomic<shell::Windows*> windows_{nullptr};
  std::unique_ptr<platform::Launcher> desktop_launcher_;  // when AppOptions gave none
  platform::Launcher* launcher_ = nullptr;                // set once by Startup
  std::mutex quitting_mu_;  // guards quitting_
  bool quitting_ = false;   // set once by ConfirmClose, never cleared

  // ---- desktop notifications ----
  void StartNotifications(const AppOptions& options);
  void StopNotifications();  // joins the notifier's thread
  // A click on a notification (on the notifier's thread).
  void NotificationActivated(int64_t host_id, const std::string& tab_id);
  std::shared_ptr<platform::Notifier> CurrentNotifier();
  std::mutex notifier_mu_;                        // guards notifier_
  std::shared_ptr<platform::Notifier> notifier_;  // null: none on this platform or session

  // ---- SSH ----
  void CleanupSession(const std::string& id);

  // ---- tunnels ----
  void StartTunnels(const AppOptions& options);
  void StopTunnels();
  std::string HostLabelForSession(const std::string& session_id);
  // The host's remembered tunnels, read from the setting on first use.
  std::vector<TunnelSpec>& TunnelMemoryLocked(int64_t host_id);  // tunnel_mu_ held
  void StoreTunnelMemory(int64_t host_id, const std::vector<TunnelSpec>& memory);
  void ForgetTunnelMemory(int64_t host_id);
  void CloseSessionTunnels(const std::string& session_id);
  // After a connect: the host's remembered tunnels, in the background.
  void StartTunnelRestore(const std::string& session_id, int64_t host_id);
  TunnelRestoreResult RestoreTunnels(const std::string& session_id, int64_t host_id);
  struct TunnelRestoreTask {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::unique_ptr<ssh::Tunnels> tunnels_;
  std::mutex tunnel_mu_;  // guards the three below
  std::map<int64_t, std::vector<TunnelSpec>> tunnel_memory_;
  std::vector<TunnelRestoreTask> tunnel_restores_;
  bool tunnels_stopping_ = false;

  // ---- protected shells ----
  core::Result<std::string> ProtectedShellCommand(const std::string& tab_uuid, bool attach_only);
  core::AppResult<std::string> RunTmux(const std::string& session_id, const core::Result<std::string>& command,
                                       std::string_view what);
  core::AppResult<remote::IntegrationStatus> ChangeShellIntegration(const std::string& session_id, bool install);
  std::mutex install_id_mu_;  // guards install_id_ and install_id_loaded_
  std::string install_id_;
  bool install_id_loaded_ = false;

  // ---- remote files ----
  void StartRemoteFiles(const std::filesystem::path& cache_dir);
  void StopRemoteFiles();
  sftp::Limits SftpLimitsFor(int64_t host_id);
  core::AppResult<void> EnsureSFTP(const std::string& session_id);
  std::unique_ptr<sftp::FileCache> file_cache_;
  std::unique_ptr<sftp::Manager> sftp_;
  std::mutex upload_run_mu_;  // one planned upload at a time
  std::atomic<bool> upload_cancel_{false};

  std::unique_ptr<ssh::HostKeyVerifier> host_key_verifier_;
  std::mutex app_key_mu_;  // one change of the key files at a time
  ssh::ConnectionPool pool_;
  ssh::Sessions sessions_;
  ssh::StreamPump pump_;
  // ---- host-list exchange and the connection log ----
  bool ConnectionLogEnabled();
  void RecordConnectionOpen(const std::string& session_id, int64_t host_id, const std::string& host,
                            int port, const std::string& user);
  void RecordConnectionClose(const std::string& session_id);
  core::AppResult<exchange::HostImportPreview> PreviewImportContent(const std::string& path,
                                                                   const std::string& content);
  core::AppResult<exchange::HostImportResult> ApplyImportContent(const std::string& content, bool update_existing);
  core::AppResult<std::string> HostListDocument();
  std::string OfferDownload(std::string name, std::string body);
  std::unique_ptr<exchange::ConnectionLog> conn_log_;  // set by Startup
  struct PendingDownload {
    std::string name;
    std::string body;
    std::chrono::steady_clock::time_point expires;
  };
  std::mutex downloads_mu_;  // guards downloads_
  std::map<std::string, PendingDownload> downloads_;  // by token

  // ---- Docker ----
  void StartDocker();
  std::unique_ptr<docker::DockerService> docker_;  // set by Startup

  // ---- monitoring ----
  void StopMonitor();
  std::mutex monitor_mu_;  // guards monitor_
  std::unique_ptr<sysmon::MonitorService> monitor_;
  std::mutex shutdown_mu_;  // guards shut_down_
  bool shut_down_ = false;
};

}  // namespace korvane::app
