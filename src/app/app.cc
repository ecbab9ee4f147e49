#include "app/app.h"

#include <fmt/format.h>

#include <cstdlib>
#include <mutex>

#include "core/log.h"
#include "platform/paths.h"
#include "ssh/fingerprint.h"

namespace korvane::app {

core::Result<std::unique_ptr<App>> App::Create(AppOptions options) {
  std::unique_ptr<App> app(new App());
  if (auto st = app->Startup(std::move(options)); !st) return core::Fail(st.error());
  return app;
}

App::~App() { Shutdown(); }

core::Status App::Startup(AppOptions options) {
  data_dir_ = options.data_dir.empty() ? platform::DataDir() : options.data_dir;
  events_ = options.events;
  StartDocker();
  if (options.launcher == nullptr) desktop_launcher_ = std::make_unique<platform::DesktopLauncher>();
  launcher_ = options.launcher != nullptr ? options.launcher : desktop_launcher_.get();

  auto store = core::Store::Open(data_dir_ / "korvane.json", std::move(options.clock));
  if (!store) return core::Fail(store.error().Wrap("open store"));
  store_ = std::move(*store);
  broken_store_path_ = store_->broken_backup();
  repo_ = std::make_unique<core::Repositories>(store_.get());
  // The connection log's first load marks entries a killed run left open.
  conn_log_ = std::make_unique<exchange::ConnectionLog>(data_dir_ / exchange::kConnectionLogFile,
                                                        [this] { return store_->Now(); });
  conn_log_->Load();

  // Older builds stored whole encoded keys behind "SHA256:"; turn them into
  // real fingerprints once.
  {
    std::unique_lock lock(store_->mutex());
    bool changed = false;
    for (core::Host& host : store_->data().hosts) {
      std::string normalised = ssh::NormalizeFingerprint(host.host_key_fingerprint);
      if (normalised != host.host_key_fingerprint) {
        host.host_key_fingerprint = std::move(normalised);
        changed = true;
      }
    }
    if (changed) (void)store_->Save();
  }

  auto crypto = credentials::Encryptor::Open(data_dir_ / "encryption.key");
  if (!crypto) return core::Fail(crypto.error().Wrap("create encryptor"));
  crypto_.emplace(std::move(*crypto));

  auto verifier = ssh::HostKeyVerifier::Open(data_dir_ / "known_hosts");
  if (!verifier) return core::Fail(verifier.error().Wrap("create host key verifier"));
  host_key_verifier_ = std::move(*verifier);
  pool_.SetLivenessTimes(options.ssh_idle, options.ssh_dead_after);
  StartRemoteFiles(options.cache_dir);
  StartTunnels(options);
  StartNotifications(options);

  const char* accept = std::getenv("VEYRA_ACCEPT_UNKNOWN_HOSTS");
  accept_unknown_hosts_ = accept != nullptr && std::string_view(accept) == "1";
  return {};
}

void App::Shutdown() {
  {
    std::lock_guard lock(shutdown_mu_);
    if (shut_down_) return;
    shut_down_ = true;
  }
  // Shell sessions, their stream tasks (joined), pooled connections, then
  // the final save.
  // The image cache goes first (nothing of it survives the run), then the
  // SFTP clients, before the connections they run on.
  StopNotifications();  // no click reaches the App while the rest closes
  StopRemoteFiles();
  if (docker_) docker_->Shutdown();  // its streams and clients, before their connections
  StopMonitor();  // its pollers, joined, before their connections
  if (conn_log_) conn_log_->RecordCloseAll();  // sessions end here without their cleanup
  sessions_.CloseAll();
  pump_.StopAll();
  pool_.CloseAll();
  StopTunnels();  // after the connections: relays still dialling end at once
  if (store_) {
    std::unique_lock lock(store_->mutex());
    if (auto st = store_->Save(); !st) core::LogLine("app: final save failed: " + st.error().message());
  }
  pw_cache_.Clear();
  key_cache_.Clear();
}

StartupProblem App::GetStartupProblem() const {
  if (broken_store_path_.empty()) return {};
  return {"store-recovered", broken_store_path_};
}

void App::NotifyHostsChanged() { Emit("hosts:changed"); }
void App::NotifyHostCreated(int64_t host_id) { Emit("host:created", {host_id}); }
void App::NotifyHostDisconnect(int64_t host_id) { Emit("host:disconnect", {host_id}); }

void App::Emit(std::string_view name, std::vector<nlohmann::ordered_json> values) {
  if (events_ != nullptr) events_->Emit(name, std::move(values));
}

}  // namespace korvane::app
